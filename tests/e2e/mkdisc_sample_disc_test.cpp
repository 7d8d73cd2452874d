// The tool as a user runs it, on both sample discs, the noisy one and the
// drawn one: the real vard binary must write every picture that mkdisc
// packed, palette and pixels exactly. The expectation is worked out here
// from the bytes that mkdisc's generator packed, never from an earlier run
// of the tool. Also what each disc is like: how its blocks fill their
// sectors, and for the drawn disc, what its tokens are.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "decode/lzss.h"
#include "driver/disc_layout.h"
#include "driver/sector_tables.h"
#include "mkdisc/disc.h"
#include "common/sha256.h"
#include "mkdisc/tokens.h"
#include "output/bmp.h"
#include "tests/support/fixture_disc.h"
#include "tests/support/folders.h"
#include "tests/support/run_process.h"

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
    const std::vector<uint8_t>* unpacked;
    bool tiled;
    int32_t height;
};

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
    size_t at = 0;
    while (at < file.size() && at < expected.size() && file[at] == expected[at]) ++at;
    return "first difference at byte " + std::to_string(at) + " of " + std::to_string(file.size()) + " (expected " +
           std::to_string(expected.size()) + ")";
}

// Runs vard on `disc`, written to a folder of its own, and compares every
// file it writes with the picture worked out from the generator's bytes.
void expectVardWritesEveryPicture(const SampleDisc& disc, const std::string& name) {
    const std::filesystem::path discFolder = freshFolder(name + "-disc");
    writeSampleDisc(discFolder, disc);
    const std::filesystem::path outFolder = freshFolder(name + "-out");

    const ProcessResult run = runProcess(VARD_BINARY, {"Q"}, outFolder.string(), {{"VARD_DRIVE_Q", discFolder.string()}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out == completeCountDown()) << "the console shows " << run.out.size() << " bytes, not the "
                                                << completeCountDown().size() << " of the count-down";

    const std::vector<Picture> pictures = picturesOf(disc);
    std::set<std::string> names;
    for (const Picture& picture : pictures) names.insert(picture.name + "\n");
    ASSERT_EQ(pictures.size(), 670u);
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

TEST(SampleDisc, VardWritesEveryPictureThatMkdiscPacked) {
    expectVardWritesEveryPicture(makeSampleDisc(sampleSeed), "sample");
}

TEST(DrawnDisc, VardWritesEveryPictureThatMkdiscDrew) {
    expectVardWritesEveryPicture(makeDrawnDisc(sampleSeed), "drawn");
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
        const int32_t size = static_cast<int32_t>(littleEndian(input, static_cast<size_t>(position), 4));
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

// What reading a written disc back as vard does found: for every tiled
// entry where its block ends and how many bytes its sectors hold, where
// each sheet's block ends, the palette words with bit 15 set, and the
// tokens of all blocks.
struct ReadBack {
    std::vector<int32_t> tiledEnds;
    std::vector<int32_t> tiledBudgets;
    std::vector<int32_t> sheetEnds;
    int32_t withBit15 = 0;
    TokenCensus census{};
};

// Writes `disc` and reads its files back the way vard does, checking what
// holds for every disc mkdisc makes: the archives have exactly the table's
// sectors, every block lies within what the read delivers and unpacks to
// the generator's bytes, filler is never zero, and in SD.BIN each block
// begins at the first sector boundary at or after the end of the one
// before, all within the first 102,400 bytes.
void readBack(const SampleDisc& disc, const std::string& name, ReadBack& found) {
    const std::filesystem::path folder = freshFolder(name);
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
    for (const auto& archive : archives) {
        SCOPED_TRACE(archive.file);
        const std::vector<uint8_t> file = readBytes(folder / "OLM" / archive.file);
        ASSERT_EQ(file.size(), static_cast<size_t>(archive.sectors) * imageSectorSize) << "exactly the table's sectors";
        size_t at = 0;
        for (int32_t i = 0; i < archive.entries; ++i) {
            SCOPED_TRACE("entry " + std::to_string(i));
            const int32_t budget = archive.counts[i] * imageSectorSize;
            std::copy(file.begin() + static_cast<std::ptrdiff_t>(at),
                      file.begin() + static_cast<std::ptrdiff_t>(at) + budget, decoder.input.begin());
            const int32_t end = unpackBlock(decoder.ws, 0, budget);
            ASSERT_NE(end, damagedBlock) << "the block lies within the entry's sectors";
            EXPECT_EQ(countTokens(decoder.input.data(), 0, budget, found.census), end);
            found.tiledEnds.push_back(end);
            found.tiledBudgets.push_back(budget);
            EXPECT_TRUE(allNonZero(decoder.input, static_cast<size_t>(end), static_cast<size_t>(budget)))
                << "filler is not zero";
            const std::vector<uint8_t> unpacked = decoder.unpacked(0);
            ASSERT_GE(unpacked.size(), static_cast<size_t>(tiledUnpackedBytes));
            EXPECT_TRUE(unpacked == archive.packed->at(static_cast<size_t>(i)).unpacked) << "the generator's bytes";
            found.withBit15 += paletteWordsWithBit15(unpacked, 256);
            at += static_cast<size_t>(budget);
        }
    }

    const std::vector<uint8_t> pack = readBytes(folder / "OLM" / "SD.BIN");
    ASSERT_LE(pack.size(), static_cast<size_t>(inputBufferSize));
    std::copy(pack.begin(), pack.end(), decoder.input.begin());
    int32_t position = 0;
    for (int32_t s = 0; s < sheetCount; ++s) {
        SCOPED_TRACE("sheet " + std::to_string(s));
        const int32_t end = unpackBlock(decoder.ws, position, static_cast<int32_t>(pack.size()));
        ASSERT_NE(end, damagedBlock);
        EXPECT_EQ(countTokens(decoder.input.data(), position, static_cast<int32_t>(pack.size()), found.census), end);
        found.sheetEnds.push_back(end);
        const std::vector<uint8_t> unpacked = decoder.unpacked(position);
        ASSERT_GE(unpacked.size(), static_cast<size_t>(32 + 20 * sheetHeight(s)));
        EXPECT_TRUE(unpacked == disc.sheets.at(static_cast<size_t>(s)).unpacked) << "the generator's bytes";
        found.withBit15 += paletteWordsWithBit15(unpacked, 16);
        const int32_t next = (end + imageSectorSize - 1) / imageSectorSize * imageSectorSize;
        EXPECT_TRUE(allNonZero(pack, static_cast<size_t>(end), static_cast<size_t>(next))) << "filler is not zero";
        position = next;
    }
    EXPECT_EQ(static_cast<size_t>(position), pack.size()) << "the file ends with the last sheet's sector";
}

TEST(SampleDisc, FilesFollowTheLayoutThatVardReads) {
    ReadBack found;
    ASSERT_NO_FATAL_FAILURE(readBack(makeSampleDisc(sampleSeed), "layout", found));
    int32_t endingOnLastByte = 0;
    for (size_t i = 0; i < found.tiledEnds.size(); ++i) {
        EXPECT_GE(4 * found.tiledEnds[i], 3 * found.tiledBudgets[i]) << "the block of entry " << i << " fills most of its sectors";
        endingOnLastByte += found.tiledEnds[i] == found.tiledBudgets[i];
    }
    EXPECT_GE(endingOnLastByte, 1) << "a tiled block ends on the last byte of its last sector";
    EXPECT_GT(found.withBit15, 0) << "palette words with bit 15 set";
    int32_t onBoundary = 0;
    int32_t pastBoundary = 0;
    for (size_t s = 0; s + 1 < found.sheetEnds.size(); ++s) {
        onBoundary += found.sheetEnds[s] % imageSectorSize == 0;
        pastBoundary += found.sheetEnds[s] % imageSectorSize == 1;
    }
    EXPECT_GE(onBoundary, 1) << "a sheet (not the last) ends exactly on a sector boundary";
    EXPECT_GE(pastBoundary, 1) << "a sheet (not the last) ends one byte past a sector boundary";
}

// What makes the drawn disc drawn, in its tokens: at most half of them
// literals, at least 30 % of the references repeating their own output and
// at least 25 % runs at distance 1; and its tiled blocks fill less than
// half of their sectors.
TEST(DrawnDisc, FilesFollowTheLayoutThatVardReadsAndPackLikeDrawnArt) {
    ReadBack found;
    ASSERT_NO_FATAL_FAILURE(readBack(makeDrawnDisc(sampleSeed), "drawn-layout", found));
    EXPECT_GT(found.withBit15, 0) << "palette words with bit 15 set";
    int64_t packed = 0, sectors = 0;
    for (size_t i = 0; i < found.tiledEnds.size(); ++i) {
        packed += found.tiledEnds[i];
        sectors += found.tiledBudgets[i];
    }
    EXPECT_LT(2 * packed, sectors) << "the tiled blocks fill under half of their sectors";
    const TokenCensus& c = found.census;
    EXPECT_EQ(c.blocks, 670);
    EXPECT_LE(2 * c.literals, c.literals + c.references) << c.literals << " literals, " << c.references << " references";
    EXPECT_GE(10 * c.overlapping, 3 * c.references) << c.overlapping << " of " << c.references << " overlap";
    EXPECT_GE(4 * c.runs, c.references) << c.runs << " of " << c.references << " are runs";
}

// mkdisc run three times with `options` after the folder: seed 7 twice
// and seed 8; the files of the first run, by name.
std::map<std::string, std::vector<uint8_t>> expectSameBytesForTheSameSeed(const std::string& name,
                                                                          const std::vector<std::string>& options) {
    const std::filesystem::path first = freshFolder(name + "-7-first");
    const std::filesystem::path again = freshFolder(name + "-7-again");
    const std::filesystem::path other = freshFolder(name + "-8");
    for (const auto& [folder, seed] : {std::pair{first, "7"}, std::pair{again, "7"}, std::pair{other, "8"}}) {
        std::vector<std::string> arguments = {folder.string(), "--seed", seed};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const ProcessResult run = runProcess(MKDISC_BINARY, arguments, folder.string());
        EXPECT_EQ(run.status, 0) << run.err;
    }
    std::map<std::string, std::vector<uint8_t>> files;
    for (int32_t f = 0; f < sourceFileCount; ++f) {
        const char* file = sourceFileName(f);
        SCOPED_TRACE(file);
        const std::vector<uint8_t> bytes = readBytes(first / "OLM" / file);
        EXPECT_FALSE(bytes.empty());
        EXPECT_TRUE(bytes == readBytes(again / "OLM" / file)) << "the same seed, the same bytes";
        EXPECT_FALSE(bytes == readBytes(other / "OLM" / file)) << "another seed, other bytes";
        files[file] = bytes;
    }
    return files;
}

TEST(SampleDisc, MkdiscGivesTheSameBytesForTheSameSeed) {
    expectSameBytesForTheSameSeed("seed", {});
}

TEST(DrawnDisc, MkdiscGivesTheSameBytesForTheSameSeedAndOtherBytesThanTheNoisyDisc) {
    const auto drawn = expectSameBytesForTheSameSeed("drawn-seed", {"--drawn"});
    const SampleDisc noisy = makeSampleDisc(7);
    for (int32_t a = 0; a < tiledArchiveCount; ++a)
        EXPECT_FALSE(drawn.at(tiledArchives[a].fileName) == tiledArchiveFile(tiledArchives[a], noisy.tiled[a], 7))
            << tiledArchives[a].fileName;
    EXPECT_FALSE(drawn.at("SD.BIN") == sheetPackFile(noisy.sheets, 7));
}

// The discs of seed 1, which the benchmarks' figures and the README's
// examples were taken from, byte for byte whichever compiler built mkdisc:
// its SHA-256 for each file, as sha256sum prints it. A compiler's own choice
// (the order in which a call's arguments are evaluated, say) must not reach
// the bytes.
TEST(SampleDisc, SeedOneGivesTheSameFilesWhicheverCompilerBuiltMkdisc) {
    const struct {
        const char* option;
        const char* digests[sourceFileCount];
    } discs[] = {
        {nullptr,
         {"2f239f880461afebe50fb33cb41395b0f7ea280c136a66f1d2e7e47301b61561",
          "bf41d072d749ad4270c6d5926aed42a7c10b0343b80ddd368f792e1a8bf80502",
          "5c7839de89683b3979f2c652a234352a404f15d97b6c1218717d969354182c1d"}},
        {"--drawn",
         {"0524e41ec5ad5838a0fb8a609547eac916c53676a7e1a5e81563b69aea79d15f",
          "ab9662276c970bd829716e2a7c6edbbe2c9bede0e68e8565fd42988487bd9ecd",
          "88a6aee230572a60cf70fe5fd36b8370b5420f8c84ea5f97801ae8635fa371e5"}},
    };
    for (const auto& disc : discs) {
        SCOPED_TRACE(disc.option == nullptr ? "noisy" : disc.option);
        const std::filesystem::path folder = freshFolder(disc.option == nullptr ? "seed-1" : "seed-1-drawn");
        std::vector<std::string> arguments = {folder.string()};
        if (disc.option != nullptr) arguments.push_back(disc.option);
        const ProcessResult run = runProcess(MKDISC_BINARY, arguments, folder.string());
        ASSERT_EQ(run.status, 0) << run.err;
        for (int32_t f = 0; f < sourceFileCount; ++f) {
            const std::vector<uint8_t> bytes = readBytes(folder / "OLM" / sourceFileName(f));
            Sha256 hash;
            startSha256(hash);
            addSha256(hash, bytes.data(), bytes.size());
            uint8_t digest[sha256Bytes];
            finishSha256(hash, digest);
            std::string hex;
            for (const uint8_t byte : digest) hex += "0123456789abcdef"[byte >> 4], hex += "0123456789abcdef"[byte & 15];
            EXPECT_EQ(hex, disc.digests[f]) << sourceFileName(f);
        }
    }
}

// The census on a hand-built block of every kind of token: two literals,
// a run at distance 1, a reference at distance 2 longer than 2, one at
// distance 5 of 3 bytes, one reaching 4,000 bytes back into the unwritten
// ring, and a last reference that runs past the size; cut short, it is
// counted not at all.
TEST(TokenCensus, CountsEveryKindOfToken) {
    // Output counts 0, 1 (literals), 2 (run of 6), 8 (distance 2, 5 bytes),
    // 13 (distance 5, 3 bytes), 16 (distance 4,000, 18 bytes), 34 (distance
    // 1, 18 bytes, past the size of 40).
    const auto reference = [](int32_t k, int32_t distance, int32_t length) {
        const int32_t ring = (ringStart + k - distance) & (ringSize - 1);
        return std::vector<uint8_t>{static_cast<uint8_t>(ring), static_cast<uint8_t>((ring >> 4 & 0xF0) | (length - minReference))};
    };
    std::vector<uint8_t> block = {40, 0, 0, 0, 0x03, 'a', 'b'};
    for (const auto& r : {reference(2, 1, 6), reference(8, 2, 5), reference(13, 5, 3), reference(16, 4000, 18),
                          reference(34, 1, 18)})
        block.insert(block.end(), r.begin(), r.end());
    const int32_t length = static_cast<int32_t>(block.size());

    TokenCensus census{};
    ASSERT_EQ(countTokens(block.data(), 0, length, census), length);
    EXPECT_EQ(census.blocks, 1);
    EXPECT_EQ(census.literals, 2);
    EXPECT_EQ(census.references, 5);
    EXPECT_EQ(census.referencedBytes, 6 + 5 + 3 + 18 + 18);
    EXPECT_EQ(census.overlapping, 3) << "the two runs and distance 2 of 5 bytes";
    EXPECT_EQ(census.runs, 2);
    EXPECT_EQ(census.nearReferences, 2) << "distances 2 and 5";

    TokenCensus cut{};
    EXPECT_EQ(countTokens(block.data(), 0, length - 1, cut), -1);
    EXPECT_EQ(cut.blocks + cut.literals + cut.references, 0);
}

}  // namespace
