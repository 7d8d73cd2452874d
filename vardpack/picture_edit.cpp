// One edited picture: its file read, its colours mapped onto its entry's
// palette as the run over the disc gives the entry's picture, and what it
// becomes if it differs from the disc's.
#include "vardpack/picture_edit.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "common/thousands.h"
#include "driver/source.h"
#include "vardpack/colour_map.h"
#include "vardpack/disc_entries.h"
#include "vardpack/picture_read.h"

namespace {

// A picture file larger than this is no picture of the disc (the largest
// is 72,758 bytes as vard writes it; editors add headers and profiles).
constexpr int64_t pictureFileLimit = 64 * 1024 * 1024;

bool readFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string& reason) {
    bool notAFile = false;
    std::FILE* file = openRegularForReading(path, notAFile);
    if (file == nullptr) {
        reason = notAFile ? "not a file" : "cannot be opened";
        return false;
    }
    bytes.clear();
    bool complete = false;
    for (;;) {
        const size_t at = bytes.size();
        if (static_cast<int64_t>(at) > pictureFileLimit) break;
        bytes.resize(at + readPiece);
        const size_t got = std::fread(bytes.data() + at, 1, readPiece, file);
        bytes.resize(at + got);
        if (got < static_cast<size_t>(readPiece)) {
            complete = std::ferror(file) == 0;
            if (!complete) reason = "cannot be read";
            break;
        }
    }
    std::fclose(file);
    if (static_cast<int64_t>(bytes.size()) > pictureFileLimit) {
        reason = "is " + withThousands(static_cast<int64_t>(bytes.size())) + " bytes or more, too large for a picture of the disc";
        return false;
    }
    return complete;
}

// The pixels of the file that are not fully opaque (pixelTransparent). The
// disc's pictures have no transparency, so such a pixel is taken by its
// colour alone.
int32_t transparentPixels(const FilePicture& picture) {
    const int32_t pixelCount = picture.width * picture.height;
    int32_t count = 0;
    for (int32_t p = 0; p < pixelCount; ++p) count += pixelTransparent(picture, p) ? 1 : 0;
    return count;
}

// Maps the picture file in edits.bytes onto entry n, whose picture the disc
// gives as `disc`; false with the reason. Sets `changed`, with the new
// palette and pixels in `edited`, if the file's picture differs from the
// disc's.
bool mapPicture(PackWorkspace& pw, int32_t n, const Picture& disc, FolderEdits& edits, EditedPicture& edited,
                bool& changed, std::string& reason) {
    const PictureShape shape = {disc.width, disc.height};
    const std::vector<uint8_t>& bytes = edits.bytes;
    uint8_t* original = edits.original.data();
    uint8_t* pixels = edits.pixels.data();
    if (!readPicture(bytes.data(), static_cast<int64_t>(bytes.size()), &shape, 1, edits.picture, reason)) return false;
    pw.entries[n].transparentPixels = transparentPixels(edits.picture);
    const int32_t pixelCount = disc.width * disc.height;
    if (disc.colourCount == 256) {
        std::memcpy(original, disc.rows, static_cast<size_t>(pixelCount));
    } else {
        for (int32_t i = 0; i < pixelCount; ++i)
            original[i] = static_cast<uint8_t>(i % 2 == 0 ? disc.rows[i / 2] & 0x0F : disc.rows[i / 2] >> 4);
    }
    Colour15 palette[256];
    for (int32_t c = 0; c < disc.colourCount; ++c)
        palette[c] = static_cast<Colour15>(loadLittle16(disc.palette + 2 * c));
    ColourMapping mapping{};
    mapping.pixels = pixels;
    const MapOptions options = {pw.options.keepPalette, pw.options.nearest};
    if (mapColours(edits.picture, palette, original, disc.colourCount, options, mapping, reason) == mapFailed) return false;

    bool same = std::memcmp(original, pixels, static_cast<size_t>(pixelCount)) == 0;
    for (int32_t c = 0; c < disc.colourCount && same; ++c) same = ((mapping.palette[c] ^ palette[c]) & 0x7FFF) == 0;
    changed = !same;
    if (same) return true;

    DiscEntry& e = pw.entries[n];
    e.nearestPixels = mapping.nearestPixels;
    e.changedEntries.assign(mapping.changedEntries, mapping.changedEntries + mapping.changedWords);
    for (int32_t c = 0; c < disc.colourCount; ++c) {
        edited.palette[2 * c] = static_cast<uint8_t>(mapping.palette[c]);
        edited.palette[2 * c + 1] = static_cast<uint8_t>(mapping.palette[c] >> 8);
    }
    if (disc.colourCount == 256) {
        std::memcpy(edited.pixels, pixels, static_cast<size_t>(pixelCount));
    } else {
        for (int32_t i = 0; i < pixelCount; i += 2)
            edited.pixels[i / 2] = static_cast<uint8_t>((pixels[i] & 0x0F) | (pixels[i + 1] & 0x0F) << 4);
    }
    return true;
}
}  // namespace

bool takeFolderEdits(FolderEdits& edits) {
    try {
        edits.original.resize(static_cast<size_t>(editedPixelBytes));
        edits.pixels.resize(static_cast<size_t>(pictureMostPixels));
    } catch (const std::bad_alloc&) {
        return false;
    }
    edits.picture = FilePicture{};
    return takeFilePicture(edits.picture);
}

void giveBackFolderEdits(FolderEdits& edits) {
    giveBackFilePicture(edits.picture);
}

bool editFromFolder(PackWorkspace& pw, int32_t n, const Picture& disc, EditedPicture& edited, void* context) {
    FolderEdits& edits = *static_cast<FolderEdits*>(context);
    const std::filesystem::path& file = edits.files[n];
    if (file.empty()) return false;
    std::string reason;
    bool changed = false;
    if (!readFile(file, edits.bytes, reason) || !mapPicture(pw, n, disc, edits, edited, changed, reason)) {
        pw.errors.push_back(pw.entries[n].fileName + ": " + reason);
        return false;
    }
    return changed;
}
