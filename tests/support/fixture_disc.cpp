/*
 * Builds a disc whose contents follow from archive, entry and sheet numbers, and works out the BMP
 * files that an extraction of it has to yield. The entry and sheet generators make palette and
 * pixels; the disc writer packs them with packBlock and lays the blocks out on sector boundaries.
 * The expected pictures are computed straight from unpacked bytes, not through the packed form, so
 * they also serve for other bytes of the same layout. The remaining functions give the file names
 * and console text of a run.
 */
#include "tests/support/fixture_disc.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "encode/lzss_pack.h"
#include "driver/disc_layout.h"
#include "driver/sector_tables.h"
#include "output/bmp.h"

namespace {

// Stores the low byte first, so 1078 in four bytes becomes 36 04 00 00. The bytes must already
// exist; the vector does not grow.
void putWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// Palette word i of an entry; bit 15 is set on every third word.
uint16_t paletteWord(int32_t seed, int32_t i) {
    // Seed 0, word 3 gives 111 with bit 15 set, 0x806F. bmpHeader reads only the lower 15 bits, so
    // the mark must not show in any colour.
    return static_cast<uint16_t>(((i * 37 + seed * 11) & 0x7FFF) | (i % 3 == 0 ? 0x8000 : 0));
}

std::vector<uint8_t> bmpHeader(int32_t width, int32_t height, int32_t colours, int32_t rowBytes,
                               const std::vector<uint8_t>& unpacked) {
    // 1078 for 256 colours and 118 for 16, the offsets at which the two callers place their
    // pixels.
    const int32_t offBits = 54 + 4 * colours;
    // The whole file is made at once and zeroed, so header fields not set below, such as the
    // compression, and the fourth byte of each colour stay 0.
    std::vector<uint8_t> file(static_cast<size_t>(offBits + rowBytes * height), 0);
    file[0] = 'B';
    file[1] = 'M';
    putWord(file, 2, static_cast<uint32_t>(file.size()), 4);
    putWord(file, 10, static_cast<uint32_t>(offBits), 4);
    putWord(file, 14, 40, 4);
    putWord(file, 18, static_cast<uint32_t>(width), 4);
    putWord(file, 22, static_cast<uint32_t>(height), 4);
    putWord(file, 26, 1, 2);
    putWord(file, 28, colours == 256 ? 8 : 4, 2);
    putWord(file, 46, static_cast<uint32_t>(colours), 4);
    for (int32_t i = 0; i < colours; ++i) {
        const uint32_t w = static_cast<uint32_t>(unpacked[static_cast<size_t>(2 * i)] | unpacked[static_cast<size_t>(2 * i + 1)] << 8);
        const size_t at = 54 + 4 * static_cast<size_t>(i);
        // A BMP colour is stored blue, green, red, while the palette word has red in its low five
        // bits: 0x001F becomes 00 00 F8.
        file[at] = static_cast<uint8_t>(((w >> 10) & 31) * 8);
        file[at + 1] = static_cast<uint8_t>(((w >> 5) & 31) * 8);
        file[at + 2] = static_cast<uint8_t>((w & 31) * 8);
    }
    return file;
}

void writeFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Packs an entry into exactly `sectors` sectors: the block, then filler.
void appendEntry(std::vector<uint8_t>& archive, const std::vector<uint8_t>& unpacked, int32_t sectors) {
    std::vector<uint8_t> block(static_cast<size_t>(packBound(static_cast<int32_t>(unpacked.size()))));
    const int32_t length = packBlock(unpacked.data(), static_cast<int32_t>(unpacked.size()), block.data());
    if (length > sectors * imageSectorSize) throw std::runtime_error("fixture entry does not fit its sectors");
    archive.insert(archive.end(), block.begin(), block.begin() + length);
    // The archive stays a whole number of sectors, which puts the next entry where the table
    // expects it; a block that fills its sectors exactly gets no filler.
    archive.resize(archive.size() + static_cast<size_t>(sectors * imageSectorSize - length), 0xA5);
}

}  // namespace

std::vector<uint8_t> fixtureTiledEntry(int archive, int32_t index) {
    std::vector<uint8_t> bytes(static_cast<size_t>(tiledUnpackedBytes));
    // Palette seeds start at 0 and 1000 for the two archives and at 2000 for the sheets, so they
    // do not meet.
    const int32_t seed = archive * 1000 + index;
    for (int32_t i = 0; i < 256; ++i) putWord(bytes, static_cast<size_t>(2 * i), paletteWord(seed, i), 2);
    for (int32_t t = 0; t < tileCount; ++t) {
        uint8_t* tile = bytes.data() + tiledPaletteBytes + tileBytes * t;
        for (int32_t row = 0; row < tileHeight; ++row) {
            // Each row one value, told apart by tile, row and entry; the
            // first and last pixel of each tile mark its corners.
            for (int32_t x = 0; x < tileWidth; ++x) tile[row * tileWidth + x] = static_cast<uint8_t>(t * 7 + row + seed);
        }
        tile[0] = static_cast<uint8_t>(200 + t);
        // Only the low byte fits: entry 300 leaves 44.
        tile[tileBytes - 1] = static_cast<uint8_t>(index);
    }
    return bytes;
}

std::vector<uint8_t> fixtureSheet(int32_t sheet) {
    const int32_t height = sheetHeight(sheet);
    std::vector<uint8_t> bytes(static_cast<size_t>(sheetPaletteBytes + sheetRowBytes * height));
    for (int32_t i = 0; i < 16; ++i) putWord(bytes, static_cast<size_t>(2 * i), paletteWord(2000 + sheet, i), 2);
    for (int32_t row = 0; row < height; ++row) {
        for (int32_t x = 0; x < sheetRowBytes; ++x) {
            // Left pixel (low nibble) counts the rows, right pixel the columns.
            const int left = (row / 8 + sheet) & 15, right = (x < 10 ? 3 : 12);
            // Sheet 2, row 17, byte 12 gives left 4 and right 12, stored as 0xC4; expectedSheetBmp
            // turns it into 0x4C.
            bytes[static_cast<size_t>(sheetPaletteBytes + row * sheetRowBytes + x)] = static_cast<uint8_t>(left | right << 4);
        }
    }
    return bytes;
}

void writeFixtureDisc(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder / "OLM");
    for (int a = 0; a < tiledArchiveCount; ++a) {
        std::vector<uint8_t> archive;
        for (int32_t i = 0; i < tiledArchives[a].entryCount; ++i)
            appendEntry(archive, fixtureTiledEntry(a, i), tiledArchives[a].sectorCounts[i]);
        writeFile(folder / "OLM" / tiledArchives[a].fileName, archive);
    }
    std::vector<uint8_t> pack;
    for (int32_t s = 0; s < sheetCount; ++s) {
        const std::vector<uint8_t> sheet = fixtureSheet(s);
        std::vector<uint8_t> block(static_cast<size_t>(packBound(static_cast<int32_t>(sheet.size()))));
        const int32_t length = packBlock(sheet.data(), static_cast<int32_t>(sheet.size()), block.data());
        pack.insert(pack.end(), block.begin(), block.begin() + length);
        // Rounds the file up to a sector boundary, where the next sheet starts; a sheet that ends
        // on one gets no filler.
        pack.resize((pack.size() + imageSectorSize - 1) / imageSectorSize * imageSectorSize, 0x5A);
    }
    if (pack.size() > static_cast<size_t>(sheetPackBytes)) throw std::runtime_error("fixture sheets too large");
    writeFile(folder / "OLM" / sheetPackName, pack);
}

std::vector<uint8_t> expectedTiledBmp(const std::vector<uint8_t>& unpacked) {
    std::vector<uint8_t> file = bmpHeader(tiledWidth, tiledHeight, 256, tiledWidth, unpacked);
    for (int32_t y = 0; y < tiledHeight; ++y) {
        for (int32_t x = 0; x < tiledWidth; ++x) {
            // Tiles are numbered row by row from the top left, each stored as one run of its own
            // rows.
            const int32_t tile = (y / tileHeight) * tilesAcross + x / tileWidth;
            const int32_t source = tiledPaletteBytes + tile * tileBytes + (y % tileHeight) * tileWidth + x % tileWidth;
            // BMP rows run bottom up: picture row 0 starts at 1078 + 223 * 320 = 72438. A row of
            // 320 bytes is a multiple of four, so it needs no padding.
            file[static_cast<size_t>(1078 + (tiledHeight - 1 - y) * tiledWidth + x)] = unpacked[static_cast<size_t>(source)];
        }
    }
    return file;
}

std::vector<uint8_t> expectedSheetBmp(const std::vector<uint8_t>& unpacked, int32_t height) {
    std::vector<uint8_t> file = bmpHeader(sheetWidth, height, 16, sheetRowBytes, unpacked);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < sheetRowBytes; ++x) {
            const uint8_t pair = unpacked[static_cast<size_t>(sheetPaletteBytes + y * sheetRowBytes + x)];
            // The file wants the left pixel in the high nibble.
            file[static_cast<size_t>(118 + (height - 1 - y) * sheetRowBytes + x)] = static_cast<uint8_t>((pair & 15) << 4 | pair >> 4);
        }
    }
    return file;
}

std::vector<std::string> runOutputNames(int32_t count) {
    std::vector<std::string> names;
    for (int32_t f = 0; f < sourceFileCount; ++f) {
        // `count` limits the names of all source files together; a count beyond the total gives
        // every name.
        for (int32_t i = 0; i < sourceEntryCount(f) && static_cast<int32_t>(names.size()) < count; ++i) {
            char name[outputNameSize];
            outputName(sourceFilePrefix(f), i, name);
            names.push_back(name);
        }
    }
    return names;
}

std::string sortedList(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    std::string list;
    for (const std::string& n : names) list += n + "\n";
    return list;
}

std::string completeCountDown() {
    std::string out;
    char value[16];
    for (const int32_t entries : {evegraphEntryCount, fgtgraphEntryCount}) {
        // An archive of 567 entries counts from 566 down to 0, and the next starts afresh at its
        // own top number. The sheets add nothing to this text.
        for (int32_t left = entries - 1; left >= 0; --left) {
            std::snprintf(value, sizeof value, "%3d\r", left);
            out += value;
        }
    }
    return out;
}
