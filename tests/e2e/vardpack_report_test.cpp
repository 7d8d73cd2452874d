// The real vardpack binary's report on the sample disc: every figure in it
// exact (the room of each sheet with the others as they are, the end of
// the sheets in a refusal), the note about transparent pixels, the examples
// of output of docs/vardpack.md and docs/vard.md, each what the program
// prints for its case, and the README's walks followed with the real
// programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/thousands.h"
#include "decode/lzss.h"
#include "driver/disc_layout.h"
#include "driver/extract.h"
#include "driver/sector_tables.h"
#include "output/bmp.h"
#include "tests/support/binaries.h"
#include "tests/support/folders.h"
#include "tests/support/pictures.h"
#include "tests/support/run_process.h"
#include "tests/support/sample_disc_copy.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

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

// A picture as vard writes it (8 bits a pixel, bottom-up) as direct colour
// with an alpha field in a 108-byte header: 32 bits A8R8G8B8, or 16 bits
// A1R5G5B5 (the disc's colours are 15-bit, so both keep them exactly). The
// first `count` pixels of the file (from the bottom row) get alpha `alpha`,
// the rest the field's maximum.
Bytes withAlpha(const Bytes& bmp, int32_t bits, int32_t count, uint32_t alpha) {
    const int32_t width = static_cast<int32_t>(littleEndian(bmp, 18, 4));
    const int32_t height = static_cast<int32_t>(littleEndian(bmp, 22, 4));
    const size_t pixels = littleEndian(bmp, 10, 4);
    const size_t sourceRowBytes = (static_cast<size_t>(width) + 3) / 4 * 4;
    const size_t rowBytes = (static_cast<size_t>(width) * static_cast<size_t>(bits) / 8 + 3) / 4 * 4;
    Bytes b(14 + 108, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, static_cast<uint32_t>(b.size() + rowBytes * static_cast<size_t>(height)));
    put32(b, 10, static_cast<uint32_t>(b.size()));
    put32(b, 14, 108);
    put32(b, 18, static_cast<uint32_t>(width));
    put32(b, 22, static_cast<uint32_t>(height));
    put16(b, 26, 1);
    put16(b, 28, static_cast<uint32_t>(bits));
    put32(b, 30, 3);  // BI_BITFIELDS
    put32(b, 34, static_cast<uint32_t>(rowBytes * static_cast<size_t>(height)));
    const uint32_t masks[4] = {bits == 32 ? 0x00FF0000u : 0x7C00u, bits == 32 ? 0x0000FF00u : 0x03E0u,
                               bits == 32 ? 0x000000FFu : 0x001Fu, bits == 32 ? 0xFF000000u : 0x8000u};
    for (size_t m = 0; m < 4; ++m) put32(b, 54 + 4 * m, masks[m]);
    const uint32_t opaque = bits == 32 ? 0xFF : 1;
    int32_t written = 0;
    for (int32_t y = 0; y < height; ++y) {
        Bytes row(rowBytes, 0);
        for (int32_t x = 0; x < width; ++x) {
            const size_t index = bmp[pixels + static_cast<size_t>(y) * sourceRowBytes + static_cast<size_t>(x)];
            const uint32_t blue = bmp[54 + 4 * index], green = bmp[54 + 4 * index + 1], red = bmp[54 + 4 * index + 2];
            const uint32_t a = written++ < count ? alpha : opaque;
            if (bits == 32)
                put32(row, 4 * static_cast<size_t>(x), a << 24 | red << 16 | green << 8 | blue);
            else
                put16(row, 2 * static_cast<size_t>(x), a << 15 | (red >> 3) << 10 | (green >> 3) << 5 | blue >> 3);
        }
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

// Every pixel's colour (0xRRGGBB) of a 256-colour picture as vard writes it.
std::vector<uint32_t> pixelColours(const Bytes& bmp) {
    const size_t width = littleEndian(bmp, 18, 4), height = littleEndian(bmp, 22, 4);
    const size_t pixels = littleEndian(bmp, 10, 4), rowBytes = (width + 3) / 4 * 4;
    std::vector<uint32_t> colours;
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            const size_t index = bmp[pixels + y * rowBytes + x];
            colours.push_back(littleEndian(bmp, 54 + 4 * index, 4) & 0xFFFFFFu);
        }
    return colours;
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
        const ProcessResult made = copySampleDisc(*root / "disc");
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

// Pixels that are not opaque (alpha below its field's maximum, fully
// transparent or in part) are read by their colour, and the report says
// how many there were in a note after the entry's line, or in its place
// where the picture is otherwise as it was; a file whose alpha is all
// opaque gets no note.
TEST_F(Report, TransparentPixelsAreTakenByTheirColourWithANote) {
    const std::string note = " (the disc's pictures have no transparency)\n";
    const Bytes& picture = pictures->at("EVEGR_1A.BMP");
    // The same picture with a band of index 1 in rows 10 to 20 from the
    // bottom: an edit in a colour of its palette.
    const Bytes banded = withBand(picture, 10, 20);
    const struct {
        const char* what;
        Bytes file;
        bool edited;
        std::string note;  // the line after the entry's, or empty
    } cases[] = {
        {"5,999 pixels of alpha 0, 32 bits", withAlpha(picture, 32, 5999, 0), false,
         "EVEGR_1A.BMP: 5,999 transparent pixels taken by their colour" + note},
        {"one pixel of alpha 254, 32 bits", withAlpha(picture, 32, 1, 254), false,
         "EVEGR_1A.BMP: 1 transparent pixel taken by its colour" + note},
        {"every pixel opaque, 32 bits", withAlpha(picture, 32, 0, 0), false, ""},
        {"a 1-bit alpha field, 320 pixels of 0", withAlpha(picture, 16, 320, 0), false,
         "EVEGR_1A.BMP: 320 transparent pixels taken by their colour" + note},
        {"an edited picture with 7 pixels of alpha 0", withAlpha(banded, 32, 7, 0), true,
         "EVEGR_1A.BMP: 7 transparent pixels taken by their colour" + note},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path edits = editsWith("report-alpha", {{"EVEGR_1A.BMP", c.file}});
        const fs::path out = freshFolder("report-alpha-out");
        const ProcessResult r = pack({(*root / "disc").string(), edits.string(), out.string()});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        std::string expected;
        if (c.edited) {
            const int64_t packed = numberAfter(r.out, "EVEGR_1A.BMP  ");
            ASSERT_GT(packed, 0) << r.out;
            expected = "EVEGR_1A.BMP  " + withThousands(packed) + " of 34,816 bytes (17 sectors), " +
                       withThousands(34816 - packed) + " left\n";
        }
        expected += c.note + (c.edited ? "1 picture changed, 669 kept\n" : "0 pictures changed, 670 kept\n") +
                    "written: " + out.string() + "/OLM\n";
        EXPECT_EQ(r.out, expected);
        const PictureFiles again = extractPictures(vard, out);
        ASSERT_EQ(again.size(), 670u);
        // The same colours: a true-colour file names no index, and a colour
        // that the palette has twice may come back as the other one.
        EXPECT_TRUE(pixelColours(again.at("EVEGR_1A.BMP")) == pixelColours(c.edited ? banded : picture))
            << "the pixels by their colour";
        fs::remove_all(edits);
        fs::remove_all(out);
    }
}

// The text of each fenced block of the Markdown file `path`, without the
// indent of its fence (a block inside a list item is indented).
std::vector<std::string> fencedBlocks(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::vector<std::string> blocks;
    std::string line, block, indent;
    bool inside = false;
    while (std::getline(in, line)) {
        const size_t text = line.find_first_not_of(' ');
        const bool fence = text != std::string::npos && line.compare(text, 3, "```") == 0;
        if (fence && !inside) {
            inside = true;
            indent = line.substr(0, text);
            block.clear();
        } else if (fence) {
            inside = false;
            blocks.push_back(block);
        } else if (inside) {
            block += (line.compare(0, indent.size(), indent) == 0 ? line.substr(indent.size()) : line) + "\n";
        }
    }
    return blocks;
}

// True if a line of one of `blocks` is `command`, alone or followed by a
// comment (spaces and "#").
bool hasCommand(const std::vector<std::string>& blocks, const std::string& command) {
    for (const std::string& block : blocks)
        for (size_t at = block.find(command); at != std::string::npos; at = block.find(command, at + 1)) {
            const size_t end = at + command.size();
            const bool starts = at == 0 || block[at - 1] == '\n';
            const size_t next = block.find_first_not_of(' ', end);
            if (starts && (block[end] == '\n' || (next != std::string::npos && block[next] == '#' && next > end)))
                return true;
        }
    return false;
}

// The CRC-32 of a file, as the report writes it (eight upper-case digits).
std::string crcText(const fs::path& file) {
    const Bytes bytes = readBytes(file);
    char text[9];
    std::snprintf(text, sizeof text, "%08X", crc32Of(0, bytes.data(), bytes.size()));
    return text;
}

void copyDisc(const fs::path& from, const fs::path& to) {
    fs::create_directories(to / "OLM");
    for (int32_t f = 0; f < sourceFileCount; ++f)
        fs::copy_file(from / "OLM" / sourceFileName(f), to / "OLM" / sourceFileName(f));
}

// `text` with every `from` replaced by `to`, as the README shows paths.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Each case of docs/vardpack.md's examples of vardpack's output, made on
// the sample disc in a folder of its own with the names that the page uses
// (disc, pictures, new-disc, disc.iso, disc.cue), and its output looked for
// there: as a whole block, or for a console transcript as its lines inside
// one. The blocks of commands, of the files that a killed run leaves, and
// any other that no case here makes, are not compared. The CRC-32 of an
// image made here changes with the time that xorriso made it: the page
// shows CD4EEEE6 for it, where the report must give the file's own.
TEST_F(Report, ThePagesExamplesAreWhatTheProgramPrints) {
    const std::vector<std::string> blocks = fencedBlocks(VARDPACK_PAGE_FILE);
    ASSERT_FALSE(blocks.empty());
    const fs::path madeDisc = *root / "disc";
    // The sample disc's blocks fill their sectors; a disc that vardpack
    // wrote with EVEGR_Z6, the last entry of EVEGRAPH.BIN, edited to a
    // picture mostly of one colour leaves most of that entry's sectors
    // free. That disc's EVEGRAPH.BIN is cut 54 bytes after the block.
    const Bytes& z6 = pictures->at("EVEGR_Z6.BMP");
    const fs::path cutDisc = *root / "cut";
    const ProcessResult first = pack({madeDisc.string(), editsWith("report-z6", {{"EVEGR_Z6.BMP", withBand(z6, 10, 213)}}).string(),
                                      cutDisc.string()});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const int64_t z6Block = numberAfter(first.out, "EVEGR_Z6.BMP  ");
    ASSERT_GT(z6Block, 0) << first.out;
    int64_t lastOffset = 0;
    for (int32_t i = 0; i + 1 < evegraphEntryCount; ++i) lastOffset += evegraphSectorCounts[i] * imageSectorSize;
    fs::resize_file(cutDisc / "OLM" / "EVEGRAPH.BIN", static_cast<uintmax_t>(lastOffset + z6Block + 54));

    enum Setup { sampleDisc, cutEvegraph, hugeSheets, imageCutShort, cueImage, isoImage };
    const struct {
        const char* what;
        Setup setup;
        std::map<std::string, Bytes> pictures;
        std::vector<std::string> arguments;  // in the case's folder
        int status;
        bool toStderr;     // the example is standard error (standard output empty)
        bool transcript;   // the example's lines are inside a console transcript
        // Paths as the README shows them: each text (@ the case's folder)
        // and what stands for it.
        std::vector<std::pair<std::string, std::string>> shown;
    } cases[] = {
        {"a picture that does not fit its sectors", sampleDisc,
         {{"EVEGR_05.BMP", withNoise(pictures->at("EVEGR_05.BMP"), 1, 224)}},
         {"disc", "pictures", "new-disc"}, 1, true, false, {}},
        {"an edited sheet", sampleDisc, {{"SDDAT_00.BMP", withBand(pictures->at("SDDAT_00.BMP"), 0, 400)}},
         {"disc", "pictures", "new-disc"}, 0, false, false, {}},
        {"sheets that do not fit", sampleDisc,
         {{"SDDAT_02.BMP", withNoise(pictures->at("SDDAT_02.BMP"), 9, 300)},
          {"SDDAT_0A.BMP", withNoise(pictures->at("SDDAT_0A.BMP"), 11, 300)}},
         {"disc", "pictures", "new-disc"}, 1, true, false, {}},
        {"an archive cut inside its last entry, an edit that fits", cutEvegraph,
         {{"EVEGR_Z6.BMP", withBand(z6, 0, 223)}}, {"disc", "pictures", "new-disc"}, 0, false, false, {}},
        {"an archive cut inside its last entry, an edit that does not fit", cutEvegraph,
         {{"EVEGR_Z6.BMP", withNoise(z6, 7, 224)}}, {"disc", "pictures", "new-disc"}, 1, true, false, {}},
        {"transparent pixels", sampleDisc, {{"EVEGR_1A.BMP", withAlpha(pictures->at("EVEGR_1A.BMP"), 32, 5999, 0)}},
         {"disc", "pictures", "new-disc"}, 0, false, false, {}},
        {"SD.BIN too large", hugeSheets, {}, {"disc", "pictures", "new-disc"}, 1, true, false, {}},
        {"an image that holds less than its directory says", imageCutShort, {}, {"disc.iso", "pictures", "new-disc"}, 1,
         true, false, {}},
        {"the round trip through a cue sheet", cueImage, {{"EVEGR_1A.BMP", withBand(pictures->at("EVEGR_1A.BMP"), 10, 20)}},
         {"@/disc.cue", "pictures", "--image", "@/new.cue"}, 0, false, false, {{"@/", "/home/you/"}}},
        {"the round trip on Windows", sampleDisc, {{"EVEGR_1A.BMP", withBand(pictures->at("EVEGR_1A.BMP"), 10, 20)}},
         {"disc", "pictures", "new-disc"}, 0, false, true, {{"new-disc/OLM", "D:\\new-disc\\OLM"}}},
        {"the round trip through an ISO image on Windows", isoImage,
         {{"EVEGR_1A.BMP", withBand(pictures->at("EVEGR_1A.BMP"), 10, 20)}},
         {"@/disc.iso", "pictures", "--image", "@/new.iso"}, 0, false, true, {{"@/", "D:\\discs\\"}}},
        {"an ISO image patched in place on Windows", isoImage,
         {{"EVEGR_1A.BMP", withBand(pictures->at("EVEGR_1A.BMP"), 10, 20)}}, {"@/disc.iso", "pictures", "--in-place"}, 0,
         false, true, {{"@/", "D:\\discs\\"}}},
        {"a VCDIFF patch of a cue sheet's image", cueImage,
         {{"EVEGR_1A.BMP", withBand(pictures->at("EVEGR_1A.BMP"), 10, 20)}},
         {"@/disc.cue", "pictures", "--patch", "@/mod.xdelta"}, 0, false, false, {{"@/", "/home/you/"}}},
        {"a PPF patch with its description on Windows", cueImage,
         {{"EVEGR_1A.BMP", withBand(pictures->at("EVEGR_1A.BMP"), 10, 20)}},
         {"@/disc.cue", "pictures", "--patch", "@/mod.ppf", "--description", "Pictures in English 1.0"}, 0, false, true,
         {{"@/", "D:\\discs\\"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = freshFolder("report-readme");
        fs::create_directories(folder / "pictures");
        for (const auto& [name, bytes] : c.pictures) writeFile(folder / "pictures" / name, bytes);
        copyDisc(c.setup == cutEvegraph ? cutDisc : madeDisc, folder / "disc");
        if (c.setup == hugeSheets) fs::resize_file(folder / "disc" / "OLM" / "SD.BIN", 16 * 1024 * 1024 + 1);
        if (c.setup == imageCutShort || c.setup == cueImage || c.setup == isoImage) {
            runTool("xorriso", {"-as", "mkisofs", "-quiet", "-V", "VARD", "-iso-level", "1", "--norock", "-o", "disc.iso", "disc"},
                    folder);
            ASSERT_FALSE(HasFatalFailure());
        }
        if (c.setup == imageCutShort) fs::resize_file(folder / "disc.iso", 20000768);
        if (c.setup == cueImage) {
            runTool("python3", {RAW_IMAGE_SCRIPT, "disc.iso", "disc.bin", "mode1-2352", "--ecc", "--cue", "disc.cue"}, folder);
            ASSERT_FALSE(HasFatalFailure());
        }
        std::vector<std::string> arguments;
        for (const std::string& argument : c.arguments) arguments.push_back(replaced(argument, "@", folder.string()));
        const ProcessResult r = runProcess(vardpack, arguments, folder.string());
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(c.toStderr ? r.out : r.err, "");
        std::string example = c.toStderr ? r.err : r.out;
        if (c.setup == cueImage) example = replaced(example, "CRC-32 " + crcText(folder / "disc.bin"), "CRC-32 CD4EEEE6");
        for (const auto& [path, standIn] : c.shown) example = replaced(example, replaced(path, "@", folder.string()), standIn);
        bool found = false;
        for (const std::string& block : blocks)
            found = found || (c.transcript ? block.find("\n" + example) != std::string::npos : block == example);
        EXPECT_TRUE(found) << "docs/vardpack.md has no example that is this output:\n" << example;
        fs::remove_all(folder);
    }
    // The forms of the command line: the usage lines without "usage: ".
    const ProcessResult help = pack({"--help"});
    ASSERT_EQ(help.status, 0);
    std::string forms;
    for (size_t at = 0; at < help.out.size();) {
        const size_t end = help.out.find('\n', at);
        const std::string line = help.out.substr(at, end - at);
        if (line.rfind("usage: ", 0) != 0 && line.rfind("       vardpack", 0) != 0) break;
        forms += line.substr(7) + "\n";
        at = end + 1;
    }
    EXPECT_NE(std::find(blocks.begin(), blocks.end(), forms), blocks.end()) << "docs/vardpack.md has not the usage:\n" << forms;
}

// The list of docs/vard.md: each line of its example is a line of what vard
// --list prints for the sample disc (the header and some entries').
TEST_F(Report, TheListOfVardsPageIsWhatVardPrints) {
    const ProcessResult r = runProcess(vard, {"--list", "--disc", (*root / "disc").string()}, root->string());
    ASSERT_EQ(r.status, 0) << r.out;
    size_t examples = 0;
    for (const std::string& block : fencedBlocks(VARD_PAGE_FILE)) {
        if (block.rfind("name\tarchive\t", 0) != 0) continue;
        ++examples;
        EXPECT_EQ(r.out.rfind(block.substr(0, block.find('\n') + 1), 0), 0u) << "the header line";
        for (size_t at = 0; at < block.size();) {
            const size_t end = block.find('\n', at) + 1;
            const std::string line = block.substr(at, end - at);
            EXPECT_NE(r.out.find(line), std::string::npos) << "vard --list prints no line\n" << line;
            at = end;
        }
    }
    EXPECT_EQ(examples, 1u) << "docs/vard.md has one example of --list";
}

// The README's three walks, each command as the README has it run by the
// shell with the real programs on PATH and the walk's folder as the home
// folder (~), on a cue sheet and raw image of the sample disc: the pictures
// (vard --png --disc ... --out), the edit put back into a copy of the image
// and read back, the patch, and the players' side of it: xdelta3 on the
// data file that the sheet names and vardpatch on it (and its refusal of
// the patched image), and docs/vardpack.md's steps for a CHD
// (chdman extractcd, the patch, chdman createcd), each giving the copy's
// data file and the edit. The reports are compared with the README's
// blocks as the examples of the pages are.
TEST_F(Report, TheReadmesWalksDoWhatTheySay) {
    const std::vector<std::string> readme = fencedBlocks(README_FILE);
    const std::vector<std::string> page = fencedBlocks(VARDPACK_PAGE_FILE);
    const fs::path home = freshFolder("report-walks");
    copyDisc(*root / "disc", home / "disc");
    runTool("xorriso", {"-as", "mkisofs", "-quiet", "-V", "VARD", "-iso-level", "1", "--norock", "-o", "disc.iso", "disc"},
            home);
    ASSERT_FALSE(HasFatalFailure());
    runTool("python3", {RAW_IMAGE_SCRIPT, "disc.iso", "disc.bin", "mode1-2352", "--ecc", "--cue", "disc.cue"}, home);
    ASSERT_FALSE(HasFatalFailure());
    const std::string path = fs::path(vard).parent_path().string() + ":" + fs::path(vardpack).parent_path().string() +
                             ":" + fs::path(vardpatch).parent_path().string() +
                             ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    // A command of the README (or of `blocks`), run in `folder` by the shell.
    const auto walk = [&](const std::string& command, const std::vector<std::string>& blocks = {},
                          const fs::path& folder = {}) {
        EXPECT_TRUE(hasCommand(blocks.empty() ? readme : blocks, command)) << "no such command in the walk: " << command;
        return runProcess("/bin/sh", {"-c", command}, (folder.empty() ? home : folder).string(),
                          {{"HOME", home.string()}, {"PATH", path}});
    };
    const auto shown = [&](std::string out) {
        out = replaced(out, "CRC-32 " + crcText(home / "disc.bin"), "CRC-32 CD4EEEE6");
        return replaced(out, home.string() + "/", "/home/you/");
    };
    const auto inReadme = [&](const std::string& out) {
        return std::find(readme.begin(), readme.end(), shown(out)) != readme.end();
    };

    // The pictures: the count-down, and the 670 PNG files that vard --png
    // writes for the same disc read from its folder into the current one.
    ProcessResult r = walk("vard --png --disc ~/disc.cue --out pictures");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("566\r565\r", 0), 0u);
    EXPECT_NE(r.out.find("  0\r 89\r 88\r"), std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - 8), "  1\r  0\r");
    const fs::path direct = freshFolder("report-walks-direct");
    ASSERT_EQ(runProcess(vard, {"--png", "q"}, direct.string(), {{"VARD_DRIVE_Q", (home / "disc").string()}}).status, 0);
    const PictureFiles written = readFolder(home / "pictures");
    EXPECT_EQ(written.size(), 670u);
    EXPECT_TRUE(written == readFolder(direct)) << "the walk's pictures are not vard --png's of the disc";

    // The edit, as a PNG: the band of the pages' examples, in the PNG file
    // that vard --png writes of a disc that has it.
    const fs::path banded = freshFolder("report-walks-banded");
    fs::create_directories(banded / "edits");
    writeFile(banded / "edits" / "EVEGR_1A.BMP", withBand(pictures->at("EVEGR_1A.BMP"), 10, 20));
    r = runProcess(vardpack, {(home / "disc").string(), "edits", "disc"}, banded.string());
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(runProcess(vard, {"--png", "--disc", "disc", "--out", "png", "--only", "EVEGR_1A"}, banded.string()).status, 0);
    const Bytes edit = readBytes(banded / "png" / "EVEGR_1A.PNG");
    ASSERT_NE(edit, written.at("EVEGR_1A.PNG"));
    writeFile(home / "pictures" / "EVEGR_1A.PNG", edit);

    // Put back into a copy of the image, and read back from it.
    r = walk("vardpack ~/disc.cue pictures --image ~/new.cue");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(inReadme(r.out)) << "the README has no block that is this output:\n" << shown(r.out);
    r = walk("vard --png --disc ~/new.cue --out check --only EVEGR_1A");
    EXPECT_EQ(r.status, 0) << r.out;
    const PictureFiles check = readFolder(home / "check");
    EXPECT_EQ(check.size(), 1u);
    EXPECT_TRUE(check.count("EVEGR_1A.PNG") && check.at("EVEGR_1A.PNG") == edit) << "the edit read back";

    // The patch, and the players': on the data file that the sheet names,
    // and on a CHD of the disc through the steps of the page.
    r = walk("vardpack ~/disc.cue pictures --patch ~/mod.xdelta");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(inReadme(r.out)) << "the README has no block that is this output:\n" << shown(r.out);
    r = walk("xdelta3 -d -s disc.bin mod.xdelta disc-mod.bin");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const Bytes copy = readBytes(home / "new.bin");
    EXPECT_TRUE(readBytes(home / "disc-mod.bin") == copy) << "the patched file is not the copy's data file";
    // vardpatch, the same, and the patched image refused.
    fs::remove(home / "disc-mod.bin");
    r = walk("vardpatch mod.xdelta disc.bin disc-mod.bin");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(inReadme(r.out)) << "the README has no block that is this output:\n" << shown(r.out);
    EXPECT_TRUE(readBytes(home / "disc-mod.bin") == copy) << "vardpatch's file is not the copy's data file";
    r = runProcess(vardpatch, {"mod.xdelta", "new.bin", "again.bin"}, home.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(inReadme(r.err)) << "the README has no block that is this output:\n" << r.err;
    EXPECT_FALSE(fs::exists(home / "again.bin"));

    const fs::path player = home / "player";
    fs::create_directories(player);
    runTool("chdman", {"createcd", "-i", (home / "disc.cue").string(), "-o", (player / "disc.chd").string()}, home);
    ASSERT_FALSE(HasFatalFailure());
    fs::copy_file(home / "mod.xdelta", player / "mod.xdelta");
    for (const std::string command :
         {"chdman extractcd -i disc.chd -o disc.cue -ob disc.bin", "xdelta3 -d -s disc.bin mod.xdelta disc-mod.bin",
          "sed 's/disc\\.bin/disc-mod.bin/' disc.cue >disc-mod.cue", "chdman createcd -i disc-mod.cue -o disc-mod.chd"}) {
        r = walk(command, page, player);
        ASSERT_EQ(r.status, 0) << command << "\n" << r.out << r.err;
    }
    EXPECT_TRUE(readBytes(player / "disc-mod.bin") == copy) << "the CHD's patched data file is not the copy's";
    r = runProcess(vard, {"--png", "--disc", "disc-mod.chd", "--out", "check", "--only", "EVEGR_1A"}, player.string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(readBytes(player / "check" / "EVEGR_1A.PNG") == edit) << "the edit read from the player's new CHD";
    fs::remove_all(home);
    fs::remove_all(direct);
    fs::remove_all(banded);
}

}  // namespace
