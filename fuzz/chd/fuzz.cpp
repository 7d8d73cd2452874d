// The CHD reader on any bytes: the input becomes a file that drive I names,
// and the three sources are opened from it and read through as a run reads
// them, so that the header, the map, the metadata and the hunks all go
// through libchdr behind the image reader's sector procedures. The reader's
// own procedures for the patch writer (a hunk whole, the logical bytes) are
// driven over the same file. No read may deliver more than asked;
// AddressSanitizer watches libchdr's buffers as well as ours.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/source.h"
#include "image/chd_image.h"
#include "image/disc_image.h"
#include "image/iso9660.h"

namespace {

// How much of a CHD's data one input reads at most: a header may claim
// far more frames than the input's bytes could ever hold.
constexpr int64_t mostSectors = 4096;
constexpr uint32_t mostHunks = 64;

// Made once and never destroyed, so that the clean-up at exit can use it.
const std::filesystem::path& imagePath() {
    static const std::filesystem::path* path = [] {
        const std::filesystem::path base =
            std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
        const std::filesystem::path folder = base / ("vard-fuzz-chd-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        setenv("VARD_DRIVE_I", (folder / "disc.chd").c_str(), 1);
        std::atexit([] { std::filesystem::remove_all(imagePath().parent_path()); });
        return new std::filesystem::path(folder / "disc.chd");
    }();
    return *path;
}

void readThrough(SourceFile& source, int32_t piece) {
    const int64_t recorded = source.image.size;
    int64_t total = 0;
    std::vector<uint8_t> buffer(static_cast<size_t>(piece));
    for (;;) {
        const int32_t delivered = readSourceFile(source, buffer.data(), piece);
        if (delivered < 0 || delivered > piece) std::abort();
        if (delivered == 0) break;
        total += delivered;
        if (total > recorded) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(imagePath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const struct {
        const char* path;
        int32_t piece;
    } sources[] = {
        {"I:\\OLM\\EVEGRAPH.BIN", 13 * 2048},
        {"I:\\OLM\\FGTGRAPH.BIN", 2048},
        {"I:\\OLM\\SD.BIN", 102400},
    };
    DiscImage image{};
    for (const auto& s : sources) {
        SourceFile source{};
        std::string shown;
        if (openSourceFile(source, image, s.path, shown)) readThrough(source, s.piece);
        closeSourceFile(source);
    }
    closeDiscImage(image);

    if (!openDiscImage(imagePath(), image) || image.kind != &chdImageKind) {
        closeDiscImage(image);
        return 0;
    }
    ChdReader& reader = *image.chd;
    if (reader.hunkBytes == 0 || reader.hunkBytes > chdMostHunkBytes || imageDataEnd(image) < 0) std::abort();
    uint8_t sector[2048];
    for (int64_t s = 0; s < mostSectors && s * 2048 < imageDataEnd(image); ++s) {
        if (readImageSector(image, s, 0, sector, 2048) > 2048) std::abort();
    }
    std::vector<uint8_t> hunk(reader.hunkBytes);
    for (uint32_t h = 0; h < reader.hunkCount && h < mostHunks; ++h) readChdHunk(reader, h, hunk.data());
    // Logical bytes across a hunk's end, and past the data's end.
    std::vector<uint8_t> logical(size_t{reader.hunkBytes} + 100);
    const int64_t got = readChdLogical(reader, reader.hunkBytes - 50, logical.data(), static_cast<int64_t>(logical.size()));
    if (got < 0 || got > static_cast<int64_t>(logical.size())) std::abort();
    if (readChdLogical(reader, reader.logicalBytes, logical.data(), 16) != 0) std::abort();
    closeDiscImage(image);
    return 0;
}
