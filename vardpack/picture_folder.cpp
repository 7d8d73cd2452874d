// The folder of edited pictures: which entry each name is, each picture
// read and its colours mapped onto its entry's palette, and the entries
// whose pictures differ from the disc's marked as edited.
#include "vardpack/rebuild.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/ascii.h"
#include "common/little_endian.h"
#include "common/thousands.h"
#include "driver/sector_tables.h"
#include "driver/source.h"
#include "host/host_path.h"
#include "output/bmp.h"
#include "output/picture_names.h"
#include "vardpack/colour_map.h"
#include "vardpack/picture_read.h"
#include "vardpack/rebuild_steps.h"

namespace {

// A picture file larger than this is no picture of the disc (the largest
// is 72,758 bytes as vard writes it; editors add headers and profiles).
constexpr int64_t pictureFileLimit = 64 * 1024 * 1024;

// The run number of the picture that the file's name names ("EVEGR_1A.BMP"
// in any case), else -1; -2 for a name of that form that names no entry.
int32_t namedPicture(const std::filesystem::path& file) {
    const std::filesystem::path::string_type name = file.filename().native();
    return namedPictureNumber(name.data(), name.size());
}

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

// Maps one picture file onto entry n; false with the reason.
bool mapPicture(PackWorkspace& pw, int32_t n, const std::vector<uint8_t>& bytes, FilePicture& bmp, uint8_t* original,
                uint8_t* pixels, std::string& reason) {
    const KeptPicture& disc = pw.discPictures.pictures[n];
    const PictureShape shape = {disc.width, disc.height};
    if (!readPicture(bytes.data(), static_cast<int64_t>(bytes.size()), &shape, 1, bmp, reason)) return false;
    const int32_t pixelCount = disc.width * disc.height;
    if (disc.colourCount == 256) {
        std::memcpy(original, disc.pixels, static_cast<size_t>(pixelCount));
    } else {
        for (int32_t i = 0; i < pixelCount; ++i)
            original[i] = static_cast<uint8_t>(i % 2 == 0 ? disc.pixels[i / 2] & 0x0F : disc.pixels[i / 2] >> 4);
    }
    Colour15 palette[256];
    for (int32_t c = 0; c < disc.colourCount; ++c)
        palette[c] = static_cast<Colour15>(loadLittle16(disc.palette + 2 * c));
    ColourMapping mapping{};
    mapping.pixels = pixels;
    const MapOptions options = {pw.options.keepPalette, pw.options.nearest};
    if (mapColours(bmp, palette, original, disc.colourCount, options, mapping, reason) == mapFailed) return false;

    bool same = std::memcmp(original, pixels, static_cast<size_t>(pixelCount)) == 0;
    for (int32_t c = 0; c < disc.colourCount && same; ++c) same = ((mapping.palette[c] ^ palette[c]) & 0x7FFF) == 0;
    if (same) return true;

    markEdited(pw, n);
    DiscEntry& e = pw.entries[n];
    e.nearestPixels = mapping.nearestPixels;
    e.paletteChanged = mapping.rule == mapPaletteChanged && mapping.changedWords > 0;
    KeptPicture& intended = pw.intendedPictures.pictures[n];
    for (int32_t c = 0; c < disc.colourCount; ++c) {
        intended.palette[2 * c] = static_cast<uint8_t>(mapping.palette[c]);
        intended.palette[2 * c + 1] = static_cast<uint8_t>(mapping.palette[c] >> 8);
    }
    if (disc.colourCount == 256) {
        std::memcpy(intended.pixels, pixels, static_cast<size_t>(pixelCount));
    } else {
        for (int32_t i = 0; i < pixelCount; i += 2)
            intended.pixels[i / 2] = static_cast<uint8_t>((pixels[i] & 0x0F) | (pixels[i + 1] & 0x0F) << 4);
    }
    return true;
}

}  // namespace

bool readPictures(PackWorkspace& pw) {
    std::error_code error;
    if (!std::filesystem::is_directory(pw.options.pictures, error)) {
        pw.errors.push_back("vardpack: " + shownPath(pw.options.pictures) + ": is not a folder");
        return false;
    }
    // The files that name entries, by entry, in name order for the messages.
    std::vector<std::filesystem::path> named[runPictureCount];
    std::vector<std::filesystem::path> files;
    // Every entry named like a picture, whatever its kind: one that is not
    // a file (a folder, a pipe, a device, a link that leads nowhere or
    // round in a loop) is an error, not a picture left as it was.
    for (std::filesystem::directory_iterator it(pw.options.pictures, error), end; !error && it != end;
         it.increment(error)) {
        if (namedPicture(it->path()) != -1) files.push_back(it->path());
    }
    if (error) {
        pw.errors.push_back("vardpack: " + shownPath(pw.options.pictures) + ": cannot be read");
        return false;
    }
    std::sort(files.begin(), files.end());
    size_t before = pw.errors.size();
    for (const std::filesystem::path& file : files) {
        const int32_t n = namedPicture(file);
        const std::string name = shownPath(file.filename());
        std::error_code kind;
        const bool regular = std::filesystem::is_regular_file(file, kind);
        if (!regular && kind == std::errc::permission_denied) {
            pw.errors.push_back("vardpack: " + name + ": cannot be opened");
        } else if (!regular) {
            pw.errors.push_back("vardpack: " + name + ": not a file");
        } else if (n == -2) {
            pw.errors.push_back("vardpack: " + name + ": names no picture of the disc");
        } else if (n >= 0) {
            if (!named[n].empty())
                pw.errors.push_back("vardpack: " + name + ": names the same picture as " + shownPath(named[n][0].filename()));
            named[n].push_back(file);
        }
    }
    if (pw.errors.size() > before) return false;

    FilePicture bmp{};
    std::vector<uint8_t> original(static_cast<size_t>(keptPixelBytes)), pixels(static_cast<size_t>(pictureMostPixels));
    if (!takeFilePicture(bmp)) {
        giveBackFilePicture(bmp);
        pw.errors.push_back("vardpack: not enough memory");
        return false;
    }
    std::vector<uint8_t> bytes;
    for (int32_t n = 0; n < runPictureCount; ++n) {
        if (named[n].empty()) continue;
        pw.entries[n].fileName = shownPath(named[n][0].filename());
        std::string reason;
        if (!readFile(named[n][0], bytes, reason) ||
            !mapPicture(pw, n, bytes, bmp, original.data(), pixels.data(), reason))
            pw.errors.push_back("vardpack: " + pw.entries[n].fileName + ": " + reason);
    }
    giveBackFilePicture(bmp);
    return pw.errors.size() == before;
}
