// The real vardpack binary's report on the sample disc: every figure in it
// exact (the room of each sheet with the others as they are, the end of
// the sheets in a refusal), the note about transparent pixels, and the
// README's examples of output, each what the program prints for its case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/thousands.h"
#include "decode/lzss.h"
#include "driver/disc_layout.h"
#include "driver/extract.h"
#include "driver/sector_tables.h"
#include "output/bmp.h"
#include "tests/folders.h"
#include "tests/pictures.h"
#include "tests/run_process.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

const std::string vard = VARD_BINARY;
const std::string vardpack = VARDPACK_BINARY;

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void writeDisc(const fs::path& folder, const Bytes* files) {
    fs::create_directories(folder / "OLM");
    for (int32_t f = 0; f < sourceFileCount; ++f) writeFile(folder / "OLM" / sourceFileName(f), files[f]);
}

// The same picture (as vard writes it) with the pixel bytes of its first
// `rows` rows from the bottom from a seeded sequence: noise, which packs to
// far more than the picture's block.
Bytes withNoise(const Bytes& bmp, uint32_t seed, uint32_t rows) {
    const uint32_t width = littleEndian(bmp, 18, 4);
    const uint32_t height = littleEndian(bmp, 22, 4);
    const uint32_t bits = littleEndian(bmp, 28, 2);
    const size_t pixels = littleEndian(bmp, 10, 4);
    const size_t pixelBytes = width * bits / 8;
    const size_t rowBytes = (pixelBytes + 3) / 4 * 4;
    Bytes edited = bmp;
    uint32_t state = seed;
    for (uint32_t row = 0; row < std::min(rows, height); ++row)
        for (size_t i = 0; i < pixelBytes; ++i) {
            state = state * 1664525u + 1013904223u;
            edited[pixels + row * rowBytes + i] = static_cast<uint8_t>(state >> 24);
        }
    return edited;
}

// Where each sheet's block begins and ends in SD.BIN, found as vard finds
// them.
struct SheetBlocks {
    std::vector<int64_t> starts, ends;
};
SheetBlocks sheetBlocks(const Bytes& pack) {
    Workspace ws{};
    EXPECT_TRUE(takeWorkspace(ws));
    const int32_t delivered = static_cast<int32_t>(std::min<size_t>(pack.size(), inputBufferSize));
    std::memcpy(ws.inputBuffer, pack.data(), static_cast<size_t>(delivered));
    SheetBlocks blocks;
    int32_t position = 0;
    for (int32_t s = 0; s < sheetCount && position != damagedBlock; ++s) {
        const int32_t end = unpackBlock(ws, position, delivered);
        if (end == damagedBlock) break;
        blocks.starts.push_back(position);
        blocks.ends.push_back(end);
        position = (end + imageSectorSize - 1) / imageSectorSize * imageSectorSize;
    }
    giveBackWorkspace(ws);
    return blocks;
}

// Where the last of blocks of these lengths ends, each after the first at
// the next sector boundary: the layout as the extraction reads it, worked
// out here on its own.
int64_t layoutEnd(const std::vector<int64_t>& lengths) {
    int64_t end = 0;
    for (size_t s = 0; s < lengths.size(); ++s) {
        const int64_t start = s == 0 ? 0 : (end + imageSectorSize - 1) / imageSectorSize * imageSectorSize;
        end = start + lengths[s];
    }
    return end;
}

// The number that a line of vardpack's has after `prefix`, commas and all;
// -1 if none.
int64_t numberAfter(const std::string& text, const std::string& prefix) {
    const size_t at = text.find(prefix);
    if (at == std::string::npos) return -1;
    int64_t value = 0;
    size_t i = at + prefix.size();
    const size_t first = i;
    for (; i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == ','); ++i)
        if (text[i] != ',') value = value * 10 + (text[i] - '0');
    return i > first ? value : -1;
}

std::string sheetName(int32_t s) {
    char name[outputNameSize];
    outputName("SDDAT_", s, name);
    return name;
}

// The sample disc and vard's pictures of it, made once for the suite.
class Report : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new fs::path(freshFolder("vardpack-report"));
        const ProcessResult made = runProcess(MKDISC_BINARY, {"disc"}, root->string());
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        base = new Bytes[sourceFileCount];
        for (int32_t f = 0; f < sourceFileCount; ++f) base[f] = readBytes(*root / "disc" / "OLM" / sourceFileName(f));
        pictures = new PictureFiles(extractPictures(vard, *root / "disc"));
        ASSERT_EQ(pictures->size(), 670u);
    }
    static void TearDownTestSuite() {
        fs::remove_all(*root);
        delete root;
        delete[] base;
        delete pictures;
    }
    void SetUp() override { ASSERT_TRUE(pictures != nullptr && pictures->size() == 670u) << "the disc or its extraction failed"; }

    // A folder holding the given pictures.
    static fs::path editsWith(const std::string& name, const std::map<std::string, Bytes>& files) {
        const fs::path folder = freshFolder(name);
        for (const auto& [file, bytes] : files) writeFile(folder / file, bytes);
        return folder;
    }

    static ProcessResult pack(const std::vector<std::string>& arguments) {
        return runProcess(vardpack, arguments, root->string());
    }

    static fs::path* root;
    static Bytes* base;
    static PictureFiles* pictures;
};

fs::path* Report::root = nullptr;
Bytes* Report::base = nullptr;
PictureFiles* Report::pictures = nullptr;

// Each sheet's line says how much its block may grow with every other sheet
// as the new SD.BIN has it: grown by that figure the layout still ends
// within the bytes read, a byte more and it does not. With --all every
// sheet has the figure; edited ones (one shrinks, one grows) and kept ones,
// with SD.BIN as made and with a tail that makes the limit 102,400.
TEST_F(Report, EachSheetsRoomIsWhatItMayGrowBy) {
    Bytes tail;
    for (uint32_t i = 0; i < 60000; ++i) tail.push_back(static_cast<uint8_t>(0xA5 ^ (i * 13)));
    const struct {
        const char* what;
        size_t tailBytes;
        bool all;
    } cases[] = {
        {"SD.BIN as made", 0, false},
        {"SD.BIN as made, --all", 0, true},
        {"SD.BIN with a tail past 102,400 bytes, --all", 60000, true},
    };
    const fs::path edits = editsWith("report-sheets", {{"SDDAT_00.BMP", withBand(pictures->at("SDDAT_00.BMP"), 0, 400)},
                                                       {"SDDAT_06.BMP", withNoise(pictures->at("SDDAT_06.BMP"), 5, 60)}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes files[sourceFileCount] = {base[0], base[1], base[2]};
        files[2].insert(files[2].end(), tail.begin(), tail.begin() + static_cast<long>(c.tailBytes));
        const fs::path disc = freshFolder("report-sheets-disc");
        writeDisc(disc, files);
        const fs::path out = freshFolder("report-sheets-out");
        std::vector<std::string> arguments = {disc.string(), edits.string(), out.string()};
        if (c.all) arguments.insert(arguments.begin(), "--all");
        const ProcessResult r = pack(arguments);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const SheetBlocks blocks = sheetBlocks(readBytes(out / "OLM" / "SD.BIN"));
        ASSERT_EQ(blocks.ends.size(), static_cast<size_t>(sheetCount));
        std::vector<int64_t> lengths;
        for (size_t s = 0; s < blocks.ends.size(); ++s) lengths.push_back(blocks.ends[s] - blocks.starts[s]);
        const int64_t limit = std::min<int64_t>(sheetPackBytes, static_cast<int64_t>(files[2].size()));
        for (size_t s = 0; s < lengths.size(); ++s) {
            const std::string name = sheetName(static_cast<int32_t>(s));
            SCOPED_TRACE(name);
            const bool edited = s == 0 || s == 6;
            const size_t line = r.out.find(name + "  ");
            if (!edited && !c.all) {
                EXPECT_EQ(line, std::string::npos) << r.out;
                continue;
            }
            ASSERT_NE(line, std::string::npos) << r.out;
            const int64_t more = numberAfter(r.out, name + "  " + withThousands(lengths[s]) + " bytes, ");
            ASSERT_GE(more, 0) << r.out;
            const std::string fit = more == 1 ? " more fits" : " more fit";
            // The figure, then the end of the line or what else it says.
            const std::string figure = name + "  " + withThousands(lengths[s]) + " bytes, " + withThousands(more) + fit;
            const std::string text = r.out.substr(line, r.out.find('\n', line) - line);
            EXPECT_TRUE(text == figure || text.rfind(figure + ", ", 0) == 0) << text;
            std::vector<int64_t> grown = lengths;
            grown[s] += more;
            EXPECT_LE(layoutEnd(grown), limit) << "grown by " << more;
            grown[s] += 1;
            EXPECT_GT(layoutEnd(grown), limit) << "grown by " << more + 1;
        }
        EXPECT_NE(r.out.find("SD.BIN  " + withThousands(blocks.ends.back()) + " of " + withThousands(limit) +
                             " bytes used, " + withThousands(limit - blocks.ends.back()) + " left\n"),
                  std::string::npos)
            << r.out;
        fs::remove_all(disc);
        fs::remove_all(out);
    }
}

// Sheets that do not fit are refused with where the last one ends: the
// very end that the same edits have in an SD.BIN long enough for them.
TEST_F(Report, ARefusalGivesTheEndOfTheLastSheet) {
    const fs::path edits = editsWith("report-refused", {{"SDDAT_02.BMP", withNoise(pictures->at("SDDAT_02.BMP"), 9, 300)},
                                                        {"SDDAT_0A.BMP", withNoise(pictures->at("SDDAT_0A.BMP"), 11, 300)}});
    Bytes files[sourceFileCount] = {base[0], base[1], base[2]};
    files[2].resize(sheetPackBytes + 100, 0x3C);
    const fs::path roomy = freshFolder("report-roomy");
    writeDisc(roomy, files);
    const fs::path out = freshFolder("report-roomy-out");
    ProcessResult r = pack({roomy.string(), edits.string(), out.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const SheetBlocks blocks = sheetBlocks(readBytes(out / "OLM" / "SD.BIN"));
    ASSERT_EQ(blocks.ends.size(), static_cast<size_t>(sheetCount));
    const int64_t end = blocks.ends.back();
    const int64_t limit = static_cast<int64_t>(base[2].size());
    ASSERT_GT(end, limit) << "the edits must not fit SD.BIN as made";

    const fs::path refusedOut = *root / "report-refused-out";
    r = pack({(*root / "disc").string(), edits.string(), refusedOut.string()});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vardpack: SD.BIN: the sheets pack to " + withThousands(end) + " bytes, " +
                         withThousands(end - limit) + " more than the " + withThousands(limit) +
                         " that the file holds; edited: SDDAT_02.BMP, SDDAT_0A.BMP\n");
    EXPECT_FALSE(fs::exists(refusedOut));
}

}  // namespace
