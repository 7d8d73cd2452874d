// The tool as a user runs it, on the sample disc: the real vard binary must
// write every picture that mkdisc packed, palette and pixels exactly. The
// expectation is worked out here from the bytes that mkdisc's generator
// packed, never from an earlier run of the tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode/lzss.h"
#include "driver/disc_layout.h"
#include "driver/sector_tables.h"
#include "mkdisc/disc.h"
#include "tests/folders.h"
#include "tests/run_process.h"

#ifndef VARD_BINARY
#error "VARD_BINARY must name the vard program"
#endif
#ifndef MKDISC_BINARY
#error "MKDISC_BINARY must name the mkdisc program"
#endif

namespace {

constexpr uint64_t sampleSeed = 1;

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t field(const std::vector<uint8_t>& bytes, size_t offset, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes.at(offset + static_cast<size_t>(i));
    return value;
}

// The output name of entry `index`: the prefix, index / 16 and index mod 16
// as 0-9 then A-Z, ".BMP".
std::string nameOf(const std::string& prefix, int32_t index) {
    auto code = [](int32_t value) { return static_cast<char>(value < 10 ? '0' + value : 'A' + value - 10); };
    return prefix + code(index / 16) + code(index % 16) + ".BMP";
}

struct Source {
    const char* prefix;
    int32_t count;
};
constexpr Source sources[] = {{"EVEGR_", 567}, {"FGTGR_", 90}, {"SDDAT_", 13}};

const std::vector<PackedEntry>& entriesOf(const SampleDisc& disc, int32_t source) {
    return source == 0 ? disc.evegraph : source == 1 ? disc.fgtgraph : disc.sheets;
}

// "%3d\r" for every entry of the two tiled archives still to do after the
// current one, and nothing else.
std::string expectedConsole() {
    std::string text;
    for (const int32_t count : {567, 90}) {
        for (int32_t left = count - 1; left >= 0; --left) {
            char value[16];
            std::snprintf(value, sizeof value, "%3d\r", left);
            text += value;
        }
    }
    return text;
}

std::string expectedNames() {
    std::string names;
    for (const Source& source : sources)
        for (int32_t i = 0; i < source.count; ++i) names += nameOf(source.prefix, i) + "\n";
    return names;
}

// Where the BMP `file` differs from the picture whose unpacked bytes are
// `unpacked`; empty if it does not. A tiled picture's tile t (its 32 rows of
// 64 bytes after the 512-byte palette) covers columns 64 (t mod 5) on and
// rows 32 (t div 5) on; a sheet's rows follow its 32-byte palette, 20 bytes
// a row, left pixel in the low nibble. The file keeps the bottom row first,
// and a 4-bit file the left pixel in the high nibble.
std::string differences(const std::vector<uint8_t>& file, const std::vector<uint8_t>& unpacked, bool tiled,
                        int32_t height) {
    const int32_t width = tiled ? 320 : 40;
    const int32_t colours = tiled ? 256 : 16;
    const int32_t rowBytes = tiled ? 320 : 20;
    const uint32_t pixelsAt = 54 + 4 * static_cast<uint32_t>(colours);
    const size_t size = pixelsAt + static_cast<size_t>(rowBytes) * static_cast<size_t>(height);
    if (file.size() != size) return "file of " + std::to_string(file.size()) + " bytes, not " + std::to_string(size);
    if (file[0] != 'B' || file[1] != 'M' || field(file, 2, 4) != size || field(file, 10, 4) != pixelsAt ||
        field(file, 14, 4) != 40 || field(file, 18, 4) != static_cast<uint32_t>(width) ||
        field(file, 22, 4) != static_cast<uint32_t>(height) || field(file, 26, 2) != 1 ||
        field(file, 28, 2) != (tiled ? 8u : 4u) || field(file, 30, 4) != 0 ||
        field(file, 46, 4) != static_cast<uint32_t>(colours))
        return "a header field is wrong";

    for (int32_t i = 0; i < colours; ++i) {
        const uint32_t word = unpacked.at(2 * static_cast<size_t>(i)) | unpacked.at(2 * static_cast<size_t>(i) + 1) << 8;
        const uint8_t entry[4] = {static_cast<uint8_t>((word >> 10 & 31) * 8), static_cast<uint8_t>((word >> 5 & 31) * 8),
                                  static_cast<uint8_t>((word & 31) * 8), 0};
        for (int32_t b = 0; b < 4; ++b)
            if (file[54 + 4 * static_cast<size_t>(i) + static_cast<size_t>(b)] != entry[b])
                return "colour " + std::to_string(i) + " of word " + std::to_string(word) + " is wrong";
    }

    for (int32_t row = 0; row < height; ++row) {
        const size_t fileRow = pixelsAt + static_cast<size_t>(height - 1 - row) * static_cast<size_t>(rowBytes);
        for (int32_t b = 0; b < rowBytes; ++b) {
            uint8_t expected;
            if (tiled) {
                const int32_t tile = row / 32 * 5 + b / 64;
                expected = unpacked.at(static_cast<size_t>(512 + 2048 * tile + 64 * (row % 32) + b % 64));
            } else {
                const uint8_t pair = unpacked.at(static_cast<size_t>(32 + 20 * row + b));
                expected = static_cast<uint8_t>((pair & 15) << 4 | pair >> 4);
            }
            if (file[fileRow + static_cast<size_t>(b)] != expected)
                return "row " + std::to_string(row) + " byte " + std::to_string(b) + " is " +
                       std::to_string(file[fileRow + static_cast<size_t>(b)]) + ", not " + std::to_string(expected);
        }
    }
    return "";
}

TEST(SampleDisc, VardWritesEveryPictureThatMkdiscPacked) {
    const SampleDisc disc = makeSampleDisc(sampleSeed);
    const std::filesystem::path discFolder = freshFolder("sample-disc");
    writeSampleDisc(discFolder, disc);
    const std::filesystem::path outFolder = freshFolder("sample-out");

    const ProcessResult run = runProcess(VARD_BINARY, {"Q"}, outFolder.string(), {{"VARD_DRIVE_Q", discFolder.string()}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out == expectedConsole()) << "the console shows " << run.out.size() << " bytes, not the "
                                              << expectedConsole().size() << " of the count-down";
    ASSERT_EQ(listFiles(outFolder), expectedNames());

    for (int32_t s = 0; s < 3; ++s) {
        for (int32_t i = 0; i < sources[s].count; ++i) {
            const std::string name = nameOf(sources[s].prefix, i);
            const bool tiled = s < 2;
            const std::string wrong = differences(readFile(outFolder / name),
                                                  entriesOf(disc, s).at(static_cast<size_t>(i)).unpacked, tiled,
                                                  tiled ? 224 : sheetHeight(i));
            EXPECT_EQ(wrong, "") << name;
        }
    }
}

// The unpacking of the written files, block by block.
struct Decoder {
    std::vector<uint8_t> input = std::vector<uint8_t>(inputBufferSize);
    std::vector<uint8_t> output = std::vector<uint8_t>(unpackBufferSize);
    Workspace ws{};
    Decoder() {
        ws.inputBuffer = input.data();
        ws.unpackBuffer = output.data();
    }
    // What the block at `position` unpacked to: as many bytes as its size field says.
    std::vector<uint8_t> unpacked(int32_t position) const {
        const int32_t size = static_cast<int32_t>(field(input, static_cast<size_t>(position), 4));
        return std::vector<uint8_t>(output.begin(), output.begin() + size);
    }
};

bool allNonZero(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (bytes[i] == 0) return false;
    return true;
}

int32_t paletteWordsWithBit15(const std::vector<uint8_t>& unpacked, int32_t colours) {
    int32_t count = 0;
    for (int32_t i = 0; i < colours; ++i) count += unpacked.at(2 * static_cast<size_t>(i) + 1) >> 7;
    return count;
}

TEST(SampleDisc, FilesFollowTheLayoutThatVardReads) {
    const SampleDisc disc = makeSampleDisc(sampleSeed);
    const std::filesystem::path folder = freshFolder("layout");
    writeSampleDisc(folder, disc);
    Decoder decoder;

    const struct {
        const char* file;
        const uint8_t* counts;
        int32_t entries;
        int32_t sectors;
        const std::vector<PackedEntry>* packed;
    } archives[] = {
        {"EVEGRAPH.BIN", evegraphSectorCounts, 567, 13174, &disc.evegraph},
        {"FGTGRAPH.BIN", fgtgraphSectorCounts, 90, 1077, &disc.fgtgraph},
    };
    int32_t endingOnLastByte = 0;
    int32_t withBit15 = 0;
    for (const auto& archive : archives) {
        SCOPED_TRACE(archive.file);
        const std::vector<uint8_t> file = readFile(folder / "OLM" / archive.file);
        ASSERT_EQ(file.size(), static_cast<size_t>(archive.sectors) * sectorSize) << "exactly the table's sectors";
        size_t at = 0;
        for (int32_t i = 0; i < archive.entries; ++i) {
            SCOPED_TRACE("entry " + std::to_string(i));
            const int32_t budget = archive.counts[i] * sectorSize;
            std::copy(file.begin() + static_cast<std::ptrdiff_t>(at),
                      file.begin() + static_cast<std::ptrdiff_t>(at) + budget, decoder.input.begin());
            const int32_t end = unpackBlock(decoder.ws, 0, budget);
            ASSERT_NE(end, damagedBlock) << "the block lies within the entry's sectors";
            EXPECT_GE(4 * end, 3 * budget) << "the block fills most of its sectors";
            endingOnLastByte += end == budget;
            EXPECT_TRUE(allNonZero(decoder.input, static_cast<size_t>(end), static_cast<size_t>(budget)))
                << "filler is not zero";
            const std::vector<uint8_t> unpacked = decoder.unpacked(0);
            ASSERT_GE(unpacked.size(), static_cast<size_t>(tiledUnpackedBytes));
            EXPECT_TRUE(unpacked == archive.packed->at(static_cast<size_t>(i)).unpacked) << "the generator's bytes";
            withBit15 += paletteWordsWithBit15(unpacked, 256);
            at += static_cast<size_t>(budget);
        }
    }
    EXPECT_GE(endingOnLastByte, 1) << "a tiled block ends on the last byte of its last sector";
    EXPECT_GT(withBit15, 0) << "palette words with bit 15 set";

    // SD.BIN: each block at the first sector boundary at or after the end of
    // the one before, all within the first 102,400 bytes.
    const std::vector<uint8_t> pack = readFile(folder / "OLM" / "SD.BIN");
    ASSERT_LE(pack.size(), static_cast<size_t>(inputBufferSize));
    std::copy(pack.begin(), pack.end(), decoder.input.begin());
    int32_t position = 0;
    int32_t onBoundary = 0;
    int32_t pastBoundary = 0;
    for (int32_t s = 0; s < sheetCount; ++s) {
        SCOPED_TRACE("sheet " + std::to_string(s));
        const int32_t end = unpackBlock(decoder.ws, position, static_cast<int32_t>(pack.size()));
        ASSERT_NE(end, damagedBlock);
        const std::vector<uint8_t> unpacked = decoder.unpacked(position);
        ASSERT_GE(unpacked.size(), static_cast<size_t>(32 + 20 * sheetHeight(s)));
        EXPECT_TRUE(unpacked == disc.sheets.at(static_cast<size_t>(s)).unpacked) << "the generator's bytes";
        withBit15 += paletteWordsWithBit15(unpacked, 16);
        const int32_t next = (end + sectorSize - 1) / sectorSize * sectorSize;
        EXPECT_TRUE(allNonZero(pack, static_cast<size_t>(end), static_cast<size_t>(next))) << "filler is not zero";
        if (s < sheetCount - 1) {
            onBoundary += end % sectorSize == 0;
            pastBoundary += end % sectorSize == 1;
        }
        position = next;
    }
    EXPECT_EQ(static_cast<size_t>(position), pack.size()) << "the file ends with the last sheet's sector";
    EXPECT_GE(onBoundary, 1) << "a sheet (not the last) ends exactly on a sector boundary";
    EXPECT_GE(pastBoundary, 1) << "a sheet (not the last) ends one byte past a sector boundary";
}

TEST(SampleDisc, MkdiscGivesTheSameBytesForTheSameSeed) {
    const std::filesystem::path first = freshFolder("seed-7-first");
    const std::filesystem::path again = freshFolder("seed-7-again");
    const std::filesystem::path other = freshFolder("seed-8");
    for (const auto& [folder, seed] : {std::pair{first, "7"}, std::pair{again, "7"}, std::pair{other, "8"}}) {
        const ProcessResult run = runProcess(MKDISC_BINARY, {folder.string(), "--seed", seed}, folder.string());
        ASSERT_EQ(run.status, 0) << run.err;
    }
    for (const char* name : {"EVEGRAPH.BIN", "FGTGRAPH.BIN", "SD.BIN"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = readFile(first / "OLM" / name);
        ASSERT_FALSE(bytes.empty());
        EXPECT_TRUE(bytes == readFile(again / "OLM" / name)) << "the same seed, the same bytes";
        EXPECT_FALSE(bytes == readFile(other / "OLM" / name)) << "another seed, other bytes";
    }
}

}  // namespace
