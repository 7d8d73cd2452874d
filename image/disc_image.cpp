#include "image/disc_image.h"

#include <filesystem>
#include <system_error>

#include "host/file_seek.h"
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

// Takes the open `file` into `image` as the first kind of imageKinds that
// recognises it (of those a cue sheet's data file may be, with `inSheet`),
// its sector 0 and sector size as `hint` gives them. False if none does:
// the file is then still open, unless a kind refused it (image.chdRefusal).
bool recogniseKind(std::FILE* file, const ImageLayout& hint, bool inSheet, DiscImage& image) {
    for (const ImageKind* kind : imageKinds) {
        if (inSheet && !kind->inCueSheet) continue;
        if (kind->recognise(file, hint, image)) {
            image.kind = kind;
            return true;
        }
        if (image.chdRefusal != ChdRefusal::none) return false;
    }
    return false;
}

}  // namespace

bool openDiscImage(const std::filesystem::path& path, DiscImage& image, std::string* sheetText) {
    image = DiscImage{};
    if (sheetText != nullptr) sheetText->clear();
    std::FILE* file = openImageFile(path);
    if (file == nullptr) return false;
    if (recogniseKind(file, ImageLayout{}, false, image)) {
        image.path = path;
        image.dataFile = path;
        return true;
    }
    if (image.chdRefusal != ChdRefusal::none) return false;

    // Not an image: perhaps a CUE sheet. The file it names is taken only as
    // an image, never as a further sheet.
    char text[cueSheetLimit];
    size_t length = 0;
    if (fileEnd(file) <= static_cast<int64_t>(cueSheetLimit) && seekFile(file, 0))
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
    if (recogniseKind(file, layout, true, image)) {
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
    return image.kind != nullptr ? image.kind->readSector(image, sector, offset, destination, count) : 0;
}

int64_t imageDataEnd(const DiscImage& image) {
    return image.kind != nullptr ? image.kind->dataEnd(image) : 0;
}

bool readImageFileAhead(DiscImage& image, const ImageFile& file) {
    return image.kind == nullptr || image.kind->readAhead == nullptr || image.kind->readAhead(image, file);
}

void closeDiscImage(DiscImage& image) {
    if (image.file != nullptr) std::fclose(image.file);
    closeChd(image.chd);
    image = DiscImage{};
}
