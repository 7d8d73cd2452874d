#include "image/disc_image.h"

#include <filesystem>
#include <system_error>

#include "host/host_path.h"
#include "image/cue_sheet.h"

namespace {

std::FILE* openRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return nullptr;
    return openHostFile(path, "rb");
}

// An image given by name may also be a block device, read as a file of
// its size; a pipe or a character device never is (its end is not known).
std::FILE* openImageFile(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::is_block_file(path, error)) return openHostFile(path, "rb");
    return openRegularFile(path);
}

// Recognises the kind of the image open as `file`, whose layout gives where
// its sector 0 begins and which sector size to try first; takes the file
// into `image` if it is one.
bool recogniseKind(std::FILE* file, ImageLayout layout, DiscImage& image) {
    if (!recogniseFraming(file, layout)) return false;
    image.kind = framedKind(layout);
    if (image.kind == ImageKind::none) return false;
    image.file = file;
    image.layout = layout;
    return true;
}

}  // namespace

bool seekImageFrom(std::FILE* image, int64_t offset, int whence) {
#ifdef _WIN32
    return _fseeki64(image, offset, whence) == 0;
#else
    return fseeko(image, static_cast<off_t>(offset), whence) == 0;
#endif
}

int64_t imageFileEnd(std::FILE* image) {
    if (!seekImageFrom(image, 0, SEEK_END)) return 0;
#ifdef _WIN32
    const int64_t end = _ftelli64(image);
#else
    const int64_t end = ftello(image);
#endif
    return end < 0 ? 0 : end;
}

bool openDiscImage(const std::filesystem::path& path, DiscImage& image, std::string* sheetText) {
    image = DiscImage{};
    if (sheetText != nullptr) sheetText->clear();
    std::FILE* file = openImageFile(path);
    if (file == nullptr) return false;
    if (isChdFile(file)) {
        ChdReader* reader = nullptr;
        const ChdRefusal refusal = openChd(file, reader);
        if (refusal != ChdRefusal::none) {
            image.chdRefusal = refusal;
            return false;
        }
        image.kind = ImageKind::chd;
        image.chd = reader;
        image.path = path;
        image.dataFile = path;
        return true;
    }
    if (recogniseKind(file, ImageLayout{}, image)) {
        image.path = path;
        image.dataFile = path;
        return true;
    }

    // Not an image: perhaps a CUE sheet. The file it names is taken only as
    // an image, never as a further sheet.
    char text[cueSheetLimit];
    size_t length = 0;
    if (imageFileEnd(file) <= static_cast<int64_t>(cueSheetLimit) && seekImage(file, 0))
        length = std::fread(text, 1, sizeof text, file);
    std::fclose(file);
    CueTrack track{};
    if (length == 0 || !parseCueSheet(text, length, track)) return false;
    const std::filesystem::path trackFile = cueFilePath(path, track.fileName);
    file = openRegularFile(trackFile);
    if (file == nullptr) return false;
    ImageLayout layout{};
    layout.trackStart = track.startSector * track.sectorBytes;
    layout.sectorBytes = track.sectorBytes;
    if (recogniseKind(file, layout, image)) {
        image.path = path;
        image.dataFile = trackFile;
        if (sheetText != nullptr) sheetText->assign(text, length);
        return true;
    }
    std::fclose(file);
    image = DiscImage{};
    return false;
}

int32_t readImageSector(DiscImage& image, int64_t sector, int32_t offset, uint8_t* destination, int32_t count) {
    switch (image.kind) {
    case ImageKind::plain:
    case ImageKind::mode1:
    case ImageKind::mode2:
    case ImageKind::headless:
    case ImageKind::subchannelMode1:
    case ImageKind::subchannelMode2:
        return readFramedSector(image.file, image.layout, sector, offset, destination, count);
    case ImageKind::chd:
        return readChdSector(*image.chd, sector, offset, destination, count);
    case ImageKind::none:
        break;
    }
    return 0;
}

int64_t imageDataEnd(const DiscImage& image) {
    switch (image.kind) {
    case ImageKind::plain:
    case ImageKind::mode1:
    case ImageKind::mode2:
    case ImageKind::headless:
    case ImageKind::subchannelMode1:
    case ImageKind::subchannelMode2:
        return framedDataEnd(image.layout);
    case ImageKind::chd:
        return chdDataEnd(*image.chd);
    case ImageKind::none:
        break;
    }
    return 0;
}

void closeDiscImage(DiscImage& image) {
    if (image.file != nullptr) std::fclose(image.file);
    closeChd(image.chd);
    image = DiscImage{};
}
