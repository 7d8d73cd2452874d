// The real vardpack binary on pictures as other editors save them: 16-bit
// files by ImageMagick and by a writer here that rounds as a well-known
// editor does, palettes rebuilt by GraphicsMagick and netpbm. A picture
// saved unchanged must not count as edited; in an edit every pixel left
// alone keeps its palette index, and new colours take only palette entries
// that the disc's picture does not use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/thousands.h"
#include "decode/lzss.h"
#include "driver/disc_layout.h"
#include "driver/sector_tables.h"
#include "driver/source.h"
#include "driver/workspace.h"
#include "tests/support/binaries.h"
#include "tests/support/folders.h"
#include "tests/support/pictures.h"
#include "tests/support/run_process.h"
#include "tests/support/sample_disc_copy.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

const std::string convert = "/usr/bin/convert";
const std::string graphicsMagick = "/usr/bin/gm";
const std::string ppmToBmp = "/usr/bin/ppmtobmp";
const std::string pictureTool = PICTURE_TOOL;
// Debian's own Python, which has Pillow (python3-pil).
const std::string python = "/usr/bin/python3";

using Picture = VardBmp;

// The picture's colours, one 0xRRGGBB a pixel, top row first.
std::vector<uint32_t> colours(const Picture& p) {
    std::vector<uint32_t> out;
    for (const uint8_t index : p.indices) out.push_back(p.table[index]);
    return out;
}

// A binary PPM of width x height colours: what each editor is given.
Bytes ppm(int32_t width, int32_t height, const std::vector<uint32_t>& rgb) {
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    Bytes b(header.begin(), header.end());
    for (const uint32_t c : rgb) b.insert(b.end(), {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)});
    return b;
}

// A 16-bit BMP with a 124-byte header and bit fields, bottom-up, each 8-bit
// component narrowed by rounding, round(v x (2^n - 1) / 255), as one
// well-known editor exports; alpha (one bit) set where it has a mask.
Bytes rounding16(int32_t width, int32_t height, const std::vector<uint32_t>& rgb, const int32_t (&bits)[4]) {
    constexpr size_t headers = 14 + 124;
    const size_t rowBytes = (static_cast<size_t>(width) * 2 + 3) / 4 * 4;
    Bytes b(headers, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, static_cast<uint32_t>(headers + rowBytes * static_cast<size_t>(height)));
    put32(b, 10, headers);
    put32(b, 14, 124);
    put32(b, 18, static_cast<uint32_t>(width));
    put32(b, 22, static_cast<uint32_t>(height));
    put16(b, 26, 1);
    put16(b, 28, 16);
    put32(b, 30, 3);  // BI_BITFIELDS
    put32(b, 34, static_cast<uint32_t>(rowBytes * static_cast<size_t>(height)));
    // Masks red, green, blue, alpha: blue lowest.
    int32_t shift[4] = {bits[1] + bits[2], bits[2], 0, bits[0] + bits[1] + bits[2]};
    for (int32_t c = 0; c < 4; ++c) put32(b, 54 + 4 * static_cast<size_t>(c), ((1u << bits[c]) - 1) << shift[c]);
    put32(b, 70, 0x73524742);  // LCS_sRGB
    for (int32_t y = height - 1; y >= 0; --y) {
        Bytes row(rowBytes, 0);
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t c = rgb[static_cast<size_t>(y * width + x)];
            uint32_t pixel = 0;
            for (int32_t ch = 0; ch < 3; ++ch) {
                const uint32_t v = c >> (16 - 8 * ch) & 0xFF;
                const uint32_t top = (1u << bits[ch]) - 1;
                pixel |= (2 * v * top + 255) / 510 << shift[ch];
            }
            if (bits[3] > 0) pixel |= ((1u << bits[3]) - 1) << shift[3];
            put16(row, 2 * static_cast<size_t>(x), pixel);
        }
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

// An editor: the path of its program, and how it turns a PPM into a BMP
// (false with its output on failure).
struct Editor {
    std::string name;
    std::string program;  // empty: written here
    bool indexed;         // keeps the picture indexed, so new colours may be added
    bool sheetsOnly;
    std::function<std::vector<std::string>(const std::string& in, const std::string& out)> arguments;
    int32_t fields[4];  // the written here writer's field widths
};

const std::vector<Editor>& editors() {
    static const std::vector<Editor> list = {
        {"ImageMagick RGB565", convert, false, false,
         [](const std::string& in, const std::string& out) {
             return std::vector<std::string>{in, "-type", "TrueColor", "-define", "bmp:subtype=RGB565", out};
         },
         {}},
        {"ImageMagick RGB555", convert, false, false,
         [](const std::string& in, const std::string& out) {
             return std::vector<std::string>{in, "-type", "TrueColor", "-define", "bmp:subtype=RGB555", out};
         },
         {}},
        {"rounding RGB565", "", false, false, nullptr, {5, 6, 5, 0}},
        {"rounding RGB555", "", false, false, nullptr, {5, 5, 5, 0}},
        {"rounding RGBA5551", "", false, false, nullptr, {5, 5, 5, 1}},
        {"GraphicsMagick BMP3", graphicsMagick, true, false,
         [](const std::string& in, const std::string& out) {
             return std::vector<std::string>{"convert", in, "-type", "Palette", "BMP3:" + out};
         },
         {}},
        {"GraphicsMagick BMP2", graphicsMagick, true, false,
         [](const std::string& in, const std::string& out) {
             return std::vector<std::string>{"convert", in, "-type", "Palette", "BMP2:" + out};
         },
         {}},
        {"netpbm", ppmToBmp, true, false,
         [](const std::string& in, const std::string&) { return std::vector<std::string>{in}; }, {}},
        {"netpbm 4 bits", ppmToBmp, true, true,
         [](const std::string& in, const std::string&) { return std::vector<std::string>{"-bpp", "4", in}; }, {}},
    };
    return list;
}

bool haveEditors() {
    for (const Editor& e : editors())
        if (!e.program.empty() && !fs::exists(e.program)) return false;
    return true;
}

class VardpackEditors : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new fs::path(freshFolder("vardpack-editors"));
        disc = new fs::path(*root / "disc");
        const ProcessResult made = copySampleDisc(*disc);
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        original = new PictureFiles(extractPictures(vard, *disc));
        ASSERT_EQ(original->size(), 670u);
    }
    static void TearDownTestSuite() {
        fs::remove_all(*root);
        delete root;
        delete disc;
        delete original;
    }
    void SetUp() override {
        ASSERT_TRUE(original != nullptr && original->size() == 670u) << "the sample disc or its extraction failed";
        if (!haveEditors()) GTEST_SKIP() << "needs ImageMagick, GraphicsMagick and netpbm (scripts/test.sh installs them)";
    }

    // `rgb` saved by `editor` as `folder/name`.
    static void save(const Editor& editor, const Picture& shape, const std::vector<uint32_t>& rgb, const fs::path& folder,
                     const std::string& name) {
        const fs::path target = folder / name;
        if (editor.program.empty()) {
            writeFile(target, rounding16(shape.width, shape.height, rgb, editor.fields));
            return;
        }
        const fs::path in = freshFolder("editor-in") / "picture.ppm";
        writeFile(in, ppm(shape.width, shape.height, rgb));
        const ProcessResult r = runProcess(editor.program, editor.arguments(in.string(), target.string()), root->string());
        ASSERT_EQ(r.status, 0) << editor.name << ": " << r.err;
        if (editor.program == ppmToBmp) writeFile(target, Bytes(r.out.begin(), r.out.end()));  // netpbm writes to its output
        ASSERT_TRUE(fs::exists(target)) << editor.name;
    }

    static ProcessResult pack(const std::vector<std::string>& arguments) { return runProcess(vardpack, arguments, root->string()); }

    static Bytes archive(const fs::path& folder, int32_t file) { return readBytes(folder / "OLM" / sourceFileName(file)); }

    static fs::path* root;
    static fs::path* disc;
    static PictureFiles* original;
};

fs::path* VardpackEditors::root = nullptr;
fs::path* VardpackEditors::disc = nullptr;
PictureFiles* VardpackEditors::original = nullptr;

// A colour at the disc's precision (each component 8c) that the picture's
// table does not have.
uint32_t colourNewTo(const Picture& p, uint32_t from) {
    for (uint32_t c = from;; c = (c + 0x081808) & 0xF8F8F8)
        if (std::find(p.table.begin(), p.table.end(), c) == p.table.end()) return c;
}

// A colour of the table that the picture uses and that no other colour of
// the table is within 1 of (at 5 bits) in every component, so no writer's
// narrowing can take it for another.
uint32_t colourApart(const Picture& p) {
    const std::set<uint8_t> used(p.indices.begin(), p.indices.end());
    for (const uint8_t i : used) {
        bool apart = true;
        for (const uint32_t other : p.table) {
            if (other == p.table[i]) continue;
            bool near = true;
            for (int32_t shift : {16, 8, 0}) {
                const int32_t a = static_cast<int32_t>(p.table[i] >> shift & 0xF8), b = static_cast<int32_t>(other >> shift & 0xF8);
                near = near && a - b <= 8 && b - a <= 8;
            }
            apart = apart && !near;
        }
        if (apart) return p.table[i];
    }
    ADD_FAILURE() << "no colour apart from the others";
    return 0;
}

const char* const picture256 = "EVEGR_03.BMP";
const char* const sheet = "SDDAT_03.BMP";

TEST_F(VardpackEditors, PicturesSavedUnchangedAreNotEdited) {
    for (const Editor& editor : editors()) {
        SCOPED_TRACE(editor.name);
        const fs::path edits = freshFolder("unchanged");
        for (const char* name : {picture256, "FGTGR_2C.BMP", sheet}) {
            if (editor.sheetsOnly && name != sheet) continue;
            const Picture p = parseVardBmp(original->at(name));
            save(editor, p, colours(p), edits, name);
            if (HasFatalFailure()) return;
        }
        const fs::path out = freshFolder("unchanged-out");
        const ProcessResult r = pack({disc->string(), edits.string(), out.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("0 pictures changed, 670 kept\n"), std::string::npos) << r.out;
        for (int32_t f = 0; f < sourceFileCount; ++f) EXPECT_TRUE(archive(out, f) == archive(*disc, f)) << sourceFileName(f);
    }
}

// A rectangle painted in each picture: with a new colour where the editor
// keeps the picture indexed, else with a colour the palette has. Every pixel
// outside it keeps its index; inside it has the colour painted; the palette
// changes in one entry, one that the disc's picture does not use, or not at
// all; a sheet's index 0 stays.
TEST_F(VardpackEditors, EditsChangeOnlyThePaintedPixelsAndOneFreeEntry) {
    struct Rectangle {
        int32_t x0, y0, x1, y1;
        bool contains(int32_t x, int32_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
    };
    for (const Editor& editor : editors()) {
        SCOPED_TRACE(editor.name);
        const fs::path edits = freshFolder("edits");
        std::map<std::string, std::pair<Rectangle, uint32_t>> painted;
        for (const char* name : {picture256, sheet}) {
            if (editor.sheetsOnly && name != sheet) continue;
            const Picture p = parseVardBmp(original->at(name));
            const Rectangle area = p.width == 320 ? Rectangle{30, 40, 150, 90} : Rectangle{4, 100, 30, 140};
            const uint32_t paint = editor.indexed ? colourNewTo(p, 0xC81008) : colourApart(p);
            std::vector<uint32_t> rgb = colours(p);
            for (int32_t y = 0; y < p.height; ++y)
                for (int32_t x = 0; x < p.width; ++x)
                    if (area.contains(x, y)) rgb[static_cast<size_t>(y * p.width + x)] = paint;
            save(editor, p, rgb, edits, name);
            if (HasFatalFailure()) return;
            painted[name] = {area, paint};
        }
        const fs::path out = freshFolder("edits-out");
        const ProcessResult r = pack({disc->string(), edits.string(), out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::to_string(painted.size()) + (painted.size() == 1 ? " picture" : " pictures") +
                             " changed"),
                  std::string::npos)
            << r.out;
        const PictureFiles again = extractPictures(vard, out);
        for (const auto& [name, edit] : painted) {
            SCOPED_TRACE(name);
            const Picture before = parseVardBmp(original->at(name));
            const Picture after = parseVardBmp(again.at(name));
            const std::set<uint8_t> used(before.indices.begin(), before.indices.end());
            std::vector<size_t> changedEntries;
            for (size_t i = 0; i < before.table.size(); ++i)
                if (before.table[i] != after.table[i]) changedEntries.push_back(i);
            int32_t movedIndices = 0, wrongColours = 0;
            for (int32_t y = 0; y < before.height; ++y) {
                for (int32_t x = 0; x < before.width; ++x) {
                    const size_t at = static_cast<size_t>(y * before.width + x);
                    if (!edit.first.contains(x, y)) movedIndices += before.indices[at] != after.indices[at] ? 1 : 0;
                    else wrongColours += after.table[after.indices[at]] != edit.second ? 1 : 0;
                }
            }
            EXPECT_EQ(movedIndices, 0);
            EXPECT_EQ(wrongColours, 0);
            const size_t entryLineAt = r.out.find(name + std::string("  "));
            ASSERT_NE(entryLineAt, std::string::npos) << r.out;
            const std::string line = r.out.substr(entryLineAt, r.out.find('\n', entryLineAt) - entryLineAt);
            if (editor.indexed) {
                ASSERT_EQ(changedEntries.size(), 1u);
                EXPECT_EQ(used.count(static_cast<uint8_t>(changedEntries[0])), 0u) << changedEntries[0];
                const std::string ending = ", palette entry " + std::to_string(changedEntries[0]) + " changed";
                EXPECT_EQ(line.substr(line.size() - std::min(line.size(), ending.size())), ending) << line;
            } else {
                EXPECT_EQ(changedEntries.size(), 0u);
                EXPECT_EQ(line.find("palette"), std::string::npos) << line;
            }
            EXPECT_EQ(after.table[0], before.table[0]);
        }
    }
}

// New colours past the free entries: refused with both figures and nothing
// written; with --nearest taken at the nearest palette colour. Ten new
// colours in a picture with more free entries: the report lists eight.
TEST_F(VardpackEditors, NewColoursBeyondTheFreeEntriesAndTheReportOfMany) {
    const Editor& netpbm = editors()[7];
    ASSERT_EQ(netpbm.name, "netpbm");
    auto stripes = [](const Picture& p, int32_t count, int32_t y0, int32_t y1, int32_t& paintedPixels) {
        std::vector<uint32_t> rgb = colours(p);
        uint32_t next = 0x081008;
        paintedPixels = 0;
        for (int32_t n = 0; n < count; ++n) {
            next = colourNewTo(p, (next + 0x101810) & 0xF8F8F8);
            for (int32_t y = y0; y < y1; ++y)
                for (int32_t x = n * 3; x < n * 3 + 3; ++x, ++paintedPixels) rgb[static_cast<size_t>(y * p.width + x)] = next;
        }
        return rgb;
    };
    const Picture s = parseVardBmp(original->at(sheet));
    const std::set<uint8_t> sheetUsed(s.indices.begin(), s.indices.end());
    ASSERT_EQ(sheetUsed.size(), 13u) << "the sample disc's sheet leaves 3 entries free";
    int32_t paintedPixels = 0;
    const fs::path edits = freshFolder("too-many");
    save(netpbm, s, stripes(s, 4, 200, 220, paintedPixels), edits, sheet);
    ASSERT_FALSE(HasFatalFailure());
    const fs::path out = *root / "too-many-out";
    const ProcessResult refused = pack({disc->string(), edits.string(), out.string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "vardpack: " + std::string(sheet) +
                               ": has 4 colours new to the palette, more than the 3 palette entries that the disc's "
                               "picture does not use\n");
    EXPECT_FALSE(fs::exists(out));

    const ProcessResult nearest = pack({"--nearest", disc->string(), edits.string(), out.string()});
    EXPECT_EQ(nearest.status, 0) << nearest.err;
    EXPECT_NE(nearest.out.find(", " + std::to_string(paintedPixels) + " pixels took the nearest palette colour\n"),
              std::string::npos)
        << nearest.out;
    const Picture sheetAfter = parseVardBmp(extractPictures(vard, out).at(sheet));
    EXPECT_TRUE(sheetAfter.table == s.table);

    // Two new colours fit: the two lowest free entries, named in the report.
    std::vector<int32_t> sheetFree;
    for (int32_t i = 0; i < 16; ++i)
        if (sheetUsed.count(static_cast<uint8_t>(i)) == 0) sheetFree.push_back(i);
    const fs::path two = freshFolder("two-new");
    save(netpbm, s, stripes(s, 2, 200, 220, paintedPixels), two, sheet);
    ASSERT_FALSE(HasFatalFailure());
    const fs::path twoOut = freshFolder("two-new-out");
    const ProcessResult fits = pack({disc->string(), two.string(), twoOut.string()});
    ASSERT_EQ(fits.status, 0) << fits.err;
    // A sheet's line gives its room before the palette's part.
    EXPECT_NE(fits.out.find(" more fit, palette entries " + std::to_string(sheetFree[0]) + " and " +
                            std::to_string(sheetFree[1]) + " changed\n"),
              std::string::npos)
        << fits.out;

    // Ten new colours in a 256-colour picture, left to right: the lowest
    // free entries in that order.
    const Picture p = parseVardBmp(original->at(picture256));
    const std::set<uint8_t> used(p.indices.begin(), p.indices.end());
    std::vector<int32_t> free;
    for (int32_t i = 0; i < 256; ++i)
        if (used.count(static_cast<uint8_t>(i)) == 0) free.push_back(i);
    ASSERT_GE(free.size(), 10u);
    const fs::path many = freshFolder("many");
    const std::vector<uint32_t> rgb = stripes(p, 10, 50, 60, paintedPixels);
    save(netpbm, p, rgb, many, picture256);
    ASSERT_FALSE(HasFatalFailure());
    const fs::path manyOut = freshFolder("many-out");
    const ProcessResult r = pack({disc->string(), many.string(), manyOut.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected = ", palette entries ";
    for (size_t i = 0; i < 8; ++i) expected += (i > 0 ? ", " : "") + std::to_string(free[i]);
    expected += " and 2 more changed\n";
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << r.out;
    const Picture after = parseVardBmp(extractPictures(vard, manyOut).at(picture256));
    for (size_t n = 0; n < 10; ++n) EXPECT_EQ(after.table[static_cast<size_t>(free[n])], rgb[50 * 320 + 3 * n]) << n;
}

// The drawn sample disc, whose pictures leave most palette entries free, and
// its pictures edited as palette editors save them (by Pillow, through
// tests/support/picture_tool.py): recoloured entries, rearranged and cut palettes,
// rebuilt ones, and pictures with erased pixels.
class PaletteEdits : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new fs::path(freshFolder("palette-edits"));
        disc = new fs::path(*root / "disc");
        const ProcessResult made = copySampleDisc(*disc, {"--drawn"});
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        original = new PictureFiles(extractPictures(vard, *disc));
        ASSERT_EQ(original->size(), 670u);
        fs::create_directories(*root / "pictures");
        for (const auto& [name, bytes] : *original) writeFile(*root / "pictures" / name, bytes);
    }
    static void TearDownTestSuite() {
        fs::remove_all(*root);
        delete root;
        delete disc;
        delete original;
    }
    void SetUp() override {
        ASSERT_TRUE(original != nullptr && original->size() == 670u) << "the drawn disc or its extraction failed";
        if (!fs::exists(python) || runProcess(python, {"-c", "import PIL"}, root->string()).status != 0)
            GTEST_SKIP() << "needs Pillow (python3-pil; scripts/test.sh installs it)";
    }

    static fs::path source(const std::string& name) { return *root / "pictures" / name; }
    static Picture picture(const std::string& name) { return parseVardBmp(original->at(name)); }
    // picture_tool.py with `arguments`; a fatal failure if it fails.
    static void tool(const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {pictureTool};
        all.insert(all.end(), arguments.begin(), arguments.end());
        const ProcessResult r = runProcess(python, all, root->string());
        ASSERT_EQ(r.status, 0) << arguments[0] << ": " << r.out << r.err;
    }
    static ProcessResult pack(const std::vector<std::string>& arguments) { return runProcess(vardpack, arguments, root->string()); }
    // Whether A and B show the same colour at every pixel (at 5 bits).
    static bool sameColours(const fs::path& a, const fs::path& b, std::string& difference) {
        const ProcessResult r = runProcess(python, {pictureTool, "same", a.string(), b.string()}, root->string());
        difference = r.out + r.err;
        return r.status == 0;
    }

    static fs::path* root;
    static fs::path* disc;
    static PictureFiles* original;
};

fs::path* PaletteEdits::root = nullptr;
fs::path* PaletteEdits::disc = nullptr;
PictureFiles* PaletteEdits::original = nullptr;

std::string hex(uint32_t colour) {
    char text[8];
    std::snprintf(text, sizeof text, "%06X", colour & 0xFFFFFF);
    return text;
}

// The entries a picture's pixels use, lowest first.
std::vector<int32_t> usedEntries(const Picture& p) {
    const std::set<uint8_t> used(p.indices.begin(), p.indices.end());
    return std::vector<int32_t>(used.begin(), used.end());
}

// The palette words of entry `entry` of tiled archive `archive` in the
// disc at `folder`, bit 15 included: its block unpacked as vard reads it.
std::vector<uint16_t> tiledPaletteWords(const fs::path& folder, int32_t archive, int32_t entry) {
    const Bytes file = readBytes(folder / "OLM" / sourceFileName(archive));
    const uint8_t* counts = archive == 0 ? evegraphSectorCounts : fgtgraphSectorCounts;
    size_t at = 0;
    for (int32_t i = 0; i < entry; ++i) at += static_cast<size_t>(counts[i]) * imageSectorSize;
    const int32_t budget = counts[entry] * imageSectorSize;
    std::vector<uint8_t> input(inputBufferSize), output(unpackBufferSize);
    std::copy(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at) + budget,
              input.begin());
    Workspace ws{};
    ws.inputBuffer = input.data();
    ws.unpackBuffer = output.data();
    EXPECT_NE(unpackBlock(ws, 0, budget), damagedBlock);
    std::vector<uint16_t> words;
    for (size_t i = 0; i < 256; ++i) words.push_back(static_cast<uint16_t>(output[2 * i] | output[2 * i + 1] << 8));
    return words;
}

// The report's line for picture `name`, or nothing.
std::string reportLine(const std::string& out, const std::string& name) {
    const size_t at = out.find(name + "  ");
    if (at == std::string::npos) return "";
    return out.substr(at, out.find('\n', at) - at);
}

bool endsWith(const std::string& text, const std::string& ending) {
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// Entries recoloured in pictures whose palette's order the editor kept: a
// used entry with a box painted in it (bit 15 of its word kept), every
// entry, a sheet's background, and a used entry with a new colour painted
// into a free one. Each picture comes back showing the file's colours, its
// untouched pixels on their indices, the palette changed only at the
// entries recoloured, which the report names.
TEST_F(PaletteEdits, RecolouredEntriesAreTakenAndNamedInTheReport) {
    const Picture fgt = picture("FGTGR_07.BMP");
    const std::vector<uint16_t> fgtWords = tiledPaletteWords(*disc, 1, 7);
    const std::vector<int32_t> fgtUsed = usedEntries(fgt);
    const auto withBit15 = std::find_if(fgtUsed.begin(), fgtUsed.end(), [&](int32_t i) { return fgtWords[static_cast<size_t>(i)] >> 15; });
    ASSERT_NE(withBit15, fgtUsed.end()) << "FGTGR_07 uses an entry with bit 15 set";
    const int32_t recoloured = *withBit15;
    const Picture eve = picture("EVEGR_03.BMP");
    const std::vector<int32_t> eveUsed = usedEntries(eve);
    int32_t eveFree = 0;
    while (std::binary_search(eveUsed.begin(), eveUsed.end(), eveFree)) ++eveFree;
    const int32_t eveRecoloured = eveUsed[eveUsed.size() / 2];
    ASSERT_LT(eveFree, eveRecoloured);
    const Picture every = picture("EVEGR_10.BMP");
    const std::vector<int32_t> everyUsed = usedEntries(every);
    std::vector<std::string> everyColour;
    for (size_t i = 0; i < 256; ++i) everyColour.push_back(std::to_string(i) + "=" + hex(every.table[i] ^ 0x004000));
    std::string many = ", palette entries ";
    for (size_t i = 0; i < 8; ++i) many += (i > 0 ? ", " : "") + std::to_string(everyUsed[i]);
    many += " and " + std::to_string(everyUsed.size() - 8) + " more changed";

    const struct {
        const char* name;  // in the folder of edits
        const char* from;
        std::string box;  // X,Y,W,H,INDEX or -
        std::vector<std::string> entries;
        std::vector<int32_t> changed;
        std::string ending;
    } cases[] = {
        {"FGTGR_07.BMP", "FGTGR_07.BMP", "30,40,120,50," + std::to_string(recoloured), {std::to_string(recoloured) + "=C81008"},
         {recoloured}, ", palette entry " + std::to_string(recoloured) + " changed"},
        {"EVEGR_10.PNG", "EVEGR_10.BMP", "-", everyColour, everyUsed, many},
        {"SDDAT_03.BMP", "SDDAT_03.BMP", "-", {"0=C81008"}, {0}, " more fit, palette entry 0 changed"},
        {"EVEGR_03.BMP", "EVEGR_03.BMP", "20,150,60,30," + std::to_string(eveFree),
         {std::to_string(eveRecoloured) + "=C81008", std::to_string(eveFree) + "=10C808"}, {eveFree, eveRecoloured},
         ", palette entries " + std::to_string(eveFree) + " and " + std::to_string(eveRecoloured) + " changed"},
    };
    const fs::path edits = freshFolder("recoloured");
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"recolour", source(c.from).string(), (edits / c.name).string(), c.box};
        arguments.insert(arguments.end(), c.entries.begin(), c.entries.end());
        tool(arguments);
        ASSERT_FALSE(HasFatalFailure());
    }
    const fs::path out = freshFolder("recoloured-out");
    const ProcessResult r = pack({disc->string(), edits.string(), out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n4 pictures changed, 666 kept\n"), std::string::npos) << r.out;
    const PictureFiles again = extractPictures(vard, out);
    const fs::path extracted = freshFolder("recoloured-extracted");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture before = picture(c.from), after = parseVardBmp(again.at(c.from));
        std::vector<int32_t> changed;
        for (size_t i = 0; i < before.table.size(); ++i)
            if (before.table[i] != after.table[i]) changed.push_back(static_cast<int32_t>(i));
        EXPECT_EQ(changed, c.changed);
        int32_t box[5] = {0, 0, 0, 0, -1};
        if (c.box != "-") std::sscanf(c.box.c_str(), "%d,%d,%d,%d,%d", &box[0], &box[1], &box[2], &box[3], &box[4]);
        int32_t moved = 0, unpainted = 0;
        for (int32_t y = 0; y < before.height; ++y) {
            for (int32_t x = 0; x < before.width; ++x) {
                const size_t at = static_cast<size_t>(y * before.width + x);
                const bool inBox = x >= box[0] && x < box[0] + box[2] && y >= box[1] && y < box[1] + box[3];
                if (inBox) unpainted += after.indices[at] != box[4] ? 1 : 0;
                else moved += after.indices[at] != before.indices[at] ? 1 : 0;
            }
        }
        EXPECT_EQ(moved, 0);
        EXPECT_EQ(unpainted, 0);
        std::string difference;
        writeFile(extracted / c.from, again.at(c.from));
        EXPECT_TRUE(sameColours(edits / c.name, extracted / c.from, difference)) << difference;
        const std::string line = reportLine(r.out, c.name);
        EXPECT_TRUE(endsWith(line, c.ending)) << line << "\n" << c.ending;
    }
    // Bit 15 of the recoloured word is the disc's; every other word is as it was.
    const std::vector<uint16_t> words = tiledPaletteWords(out, 1, 7);
    for (size_t i = 0; i < 256; ++i) {
        if (static_cast<int32_t>(i) != recoloured) {
            EXPECT_EQ(words[i], fgtWords[i]) << i;
        }
    }
    EXPECT_EQ(words[static_cast<size_t>(recoloured)], 0x8000 | 0xC8 >> 3 | (0x10 >> 3) << 5 | (0x08 >> 3) << 10);

    // With --keep-palette the recoloured entry is a colour the palette lacks.
    const fs::path one = freshFolder("recoloured-keep");
    fs::copy_file(edits / "FGTGR_07.BMP", one / "FGTGR_07.BMP");
    int64_t first = -1, count = 0;
    for (int32_t y = 0; y < fgt.height; ++y) {
        for (int32_t x = 0; x < fgt.width; ++x) {
            const bool inBox = x >= 30 && x < 150 && y >= 40 && y < 90;
            if (!inBox && fgt.indices[static_cast<size_t>(y * fgt.width + x)] != recoloured) continue;
            if (first < 0) first = y * fgt.width + x;
            ++count;
        }
    }
    const fs::path keptOut = *root / "recoloured-keep-out";
    const ProcessResult refused = pack({"--keep-palette", disc->string(), one.string(), keptOut.string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "vardpack: FGTGR_07.BMP: pixel (" + std::to_string(first % fgt.width) + ", " +
                               std::to_string(first / fgt.width) +
                               ") has colour #C81008, which the palette does not have; " + withThousands(count) +
                               " pixels have no colour in the palette; --nearest takes the nearest palette colour for "
                               "each\n");
    EXPECT_FALSE(fs::exists(keptOut));
}

// A picture whose pixels use all 256 entries, every entry recoloured: the
// report lists eight and counts the others.
TEST_F(PaletteEdits, EveryEntryOfAPictureThatUsesThemAllRecoloured) {
    // First a disc whose EVEGR_1A uses every entry: its bottom row, left,
    // the indices 0 to 255 (rows of vard's file go bottom-up).
    Bytes strip = original->at("EVEGR_1A.BMP");
    const size_t pixels = static_cast<size_t>(strip[10] | strip[11] << 8 | strip[12] << 16);
    for (size_t x = 0; x < 256; ++x) strip[pixels + x] = static_cast<uint8_t>(x);
    const fs::path first = freshFolder("all-entries");
    writeFile(first / "EVEGR_1A.BMP", strip);
    const fs::path allUsed = *root / "all-entries-disc";
    const ProcessResult made = pack({disc->string(), first.string(), allUsed.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    const Bytes used = extractPictures(vard, allUsed).at("EVEGR_1A.BMP");
    ASSERT_TRUE(used == strip);
    const Picture p = parseVardBmp(used);

    const fs::path in = freshFolder("all-entries-in");
    writeFile(in / "EVEGR_1A.BMP", used);
    std::vector<std::string> arguments = {"recolour", (in / "EVEGR_1A.BMP").string(), "", "-"};
    const fs::path edits = freshFolder("all-entries-edits");
    arguments[2] = (edits / "EVEGR_1A.BMP").string();
    for (size_t i = 0; i < 256; ++i) arguments.push_back(std::to_string(i) + "=" + hex(p.table[i] ^ 0x400000));
    tool(arguments);
    ASSERT_FALSE(HasFatalFailure());
    const fs::path out = freshFolder("all-entries-out");
    const ProcessResult r = pack({allUsed.string(), edits.string(), out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(endsWith(reportLine(r.out, "EVEGR_1A.BMP"), ", palette entries 0, 1, 2, 3, 4, 5, 6, 7 and 248 more changed"))
        << r.out;
    const Picture after = parseVardBmp(extractPictures(vard, out).at("EVEGR_1A.BMP"));
    EXPECT_TRUE(after.indices == p.indices);
    for (size_t i = 0; i < 256; ++i) EXPECT_EQ(after.table[i], p.table[i] ^ 0x400000) << i;
}

// Palettes that an editor rearranged (a colour moved to index 0 and those
// before it one up, with an entry the disc's picture does not use among
// them; two entries swapped, a sheet's background among them) or cut
// after the last entry used, the colours as they were: nothing changes.
TEST_F(PaletteEdits, RearrangedAndCutPalettesChangeNothing) {
    const std::vector<int32_t> used = usedEntries(picture("EVEGR_03.BMP"));
    int32_t unused = 0;
    while (std::binary_search(used.begin(), used.end(), unused)) ++unused;
    const int32_t k = *std::upper_bound(used.begin(), used.end(), unused);
    const Picture cutFrom = picture("EVEGR_11.BMP");
    ASSERT_LT(*std::max_element(cutFrom.indices.begin(), cutFrom.indices.end()), 255) << "entries to cut";
    const fs::path edits = freshFolder("rearranged");
    tool({"rearrange", source("EVEGR_03.BMP").string(), (edits / "EVEGR_03.BMP").string(), std::to_string(k)});
    tool({"rearrange", source("SDDAT_04.BMP").string(), (edits / "SDDAT_04.BMP").string(), "3"});
    tool({"swap", source("SDDAT_03.BMP").string(), (edits / "SDDAT_03.BMP").string(), "0", "5"});
    tool({"swap", source("FGTGR_00.BMP").string(), (edits / "FGTGR_00.PNG").string(),
          std::to_string(usedEntries(picture("FGTGR_00.BMP"))[3]), std::to_string(usedEntries(picture("FGTGR_00.BMP"))[9])});
    tool({"cut", source("EVEGR_11.BMP").string(), (edits / "EVEGR_11.PNG").string()});
    ASSERT_FALSE(HasFatalFailure());
    const fs::path out = freshFolder("rearranged-out");
    const ProcessResult r = pack({disc->string(), edits.string(), out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0 pictures changed, 670 kept\nwritten: " + out.string() + "/OLM\n");
    for (int32_t f = 0; f < sourceFileCount; ++f)
        EXPECT_TRUE(readBytes(out / "OLM" / sourceFileName(f)) == readBytes(*disc / "OLM" / sourceFileName(f))) << f;
}

// A palette rebuilt with one new colour (Pillow's quantize, and the
// rebuilding editors of the list above) is found by colour: every pixel
// left alone keeps its index, the new colour takes the lowest free entry,
// a sheet's index 0 stays.
TEST_F(PaletteEdits, RebuiltPalettesWithANewColourAreFoundByColour) {
    struct Rebuilt {
        std::string name;
        bool sheetsOnly;
        std::function<void(const std::string& name, const fs::path& target, const std::string& box)> save;
    };
    std::vector<Rebuilt> rebuilders = {{"Pillow quantize", false, [&](const std::string& name, const fs::path& target, const std::string& box) {
        tool({"quantized", source(name).string(), target.string(), box, "C81008"});
    }}};
    for (const Editor& editor : editors()) {
        if (!editor.indexed || !fs::exists(editor.program)) continue;
        rebuilders.push_back({editor.name, editor.sheetsOnly, [&editor](const std::string& name, const fs::path& target, const std::string& box) {
            const Picture p = parseVardBmp(original->at(name));
            int32_t x0 = 0, y0 = 0, w = 0, h = 0;
            std::sscanf(box.c_str(), "%d,%d,%d,%d", &x0, &y0, &w, &h);
            std::vector<uint32_t> rgb = colours(p);
            for (int32_t y = y0; y < y0 + h; ++y)
                for (int32_t x = x0; x < x0 + w; ++x) rgb[static_cast<size_t>(y * p.width + x)] = 0xC81008;
            const fs::path in = freshFolder("rebuilt-in") / "picture.ppm";
            writeFile(in, ppm(p.width, p.height, rgb));
            const ProcessResult r = runProcess(editor.program, editor.arguments(in.string(), target.string()), root->string());
            ASSERT_EQ(r.status, 0) << editor.name << ": " << r.err;
            if (editor.program == ppmToBmp) writeFile(target, Bytes(r.out.begin(), r.out.end()));
        }});
    }
    for (const Rebuilt& rebuilder : rebuilders) {
        SCOPED_TRACE(rebuilder.name);
        const fs::path edits = freshFolder("rebuilt");
        const std::map<std::string, std::string> boxes = {{"EVEGR_07.BMP", "30,40,100,50"}, {"SDDAT_05.BMP", "4,100,26,40"}};
        for (const auto& [name, box] : boxes) {
            if (rebuilder.sheetsOnly && name[0] != 'S') continue;
            rebuilder.save(name, edits / name, box);
            ASSERT_FALSE(HasFatalFailure());
        }
        const fs::path out = freshFolder("rebuilt-out");
        const ProcessResult r = pack({disc->string(), edits.string(), out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const PictureFiles again = extractPictures(vard, out);
        for (const auto& [name, box] : boxes) {
            if (!fs::exists(edits / name)) continue;
            SCOPED_TRACE(name);
            const Picture before = picture(name), after = parseVardBmp(again.at(name));
            const std::vector<int32_t> used = usedEntries(before);
            int32_t lowestFree = 0;
            while (std::binary_search(used.begin(), used.end(), lowestFree)) ++lowestFree;
            int32_t x0 = 0, y0 = 0, w = 0, h = 0;
            std::sscanf(box.c_str(), "%d,%d,%d,%d", &x0, &y0, &w, &h);
            int32_t moved = 0, unpainted = 0;
            for (int32_t y = 0; y < before.height; ++y) {
                for (int32_t x = 0; x < before.width; ++x) {
                    const size_t at = static_cast<size_t>(y * before.width + x);
                    if (x >= x0 && x < x0 + w && y >= y0 && y < y0 + h) unpainted += after.indices[at] != lowestFree ? 1 : 0;
                    else moved += after.indices[at] != before.indices[at] ? 1 : 0;
                }
            }
            EXPECT_EQ(moved, 0);
            EXPECT_EQ(unpainted, 0);
            EXPECT_EQ(after.table[static_cast<size_t>(lowestFree)], 0xC81008u);
            EXPECT_TRUE(endsWith(reportLine(r.out, name), ", palette entry " + std::to_string(lowestFree) + " changed"))
                << r.out;
        }
    }
}

// Pixels erased to transparency that an editor saved as #000000, which the
// palette does not have: the refusal counts them and says what to do; a
// true-colour picture with a colour the palette lacks and no transparent
// pixel is pointed to --nearest. The same pixels saved with their colour
// are taken, with the report's note.
TEST_F(PaletteEdits, RefusalsSayWhatToDoWithTransparentPixelsAndColoursThePaletteLacks) {
    for (const char* name : {"EVEGR_03.BMP", "EVEGR_07.BMP", "EVEGR_08.BMP"}) {
        const Picture p = picture(name);
        ASSERT_EQ(std::find(p.table.begin(), p.table.end(), 0u), p.table.end()) << name << " has no black";
        ASSERT_EQ(std::find(p.table.begin(), p.table.end(), 0xC81008u), p.table.end()) << name;
    }
    const fs::path edits = freshFolder("erased");
    tool({"erased", source("EVEGR_03.BMP").string(), (edits / "EVEGR_03.PNG").string(), "40,40,100,60", "0"});
    const fs::path painted = *root / "painted.png";
    tool({"painted", source("EVEGR_07.BMP").string(), painted.string(), "10,10,10,10", "C81008"});
    tool({"erased", painted.string(), (edits / "EVEGR_07.PNG").string(), "40,40,100,60", "0"});
    tool({"painted", source("EVEGR_08.BMP").string(), (edits / "EVEGR_08.PNG").string(), "10,20,30,40", "C81008"});
    ASSERT_FALSE(HasFatalFailure());
    const fs::path out = *root / "erased-out";
    const ProcessResult r = pack({disc->string(), edits.string(), out.string()});
    EXPECT_EQ(r.status, 1);
    const std::string advice =
        " (the disc's pictures have no transparency: paint them, or export with the colour values of transparent "
        "pixels kept)\n";
    EXPECT_EQ(r.err, "vardpack: EVEGR_03.PNG: pixel (40, 40) has colour #000000, which the palette does not have; "
                     "6,000 pixels have no colour in the palette, 6,000 of them transparent" + advice +
                     "vardpack: EVEGR_07.PNG: pixel (10, 10) has colour #C81008, which the palette does not have; "
                     "6,100 pixels have no colour in the palette, 6,000 of them transparent" + advice +
                     "vardpack: EVEGR_08.PNG: pixel (10, 20) has colour #C81008, which the palette does not have; "
                     "1,200 pixels have no colour in the palette; --nearest takes the nearest palette colour for each\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(out));

    const fs::path kept = freshFolder("erased-kept");
    tool({"erased", source("EVEGR_03.BMP").string(), (kept / "EVEGR_03.PNG").string(), "40,40,100,60", "1"});
    ASSERT_FALSE(HasFatalFailure());
    const fs::path keptOut = freshFolder("erased-kept-out");
    const ProcessResult taken = pack({disc->string(), kept.string(), keptOut.string()});
    EXPECT_EQ(taken.status, 0) << taken.err;
    EXPECT_EQ(taken.out, "EVEGR_03.PNG: 6,000 transparent pixels taken by their colour (the disc's pictures have no "
                         "transparency)\n0 pictures changed, 670 kept\nwritten: " + keptOut.string() + "/OLM\n");
}

}  // namespace
