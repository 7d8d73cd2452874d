#include "image/image_kind.h"

#include <algorithm>

#include "image/chd_copy.h"
#include "image/chd_image.h"
#include "image/chd_patch.h"
#include "image/disc_image.h"
#include "image/framed_image.h"
#include "image/framed_patch.h"
#include "image/image_patch.h"
#include "image/iso9660.h"

namespace {

// An image of framed sectors, plain ones for an ISO image (`plain`) and
// raw ones else: the framing that the file's sector 16 shows, tried first
// at the hint's sector size.
bool recogniseFramed(std::FILE* file, const ImageLayout& hint, DiscImage& image, bool plain) {
    ImageLayout layout = hint;
    if (!recogniseFraming(file, layout) || (layout.framing == Framing::plain) != plain) return false;
    image.file = file;
    image.layout = layout;
    return true;
}

bool recogniseIso(std::FILE* file, const ImageLayout& hint, DiscImage& image) {
    return recogniseFramed(file, hint, image, true);
}

bool recogniseRaw(std::FILE* file, const ImageLayout& hint, DiscImage& image) {
    return recogniseFramed(file, hint, image, false);
}

int32_t readFramed(DiscImage& image, int64_t sector, int32_t offset, uint8_t* destination, int32_t count) {
    return readFramedSector(image.file, image.layout, sector, offset, destination, count);
}

int64_t framedEnd(const DiscImage& image) {
    return framedDataEnd(image.layout);
}

// The copy of a framed image: its file with the patch's ranges in place.
// A read of the image that fails is told as a failed write, with the
// system's reason.
bool copyFramed(DiscImage& image, const ImagePatch& patch, std::FILE* to, CopyFailure& failure) {
    if (writePatchedCopy(image.file, to, patch)) return true;
    failure.output = true;
    return false;
}

bool recogniseChd(std::FILE* file, const ImageLayout&, DiscImage& image) {
    if (!isChdFile(file)) return false;
    ChdReader* reader = nullptr;
    image.chdRefusal = openChd(file, reader);
    image.chd = reader;
    return image.chdRefusal == ChdRefusal::none;
}

int32_t readChd(DiscImage& image, int64_t sector, int32_t offset, uint8_t* destination, int32_t count) {
    return readChdSector(*image.chd, sector, offset, destination, count);
}

int64_t chdEnd(const DiscImage& image) {
    return chdDataEnd(*image.chd);
}

// The whole frames of the file's sectors, in the logical data.
bool readChdFileAhead(DiscImage& image, const ImageFile& file) {
    ChdReader& reader = *image.chd;
    const int64_t sectors = (file.size + imageSectorSize - 1) / imageSectorSize;
    const int64_t first = std::max<int64_t>(0, std::min(file.firstSector, reader.trackFrames));
    const int64_t end = std::max(first, std::min(file.firstSector + sectors, reader.trackFrames));
    const int64_t from = chdSectorDataAt(reader, first) - reader.dataOffset;
    const int64_t to = chdSectorDataAt(reader, end) - reader.dataOffset;
    return readChdAhead(reader, static_cast<uint64_t>(from), static_cast<uint64_t>(to));
}

}  // namespace

const ImageKind isoImageKind = {
    "an ISO image", {".iso", ".bin"}, true, recogniseIso, readFramed, framedEnd, planFramedPatch, copyFramed,
    nullptr,
    // An ISO image's sector 16 is its user data alone: appliers take no
    // block check for it.
    false, nullptr,
};

const ImageKind framedImageKind = {
    "a raw image", {".bin", nullptr}, true, recogniseRaw, readFramed, framedEnd, planFramedPatch, copyFramed,
    nullptr, true, nullptr,
};

// A CHD holds its sectors compressed in hunks, which no patch file of
// byte ranges can describe; its copy is a new CHD (image/chd_copy.h).
const ImageKind chdImageKind = {
    "a CHD image", {".chd", nullptr}, false, recogniseChd, readChd, chdEnd, planChdPatch, writeChdCopy,
    "is a CHD image; a patch applies to a BIN or ISO image, and --image NEW.chd writes a patched CHD",
    false, readChdFileAhead,
};

// The CHD first: its tag is told at once, and a CHD is never also taken
// for a framed image.
const ImageKind* const imageKinds[imageKindCount] = {&chdImageKind, &isoImageKind, &framedImageKind};
