// The three files of a sample disc, laid out as the tool reads them.
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "driver/disc_layout.h"
#include "mkdisc/canvas.h"
#include "mkdisc/disc.h"
#include "mkdisc/keys.h"

namespace {

// Non-zero bytes up to `end`, so that no gap between blocks reads as data
// that packs to nothing.
void appendFiller(std::vector<uint8_t>& file, size_t end, uint64_t key) {
    while (file.size() < end) file.push_back(static_cast<uint8_t>(1 + hashAt(key, file.size()) % 255));
}

// Opening with trunc drops what an older file held. A failed open or write leaves the stream in a
// failed state, so the one check at the end covers them all.
void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing comes before the check because it flushes the last buffered bytes, and a failure
    // there shows only afterwards.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::vector<uint8_t> tiledArchiveFile(const TiledArchive& archive, const std::vector<PackedEntry>& entries,
                                      uint64_t seed) {
    std::vector<uint8_t> file;
    // Index -1 is no entry's index, and one key serves the whole file, since the filler also
    // hashes the offset of each byte.
    const uint64_t key = entryKey(seed, archive.prefix, -1, purposeFiller);
    for (int32_t i = 0; i < archive.entryCount; ++i) {
        const std::vector<uint8_t>& block = entries.at(static_cast<size_t>(i)).block;
        // The file is filled up to the last entry's end before this runs, so entry i starts after
        // the sum of the sector counts before it: counts 3 and 5 put entry 2 at sector 8.
        const size_t end = file.size() + static_cast<size_t>(archive.sectorCounts[i]) * imageSectorSize;
        // This must come before the insert: the filler adds nothing once the file is past the end,
        // so a block too long would silently shift the entries after it.
        if (file.size() + block.size() > end)
            throw std::runtime_error(pictureName(archive.prefix, i) + ": the block overflows its sectors");
        file.insert(file.end(), block.begin(), block.end());
        appendFiller(file, end, key);
    }
    return file;
}

std::vector<uint8_t> sheetPackFile(const std::vector<PackedEntry>& sheets, uint64_t seed) {
    std::vector<uint8_t> file;
    const uint64_t key = entryKey(seed, sheetPrefix, -1, purposeFiller);
    for (int32_t s = 0; s < sheetCount; ++s) {
        const std::vector<uint8_t>& block = sheets.at(static_cast<size_t>(s)).block;
        // The file ends on a sector boundary here. A block of 2.5 sectors is filled up to 3, and
        // one of exactly 3 gets no filler.
        file.insert(file.end(), block.begin(), block.end());
        if (file.size() > static_cast<size_t>(sheetPackBytes))
            throw std::runtime_error(pictureName(sheetPrefix, s) + ": the sheet ends past the bytes that are read");
        // The next sheet begins at the first sector boundary at or after this end.
        appendFiller(file, (file.size() + imageSectorSize - 1) / imageSectorSize * imageSectorSize, key);
    }
    return file;
}

void writeSampleDisc(const std::filesystem::path& folder, const SampleDisc& disc) {
    const std::filesystem::path olm = folder / "OLM";
    std::error_code error;
    std::filesystem::create_directories(olm, error);
    if (error) throw std::runtime_error("cannot make " + olm.string() + ": " + error.message());
    // Each file's bytes are built before it is opened, so a block that overflows leaves that file
    // untouched, though earlier ones are already written.
    for (int32_t a = 0; a < tiledArchiveCount; ++a)
        writeFile(olm / tiledArchives[a].fileName, tiledArchiveFile(tiledArchives[a], disc.tiled[a], disc.seed));
    writeFile(olm / sheetPackName, sheetPackFile(disc.sheets, disc.seed));
}
