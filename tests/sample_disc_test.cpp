// The tool as a user runs it, on the sample disc: the real vard binary must
// write every picture that mkdisc packed, palette and pixels exactly. The
// expectation is worked out here from the bytes that mkdisc's generator
// packed, never from an earlier run of the tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "decode/lzss.h"
#include "driver/disc_layout.h"
#include "driver/sector_tables.h"
#include "mkdisc/disc.h"
#include "output/bmp.h"
#include "tests/fixture_disc.h"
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

// Every picture of a run: where its expected bytes come from and its height.
struct Picture {
    std::string name;
    // Points into the SampleDisc given to picturesOf, which therefore has to outlive the list.
    const std::vector<uint8_t>* unpacked;
    bool tiled;
    // Read only for sheets; expectedTiledBmp takes no height.
    int32_t height;
};

// Lists the pictures archive by archive, then the sheets, with the index starting at 0 again for
// each prefix. The entries keep pointers into `disc`, so a temporary would leave them dangling.
std::vector<Picture> picturesOf(const SampleDisc& disc) {
    std::vector<Picture> pictures;
    char name[outputNameSize];
    for (int32_t a = 0; a < tiledArchiveCount; ++a) {
        for (int32_t i = 0; i < tiledArchives[a].entryCount; ++i) {
            outputName(tiledArchives[a].prefix, i, name);
            pictures.push_back({name, &disc.tiled[a].at(static_cast<size_t>(i)).unpacked, true, tiledHeight});
        }
    }
    for (int32_t s = 0; s < sheetCount; ++s) {
        outputName("SDDAT_", s, name);
        pictures.push_back({name, &disc.sheets.at(static_cast<size_t>(s)).unpacked, false, sheetHeight(s)});
    }
    return pictures;
}

// Where two files first differ, or an empty text if they do not.
std::string firstDifference(const std::vector<uint8_t>& file, const std::vector<uint8_t>& expected) {
    if (file == expected) return "";
    // Stops at the end of the shorter file, so a file cut off after 100 of 118 matching bytes is
    // reported as byte 100 of 100 (expected 118).
    size_t at = 0;
    while (at < file.size() && at < expected.size() && file[at] == expected[at]) ++at;
    return "first difference at byte " + std::to_string(at) + " of " + std::to_string(file.size()) + " (expected " +
           std::to_string(expected.size()) + ")";
}

TEST(SampleDisc, VardWritesEveryPictureThatMkdiscPacked) {
    const SampleDisc disc = makeSampleDisc(sampleSeed);
    const std::filesystem::path discFolder = freshFolder("sample-disc");
    writeSampleDisc(discFolder, disc);
    const std::filesystem::path outFolder = freshFolder("sample-out");

    // vard writes into the folder it is run in, so that folder has to start empty; the environment
    // variable maps drive Q to the disc folder.
    const ProcessResult run = runProcess(VARD_BINARY, {"Q"}, outFolder.string(), {{"VARD_DRIVE_Q", discFolder.string()}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out == completeCountDown()) << "the console shows " << run.out.size() << " bytes, not the "
                                                << completeCountDown().size() << " of the count-down";

    const std::vector<Picture> pictures = picturesOf(disc);
    std::set<std::string> names;
    // The newline is added before the set sorts, to give the text that listFiles builds. The order
    // stays the same, because a newline sorts below every printable character and a name that
    // begins another still comes first.
    for (const Picture& picture : pictures) names.insert(picture.name + "\n");
    // 567 + 90 tiled pictures and 13 sheets.
    ASSERT_EQ(pictures.size(), 670u);
    // Fatal, because the comparisons below read each of these files; a stray extra file fails here
    // too.
    ASSERT_EQ(listFiles(outFolder), std::accumulate(names.begin(), names.end(), std::string()));

    // The palette widened (each component times 8), the tiles in their
    // places, the rows bottom up and, in a sheet, the left pixel of each
    // pair moved to the high nibble: all worked out from the packed bytes.
    for (const Picture& picture : pictures) {
        const std::vector<uint8_t> expected = picture.tiled ? expectedTiledBmp(*picture.unpacked)
                                                            : expectedSheetBmp(*picture.unpacked, picture.height);
        EXPECT_EQ(firstDifference(readBytes(outFolder / picture.name), expected), "") << picture.name;
    }
}

// The unpacking of the written files, block by block.
struct Decoder {
    std::vector<uint8_t> input = std::vector<uint8_t>(inputBufferSize);
    std::vector<uint8_t> output = std::vector<uint8_t>(unpackBufferSize);
    Workspace ws{};
    Decoder() {
        // The workspace points into this object's own vectors: a copied Decoder would still work
        // on the buffers of the one it was copied from, and growing a vector could leave `ws`
        // dangling.
        ws.inputBuffer = input.data();
        ws.unpackBuffer = output.data();
    }
    // What the block at `position` unpacked to: as many bytes as its size field says.
    std::vector<uint8_t> unpacked(int32_t position) const {
        // The size comes from the first four bytes of the packed block, so `input` must still hold
        // that block. unpackBlock must have accepted it first, since the size is not checked
        // against the buffer here.
        const int32_t size = static_cast<int32_t>(littleEndian(input, static_cast<size_t>(position), 4));
        // Each block unpacks to the start of `output`, whatever its position, so the result is
        // copied out before the next call overwrites it.
        return std::vector<uint8_t>(output.begin(), output.begin() + size);
    }
};

// Looks at [from, to). An empty range passes, which is what a block with no filler behind it
// needs.
bool allNonZero(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (bytes[i] == 0) return false;
    return true;
}

int32_t paletteWordsWithBit15(const std::vector<uint8_t>& unpacked, int32_t colours) {
    int32_t count = 0;
    // Words are stored low byte first, so bit 15 is the top bit of the odd byte: 0x8421 lies as 21
    // 84, and 0x84 >> 7 adds 1.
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
        {"EVEGRAPH.BIN", evegraphSectorCounts, 567, 13174, &disc.tiled[0]},
        {"FGTGRAPH.BIN", fgtgraphSectorCounts, 90, 1077, &disc.tiled[1]},
    };
    int32_t endingOnLastByte = 0;
    int32_t withBit15 = 0;
    for (const auto& archive : archives) {
        SCOPED_TRACE(archive.file);
        const std::vector<uint8_t> file = readBytes(folder / "OLM" / archive.file);
        // Fatal, because the copies below take their ranges from the table alone.
        ASSERT_EQ(file.size(), static_cast<size_t>(archive.sectors) * sectorSize) << "exactly the table's sectors";
        size_t at = 0;
        for (int32_t i = 0; i < archive.entries; ++i) {
            SCOPED_TRACE("entry " + std::to_string(i));
            const int32_t budget = archive.counts[i] * sectorSize;
            std::copy(file.begin() + static_cast<std::ptrdiff_t>(at),
                      file.begin() + static_cast<std::ptrdiff_t>(at) + budget, decoder.input.begin());
            // Only this entry's bytes are fresh in the buffer; what lies behind them may be left
            // from earlier entries. The limit `budget` holds the block to its own sectors.
            const int32_t end = unpackBlock(decoder.ws, 0, budget);
            ASSERT_NE(end, damagedBlock) << "the block lies within the entry's sectors";
            // Three quarters in whole numbers: with a budget of 4096 bytes the block has to end at
            // 3072 or later.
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
    const std::vector<uint8_t> pack = readBytes(folder / "OLM" / "SD.BIN");
    // Fatal, because the copy below puts the whole file into the input buffer.
    ASSERT_LE(pack.size(), static_cast<size_t>(inputBufferSize));
    std::copy(pack.begin(), pack.end(), decoder.input.begin());
    int32_t position = 0;
    int32_t onBoundary = 0;
    int32_t pastBoundary = 0;
    for (int32_t s = 0; s < sheetCount; ++s) {
        SCOPED_TRACE("sheet " + std::to_string(s));
        // No table gives the sheets' places: each is found from the end of the one before, so a
        // damaged sheet ends the test. `end` counts from the start of the file, not of the sheet.
        const int32_t end = unpackBlock(decoder.ws, position, static_cast<int32_t>(pack.size()));
        ASSERT_NE(end, damagedBlock);
        const std::vector<uint8_t> unpacked = decoder.unpacked(position);
        ASSERT_GE(unpacked.size(), static_cast<size_t>(32 + 20 * sheetHeight(s)));
        EXPECT_TRUE(unpacked == disc.sheets.at(static_cast<size_t>(s)).unpacked) << "the generator's bytes";
        withBit15 += paletteWordsWithBit15(unpacked, 16);
        // Rounds up to a whole sector: an end on a boundary stays where it is, an end one byte
        // past it moves on by nearly a full sector.
        const int32_t next = (end + sectorSize - 1) / sectorSize * sectorSize;
        EXPECT_TRUE(allNonZero(pack, static_cast<size_t>(end), static_cast<size_t>(next))) << "filler is not zero";
        // The last sheet is left out because no sheet starts after it, so its end does not decide
        // where another begins.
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
    // The two runs with seed 7 get folders of their own, so the second cannot pass on files the
    // first left behind.
    for (const auto& [folder, seed] : {std::pair{first, "7"}, std::pair{again, "7"}, std::pair{other, "8"}}) {
        const ProcessResult run = runProcess(MKDISC_BINARY, {folder.string(), "--seed", seed}, folder.string());
        ASSERT_EQ(run.status, 0) << run.err;
    }
    for (const char* name : {"EVEGRAPH.BIN", "FGTGRAPH.BIN", "SD.BIN"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = readBytes(first / "OLM" / name);
        // readBytes gives nothing for a file it cannot read, and two missing files would otherwise
        // compare equal.
        ASSERT_FALSE(bytes.empty());
        EXPECT_TRUE(bytes == readBytes(again / "OLM" / name)) << "the same seed, the same bytes";
        EXPECT_FALSE(bytes == readBytes(other / "OLM" / name)) << "another seed, other bytes";
    }
}

}  // namespace
