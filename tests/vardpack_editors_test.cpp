// The real vardpack binary on pictures as other editors save them: 16-bit
// files by ImageMagick and by a writer here that rounds as a well-known
// editor does, palettes rebuilt by GraphicsMagick and netpbm. A picture
// saved unchanged must not count as edited; in an edit every pixel left
// alone keeps its palette index, and new colours take only palette entries
// that the disc's picture does not use.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver/disc_layout.h"
#include "driver/source.h"
#include "tests/folders.h"
#include "tests/pictures.h"
#include "tests/run_process.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

const std::string vard = VARD_BINARY;
const std::string vardpack = VARDPACK_BINARY;
const std::string convert = "/usr/bin/convert";
const std::string graphicsMagick = "/usr/bin/gm";
const std::string ppmToBmp = "/usr/bin/ppmtobmp";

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
        const ProcessResult made = runProcess(MKDISC_BINARY, {disc->string()}, root->string());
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

}  // namespace
