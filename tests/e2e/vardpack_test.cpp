// The real vardpack binary, run as a user runs it, between real vard runs:
// the sample disc is extracted, pictures are edited by third-party writers
// (ImageMagick, Pillow) and by hand-made files, put back, and extracted
// again. Every other entry must keep its bytes; every failure must leave
// nothing written.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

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

const std::string pictureTool = PICTURE_TOOL;
// Debian's own Python, which has Pillow (python3-pil).
const std::string python = "/usr/bin/python3";
const std::string convert = "/usr/bin/convert";

using Picture = VardBmp;

// The headers of a hand-made file: 14-byte file header, 40-byte info header.
Bytes bmpHeaders(int32_t width, int32_t height, uint32_t bits, uint32_t compression, uint32_t colours, size_t pixelBytes) {
    Bytes b(54 + 4 * colours, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, static_cast<uint32_t>(b.size() + pixelBytes));  // bfSize
    put32(b, 10, static_cast<uint32_t>(b.size()));               // bfOffBits
    put32(b, 14, 40);                                            // biSize
    put32(b, 18, static_cast<uint32_t>(width));                  // biWidth
    put32(b, 22, static_cast<uint32_t>(height));                 // biHeight (negative: top-down)
    put16(b, 26, 1);                                             // biPlanes
    put16(b, 28, bits);                                          // biBitCount
    put32(b, 30, compression);                                   // biCompression
    put32(b, 46, colours);                                       // biClrUsed
    return b;
}

// True colour, 24 bits, rows top-down.
Bytes topDown24(const Picture& p) {
    const size_t rowBytes = (static_cast<size_t>(p.width) * 3 + 3) / 4 * 4;
    Bytes b = bmpHeaders(p.width, -p.height, 24, 0, 0, rowBytes * static_cast<size_t>(p.height));
    for (int32_t y = 0; y < p.height; ++y) {
        Bytes row(rowBytes, 0);
        for (int32_t x = 0; x < p.width; ++x) {
            const uint32_t c = p.colour(static_cast<size_t>(y * p.width + x));
            row[3 * static_cast<size_t>(x)] = static_cast<uint8_t>(c);
            row[3 * static_cast<size_t>(x) + 1] = static_cast<uint8_t>(c >> 8);
            row[3 * static_cast<size_t>(x) + 2] = static_cast<uint8_t>(c >> 16);
        }
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

// True colour, 16 bits 5-5-5, rows bottom-up.
Bytes bottomUp555(const Picture& p) {
    const size_t rowBytes = (static_cast<size_t>(p.width) * 2 + 3) / 4 * 4;
    Bytes b = bmpHeaders(p.width, p.height, 16, 0, 0, rowBytes * static_cast<size_t>(p.height));
    for (int32_t y = p.height - 1; y >= 0; --y) {
        Bytes row(rowBytes, 0);
        for (int32_t x = 0; x < p.width; ++x) {
            const uint32_t c = p.colour(static_cast<size_t>(y * p.width + x));
            put16(row, 2 * static_cast<size_t>(x), (c >> 19 & 31) << 10 | (c >> 11 & 31) << 5 | (c >> 3 & 31));
        }
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

// A 16-colour picture in RLE4: each row as runs of two pixels, a row whose
// first pixels are index 0 begins with a delta over them, a row of index 0
// only is an early end of line, and the rows above the last non-zero one are
// left to the end of the bitmap.
Bytes rle4(const Picture& p) {
    Bytes codes;
    int32_t top = 0;  // the top row with a pixel other than 0
    while (top < p.height && std::all_of(p.indices.begin() + top * p.width, p.indices.begin() + (top + 1) * p.width,
                                         [](uint8_t i) { return i == 0; }))
        ++top;
    for (int32_t y = p.height - 1; y >= top; --y) {
        const uint8_t* row = p.indices.data() + y * p.width;
        int32_t x = 0;
        while (x < p.width && row[x] == 0) ++x;
        if (x == p.width) {
            codes.insert(codes.end(), {0, 0});  // end of line: the row stays index 0
            continue;
        }
        x &= ~1;
        if (x > 0) codes.insert(codes.end(), {0, 2, static_cast<uint8_t>(x), 0});  // delta: x pixels right
        for (; x < p.width; x += 2) codes.insert(codes.end(), {2, static_cast<uint8_t>(row[x] << 4 | row[x + 1])});
        codes.insert(codes.end(), {0, 0});  // end of line
    }
    codes.insert(codes.end(), {0, 1});  // end of bitmap
    Bytes b = bmpHeaders(p.width, p.height, 4, 2, static_cast<uint32_t>(p.table.size()), codes.size());
    for (size_t c = 0; c < p.table.size(); ++c) put32(b, 54 + 4 * c, p.table[c]);
    put32(b, 34, static_cast<uint32_t>(codes.size()));  // biSizeImage
    b.insert(b.end(), codes.begin(), codes.end());
    return b;
}

// Where sheet `sheet` begins in SD.BIN, found as vard finds it.
size_t sheetOffset(const Bytes& pack, int32_t sheet) {
    Workspace ws{};
    EXPECT_TRUE(takeWorkspace(ws));
    const int32_t delivered = static_cast<int32_t>(std::min<size_t>(pack.size(), inputBufferSize));
    std::memcpy(ws.inputBuffer, pack.data(), static_cast<size_t>(delivered));
    int32_t position = 0;
    for (int32_t s = 0; s < sheet; ++s) position = (unpackBlock(ws, position, delivered) + imageSectorSize - 1) / imageSectorSize * imageSectorSize;
    giveBackWorkspace(ws);
    return static_cast<size_t>(position);
}

// An entry's block replaced by a short one of `size` zero bytes, runs of 18
// at distance 1: a picture that takes the rest from the entry before it.
void shortenBlock(Bytes& file, size_t offset, int32_t size) {
    Bytes block = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), 0, 0};
    for (int32_t i = 0; i * 18 < size; ++i) {
        if (i % 8 == 0) block.push_back(0x00);
        block.push_back(0x00);
        block.push_back(0x0F);
    }
    std::copy(block.begin(), block.end(), file.begin() + static_cast<long>(offset));
}

class Vardpack : public ::testing::Test {
protected:
    // The sample disc and vard's 670 pictures of it, once for all tests.
    static void SetUpTestSuite() {
        root = new fs::path(freshFolder("vardpack"));
        disc = new fs::path(*root / "disc");
        pictures = new fs::path(*root / "pictures");
        const ProcessResult made = copySampleDisc(*disc);
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        fs::create_directories(*pictures);
        const ProcessResult run = runProcess(vard, {"q"}, pictures->string(), {{"VARD_DRIVE_Q", disc->string()}});
        ASSERT_EQ(run.status, 0) << run.out;
        original = new std::map<std::string, Bytes>(readFolder(*pictures));
        ASSERT_EQ(original->size(), 670u);
    }
    static void TearDownTestSuite() {
        fs::remove_all(*root);
        delete root;
        delete disc;
        delete pictures;
        delete original;
    }

    void SetUp() override {
        ASSERT_TRUE(original != nullptr && original->size() == 670u) << "the sample disc or its extraction failed";
    }

    static bool haveTools() { return fs::exists(python) && fs::exists(convert); }

    // A folder of pictures holding copies of the named originals.
    static fs::path picturesWith(const std::string& name, const std::vector<std::string>& copies) {
        const fs::path folder = freshFolder(name);
        for (const std::string& copy : copies) fs::copy_file(*pictures / copy, folder / copy);
        return folder;
    }

    static ProcessResult pack(const std::vector<std::string>& arguments) {
        return runProcess(vardpack, arguments, root->string());
    }

    // vard on the disc in `folder`: its pictures, by name.
    static std::map<std::string, Bytes> extract(const fs::path& folder) { return extractPictures(vard, folder); }

    static Bytes archive(const fs::path& folder, int32_t file) { return readBytes(folder / "OLM" / sourceFileName(file)); }

    // Pillow says the two pictures show the same colours at 5 bits.
    static void expectSameColours(const fs::path& a, const fs::path& b) {
        const ProcessResult r = runProcess(python, {pictureTool, "same", a.string(), b.string()}, root->string());
        EXPECT_EQ(r.status, 0) << a << " and " << b << ": " << r.out << r.err;
    }

    // The edited pictures come back as edited, every other one exactly as
    // before, and outside the sectors of the edited tiled entries and the
    // sheets from the first edited one on, every byte of the archives is the
    // disc's.
    static void expectRoundTrip(const fs::path& out, const fs::path& edits) {
        std::map<std::string, Bytes> again = extract(out);
        ASSERT_EQ(again.size(), 670u);
        std::vector<std::string> edited;
        for (const auto& entry : fs::directory_iterator(edits)) edited.push_back(entry.path().filename().string());
        for (const auto& [name, bytes] : *original) {
            if (std::find(edited.begin(), edited.end(), name) != edited.end()) {
                const fs::path extracted = freshFolder("again") / name;
                writeFile(extracted, again[name]);
                expectSameColours(edits / name, extracted);
            } else {
                EXPECT_TRUE(again[name] == bytes) << name << " changed";
            }
        }
        for (int32_t f = 0; f < tiledArchiveCount; ++f) {
            const Bytes before = archive(*disc, f), after = archive(out, f);
            ASSERT_EQ(before.size(), after.size());
            int64_t offset = 0;
            for (int32_t i = 0; i < tiledArchives[f].entryCount; ++i) {
                const int64_t end = offset + tiledArchives[f].sectorCounts[i] * imageSectorSize;
                char name[outputNameSize];
                outputName(tiledArchives[f].prefix, i, name);
                const bool isEdited = std::find(edited.begin(), edited.end(), name) != edited.end();
                if (!isEdited) {
                    EXPECT_TRUE(std::equal(before.begin() + offset, before.begin() + end, after.begin() + offset)) << name;
                }
                offset = end;
            }
        }
        EXPECT_EQ(archive(out, 2).size(), archive(*disc, 2).size());
    }

    static fs::path* root;
    static fs::path* disc;
    static fs::path* pictures;
    static std::map<std::string, Bytes>* original;
};

fs::path* Vardpack::root = nullptr;
fs::path* Vardpack::disc = nullptr;
fs::path* Vardpack::pictures = nullptr;
std::map<std::string, Bytes>* Vardpack::original = nullptr;

TEST_F(Vardpack, UnchangedPicturesGiveTheDiscsOwnArchives) {
    const fs::path empty = freshFolder("no-pictures");
    for (const fs::path& folder : {*pictures, empty}) {
        SCOPED_TRACE(folder.string());
        const fs::path out = freshFolder("unchanged-out");
        const ProcessResult r = pack({disc->string(), folder.string(), out.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("0 pictures changed, 670 kept\n"), std::string::npos) << r.out;
        for (int32_t f = 0; f < sourceFileCount; ++f) EXPECT_TRUE(archive(out, f) == archive(*disc, f)) << sourceFileName(f);
        EXPECT_EQ(listFiles(out / "OLM"), "EVEGRAPH.BIN\nFGTGRAPH.BIN\nSD.BIN\n");
    }
    // --check writes nothing, and --all gives every entry's budget.
    const fs::path out = *root / "checked";
    const ProcessResult r = pack({"--check", disc->string(), "--all", pictures->string(), out.string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_NE(r.out.find("\nEVEGR_01.BMP  "), std::string::npos);
    EXPECT_NE(r.out.find(" bytes (13 sectors), "), std::string::npos);
    EXPECT_NE(r.out.find("\nSDDAT_0C.BMP  "), std::string::npos);
    EXPECT_NE(r.out.find("\nSD.BIN  "), std::string::npos);
}

TEST_F(Vardpack, EditsByImageMagickAndPillowComeBackAsEdited) {
    if (!haveTools()) GTEST_SKIP() << "needs ImageMagick and Pillow (scripts/test.sh installs them)";
    const fs::path edits = freshFolder("edits");
    auto run = [&](const std::string& program, const std::vector<std::string>& arguments) {
        const ProcessResult r = runProcess(program, arguments, root->string());
        ASSERT_EQ(r.status, 0) << program << ": " << r.out << r.err;
    };
    const fs::path in = *pictures;
    // ImageMagick: an 8-bit picture with a reordered table, RLE8 in a V5
    // header; the same as BMP3 (a 40-byte header); and 32 bits with bit
    // fields, in a colour the palette has.
    run(convert, {(in / "EVEGR_00.BMP").string(), "-fill", "rgb(200,16,8)", "-draw", "rectangle 10,10,90,60", "-type",
                  "palette", (edits / "EVEGR_00.BMP").string()});
    run(convert, {(in / "EVEGR_1A.BMP").string(), "+antialias", "-fill", "rgb(16,200,8)", "-draw", "circle 160,112 160,150",
                  "-type", "palette", "-compress", "RLE", "BMP3:" + (edits / "EVEGR_1A.BMP").string()});
    const ProcessResult corner =
        runProcess(convert, {(in / "FGTGR_10.BMP").string(), "-format", "%[hex:p{0,0}]", "info:"}, root->string());
    ASSERT_EQ(corner.status, 0) << corner.err;
    run(convert, {(in / "FGTGR_10.BMP").string(), "-fill", "#" + corner.out.substr(0, 6), "-draw", "rectangle 0,0,319,20",
                  "-type", "TrueColorAlpha", (edits / "FGTGR_10.BMP").string()});
    // Pillow: a new colour in an indexed picture, and a true-colour one.
    run(python, {pictureTool, "new-colour", (in / "EVEGR_Z6.BMP").string(), (edits / "EVEGR_Z6.BMP").string()});
    run(python, {pictureTool, "true-colour", (in / "FGTGR_59.BMP").string(), (edits / "FGTGR_59.BMP").string()});
    run(python, {pictureTool, "new-colour", (in / "SDDAT_04.BMP").string(), (edits / "SDDAT_04.BMP").string()});
    const fs::path out = freshFolder("edits-out");
    const ProcessResult r = pack({disc->string(), edits.string(), out.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("6 pictures changed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("EVEGR_00.BMP  "), std::string::npos);
    EXPECT_EQ(r.out.find("packing"), std::string::npos) << "a progress line in redirected output";
    expectRoundTrip(out, edits);

    // On a terminal, a progress line while packing.
    const std::optional<std::string> script = onPath("script");
    if (!script) return;
    const ProcessResult console = runProcess(
        *script, {"-qec", "'" + vardpack + "' --check '" + disc->string() + "' '" + edits.string() + "' x", "/dev/null"},
        root->string());
    EXPECT_EQ(console.status, 0) << console.out;
    EXPECT_NE(console.out.find("packing 1 of 6\r"), std::string::npos) << console.out;
    EXPECT_NE(console.out.find("packing 6 of 6\r"), std::string::npos) << console.out;
}

TEST_F(Vardpack, HandMadeFilesInFormatsTheWritersDoNotWrite) {
    const fs::path edits = freshFolder("hand-made");
    // A sheet in RLE4 with deltas and early ends of lines: rows 100 to 199
    // cleared to index 0, a band of index 5 in rows 300 to 309.
    Picture sheet = parseVardBmp(original->at("SDDAT_02.BMP"));
    std::fill(sheet.indices.begin() + 100 * 40, sheet.indices.begin() + 200 * 40, 0);
    for (int32_t y = 300; y < 310; ++y)
        for (int32_t x = 12; x < 40; ++x) sheet.indices[static_cast<size_t>(y * 40 + x)] = 5;
    writeFile(edits / "SDDAT_02.BMP", rle4(sheet));
    // True colour from the palette: 16 bits 5-5-5 bottom-up, 24 bits top-down.
    Picture a = parseVardBmp(original->at("EVEGR_05.BMP"));
    std::fill(a.indices.begin(), a.indices.begin() + 320 * 40, a.indices[320 * 100 + 7]);
    writeFile(edits / "EVEGR_05.BMP", bottomUp555(a));
    Picture b = parseVardBmp(original->at("FGTGR_2C.BMP"));
    for (size_t i = 0; i < b.indices.size(); i += 3) b.indices[i] = b.indices[0];
    writeFile(edits / "FGTGR_2C.BMP", topDown24(b));

    const fs::path out = freshFolder("hand-made-out");
    const ProcessResult r = pack({disc->string(), edits.string(), out.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("3 pictures changed, 667 kept"), std::string::npos) << r.out;
    std::map<std::string, Bytes> again = extract(out);
    const Picture sheetAgain = parseVardBmp(again["SDDAT_02.BMP"]);
    EXPECT_TRUE(sheetAgain.indices == sheet.indices);
    EXPECT_TRUE(sheetAgain.table == sheet.table);
    for (const auto& [name, intended] : {std::pair<std::string, Picture>{"EVEGR_05.BMP", a}, {"FGTGR_2C.BMP", b}}) {
        const Picture got = parseVardBmp(again[name]);
        EXPECT_TRUE(got.table == intended.table) << name;
        size_t differing = 0;
        for (size_t i = 0; i < got.indices.size(); ++i) differing += got.colour(i) != intended.colour(i) ? 1u : 0u;
        EXPECT_EQ(differing, 0u) << name;
    }
    for (const char* name : {"EVEGR_04.BMP", "EVEGR_06.BMP", "SDDAT_01.BMP", "SDDAT_03.BMP", "SDDAT_0C.BMP"})
        EXPECT_TRUE(again[name] == original->at(name)) << name;
}

// Entries whose blocks unpack to less than their pictures take the rest
// from the entries before them. One after an edited entry is packed anew to
// its own picture; one that would not fit then is an error naming both.
TEST_F(Vardpack, EntriesThatTakeBytesFromAnEditedOneArePackedAnew) {
    if (!haveTools()) GTEST_SKIP() << "needs Pillow (scripts/test.sh installs it)";
    const fs::path shortDisc = freshFolder("short-disc");
    fs::create_directories(shortDisc / "OLM");
    Bytes eve = archive(*disc, 0);
    Bytes sheets = archive(*disc, 2);
    auto entryOffset = [](int32_t i) {
        size_t offset = 0;
        for (int32_t k = 0; k < i; ++k) offset += static_cast<size_t>(evegraphSectorCounts[k]) * imageSectorSize;
        return offset;
    };
    shortenBlock(eve, entryOffset(3), tiledPaletteBytes + tileBytes);  // EVEGR_03: a palette and tile 0
    shortenBlock(eve, entryOffset(307), tiledPaletteBytes + tileBytes);  // EVEGR_J3, in 6 sectors
    writeFile(shortDisc / "OLM" / "EVEGRAPH.BIN", eve);
    fs::copy_file(*disc / "OLM" / "FGTGRAPH.BIN", shortDisc / "OLM" / "FGTGRAPH.BIN");
    // SDDAT_0C, the last sheet: a palette and 100 rows.
    shortenBlock(sheets, sheetOffset(sheets, 12), sheetPaletteBytes + 100 * sheetRowBytes);
    writeFile(shortDisc / "OLM" / "SD.BIN", sheets);
    const std::map<std::string, Bytes> before = extract(shortDisc);

    // Nothing edited: the archives stay as they are, short blocks included.
    {
        const fs::path out = freshFolder("short-unchanged");
        const ProcessResult r = pack({shortDisc.string(), freshFolder("none").string(), out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(archive(out, 0) == eve);
    }
    // EVEGR_02 and SDDAT_0B edited: EVEGR_03 and SDDAT_0C are packed anew
    // and show what they showed.
    const fs::path edits = freshFolder("short-edits");
    for (const char* name : {"EVEGR_02.BMP", "SDDAT_0B.BMP"}) {
        writeFile(edits / "in.bmp", before.at(name));
        ASSERT_EQ(runProcess(python, {pictureTool, "new-colour", (edits / "in.bmp").string(), (edits / name).string()},
                             root->string()).status, 0);
    }
    fs::remove(edits / "in.bmp");
    const fs::path out = freshFolder("short-out");
    const ProcessResult r = pack({shortDisc.string(), edits.string(), out.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("EVEGR_03.BMP  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("packed anew: it took bytes from EVEGR_02.BMP"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("packed anew: it took bytes from SDDAT_0B.BMP"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 pictures changed, 2 packed anew with them, 666 kept"), std::string::npos) << r.out;
    std::map<std::string, Bytes> again = extract(out);
    for (const char* name : {"EVEGR_03.BMP", "EVEGR_04.BMP", "EVEGR_J3.BMP", "SDDAT_0C.BMP"})
        EXPECT_TRUE(again[name] == before.at(name)) << name;
    for (const char* name : {"EVEGR_02.BMP", "SDDAT_0B.BMP"}) {
        const fs::path file = freshFolder("short-again") / name;
        writeFile(file, again[name]);
        expectSameColours(edits / name, file);
    }

    // EVEGR_J2 edited: EVEGR_J3's own picture, noise from EVEGR_J2 in 34
    // tiles, does not fit its 6 sectors.
    const fs::path tight = freshFolder("tight-edits");
    writeFile(tight / "in.bmp", before.at("EVEGR_J2.BMP"));
    ASSERT_EQ(runProcess(python, {pictureTool, "new-colour", (tight / "in.bmp").string(), (tight / "EVEGR_J2.BMP").string()},
                         root->string()).status, 0);
    fs::remove(tight / "in.bmp");
    const fs::path none = *root / "tight-out";
    const ProcessResult refused = pack({shortDisc.string(), tight.string(), none.string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("vardpack: EVEGR_J3.BMP: takes bytes from EVEGR_J2.BMP, so it is packed anew, but it packs to "),
              std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("more than its 6 sectors hold\n"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(none));
}

// Every refusal: its status, its messages (each failing picture named), and
// nothing written.
TEST_F(Vardpack, RefusalsSayWhatIsWrongAndWriteNothing) {
    if (!haveTools()) GTEST_SKIP() << "needs ImageMagick and Pillow (scripts/test.sh installs them)";
    auto tool = [&](const std::vector<std::string>& arguments) {
        const ProcessResult r = runProcess(python, arguments, root->string());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    };
    const fs::path in = *pictures;
    // Files for the cases, made once.
    const fs::path files = freshFolder("refusal-files");
    tool({pictureTool, "noise", (in / "EVEGR_00.BMP").string(), (files / "noise-eve").string(), "1", "256"});
    tool({pictureTool, "noise", (in / "FGTGR_07.BMP").string(), (files / "noise-fgt").string(), "2", "256"});
    for (const char* sheet : {"SDDAT_03.BMP", "SDDAT_07.BMP", "SDDAT_09.BMP"})
        tool({pictureTool, "noise", (in / sheet).string(), (files / sheet).string(), "3", "16"});
    tool({pictureTool, "new-colour", (in / "EVEGR_10.BMP").string(), (files / "new-colour").string()});
    // A sheet has 16 entries: 20 new colours are more than it can have free.
    tool({pictureTool, "new-colours", (in / "SDDAT_03.BMP").string(), (files / "new-colours").string(), "20"});
    const ProcessResult resized = runProcess(convert, {(in / "EVEGR_00.BMP").string(), "-sample", "100x100!",
                                                       (files / "small").string()}, root->string());
    ASSERT_EQ(resized.status, 0) << resized.err;
    // True colour with one pixel the palette does not have.
    Picture tc = parseVardBmp(original->at("EVEGR_11.BMP"));
    Bytes trueColour = topDown24(tc);
    const size_t pixel = 54 + static_cast<size_t>(3 * 7) + 960 * 3;  // (7, 3)
    trueColour[pixel] = 0x08;
    trueColour[pixel + 1] = 0x10;
    trueColour[pixel + 2] = 0xC8;
    writeFile(files / "true-colour", trueColour);
    // An 8-bit file whose table has 16 entries and a pixel with index 20.
    Picture shortTable = parseVardBmp(original->at("EVEGR_12.BMP"));
    Bytes indexed = bmpHeaders(320, 224, 8, 0, 16, 320 * 224);
    for (size_t c = 0; c < 16; ++c) put32(indexed, 54 + 4 * c, shortTable.table[c]);
    for (int32_t y = 223; y >= 0; --y)
        for (int32_t x = 0; x < 320; ++x) indexed.push_back(x == 5 && y == 9 ? 20 : shortTable.indices[static_cast<size_t>(y * 320 + x)] & 15);
    writeFile(files / "index-20", indexed);

    const fs::path damaged = freshFolder("damaged-disc");
    fs::create_directories(damaged / "OLM");
    for (int32_t f = 0; f < sourceFileCount; ++f) {
        Bytes bytes = archive(*disc, f);
        if (f == 1) bytes.resize(1000000);
        writeFile(damaged / "OLM" / sourceFileName(f), bytes);
    }

    using Pictures = std::vector<std::pair<std::string, fs::path>>;  // name in PICTURES, file to copy
    enum Output { outputFolder, noOutput, discAsOutput, extraOperand };
    const struct {
        const char* what;
        Pictures pictures;
        std::vector<std::string> options;
        int status;
        std::vector<std::string> errors;  // each must be in standard error
        fs::path disc = {};               // the sample disc if empty
        Output output = outputFolder;
    } cases[] = {
        {"a name that names no entry", {{"EVEGR_Z7.BMP", in / "EVEGR_00.BMP"}, {"SDDAT_0D.BMP", in / "SDDAT_00.BMP"}}, {}, 1,
         {"vardpack: EVEGR_Z7.BMP: names no picture of the disc\n", "vardpack: SDDAT_0D.BMP: names no picture of the disc\n"}},
        {"two files for one entry", {{"EVEGR_00.BMP", in / "EVEGR_00.BMP"}, {"evegr_00.bmp", files / "noise-eve"}}, {}, 1,
         {"vardpack: evegr_00.bmp: names the same picture as EVEGR_00.BMP\n"}},
        {"not a BMP", {{"EVEGR_00.BMP", MKDISC_BINARY}}, {}, 1, {"vardpack: EVEGR_00.BMP: "}},
        {"a wrong size", {{"EVEGR_00.BMP", files / "small"}}, {}, 1, {"vardpack: EVEGR_00.BMP: ", "320"}},
        {"an index beyond the colour table", {{"EVEGR_12.BMP", files / "index-20"}}, {}, 1, {"vardpack: EVEGR_12.BMP: ", "(5, 9)"}},
        {"a true-colour pixel the palette does not have", {{"EVEGR_11.BMP", files / "true-colour"}}, {}, 1,
         {"vardpack: EVEGR_11.BMP: ", "(7, 3)", "#C81008"}},
        {"a new colour with --keep-palette", {{"EVEGR_10.BMP", files / "new-colour"}}, {"--keep-palette"}, 1,
         {"vardpack: EVEGR_10.BMP: "}},
        {"more new colours than free palette entries", {{"SDDAT_03.BMP", files / "new-colours"}}, {}, 1,
         {"vardpack: SDDAT_03.BMP: has 20 colours new to the palette, more than the ",
          " palette entries that the disc's picture does not use\n"}},
        {"every picture that fails, in whatever way",
         {{"EVEGR_00.BMP", files / "noise-eve"}, {"FGTGR_07.BMP", files / "noise-fgt"}, {"EVEGR_01.BMP", files / "small"}}, {}, 1,
         {"vardpack: EVEGR_00.BMP: packs to ", " more than its 13 sectors hold\n",
          "vardpack: FGTGR_07.BMP: packs to ", " more than its 12 sectors hold\n", "vardpack: EVEGR_01.BMP: is 100 x 100"}},
        {"sheets that do not fit SD.BIN",
         {{"SDDAT_03.BMP", files / "SDDAT_03.BMP"}, {"SDDAT_07.BMP", files / "SDDAT_07.BMP"}, {"SDDAT_09.BMP", files / "SDDAT_09.BMP"}},
         {}, 1, {"vardpack: SD.BIN: the sheets pack to ", "; edited: SDDAT_03.BMP, SDDAT_07.BMP, SDDAT_09.BMP\n"}},
        {"a damaged entry on the disc", {}, {}, 1, {"vardpack: FGTGR_"}, damaged},
        {"an unknown option", {}, {"--fast"}, 2, {"vardpack: unknown option --fast\nusage: vardpack "}},
        {"a missing operand", {}, {}, 2, {"usage: vardpack "}, {}, noOutput},
        {"an extra operand", {}, {}, 2, {"vardpack: too many operands: extra\n"}, {}, extraOperand},
        {"OUTPUT is the disc's folder", {}, {}, 2, {"OUTPUT is the disc's own folder"}, {}, discAsOutput},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = freshFolder("refusal-pictures");
        for (const auto& [name, file] : c.pictures) fs::copy_file(file, folder / name);
        const fs::path discFolder = c.disc.empty() ? *disc : c.disc;
        const fs::path out = *root / "refusal-out";
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {discFolder.string(), folder.string()});
        if (c.output != noOutput) arguments.push_back(c.output == discAsOutput ? discFolder.string() : out.string());
        if (c.output == extraOperand) arguments.push_back("extra");
        const Bytes discBefore = archive(discFolder, 0);
        const ProcessResult r = pack(arguments);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        for (const std::string& error : c.errors) EXPECT_NE(r.err.find(error), std::string::npos) << error << " in:\n" << r.err;
        EXPECT_FALSE(fs::exists(out));
        EXPECT_TRUE(archive(discFolder, 0) == discBefore);
        fs::remove_all(folder);
    }
}

// A file that OUTPUT/OLM already holds under another name form is replaced
// and keeps its name; no temporary file is left.
TEST_F(Vardpack, OutputFilesKeepTheirNames) {
    const fs::path out = freshFolder("named-out");
    fs::create_directories(out / "olm");
    writeFile(out / "olm" / "evegraph.bin;1", Bytes{1, 2, 3});
    writeFile(out / "olm" / "Sd.Bin", Bytes{4});
    writeFile(out / "olm" / "notes.txt", Bytes{'k', 'e', 'e', 'p'});
    const ProcessResult r = pack({disc->string(), freshFolder("named-none").string(), out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listFiles(out / "olm"), "FGTGRAPH.BIN\nSd.Bin\nevegraph.bin;1\nnotes.txt\n");
    EXPECT_TRUE(readBytes(out / "olm" / "evegraph.bin;1") == archive(*disc, 0));
    EXPECT_TRUE(readBytes(out / "olm" / "Sd.Bin") == archive(*disc, 2));
    EXPECT_TRUE(readBytes(out / "olm" / "notes.txt") == (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(fs::exists(out / "OLM"));
}

TEST_F(Vardpack, HelpAndVersion) {
    const ProcessResult help = pack({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: vardpack ", 0), 0u) << help.out;
    const ProcessResult version = pack({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "vardpack " VARD_EXPECTED_VERSION "\n");
}

// An interrupt at any moment leaves each of the three files either as it
// was or whole and new, and no temporary file.
TEST_F(Vardpack, AnInterruptLeavesEachFileOldOrNew) {
    // Every picture edited in one pixel: a long run of packing and writing.
    const fs::path edits = freshFolder("interrupt-edits");
    for (const auto& [name, bytes] : *original) {
        Bytes edited = bytes;
        const size_t pixels = littleEndian(bytes, 10, 4);
        edited[pixels] = static_cast<uint8_t>(edited[pixels] ^ (name.rfind("SDDAT_", 0) == 0 ? 0x01 : 0x80));
        writeFile(edits / name, edited);
    }
    const fs::path whole = freshFolder("interrupt-whole");
    ASSERT_EQ(pack({disc->string(), edits.string(), whole.string()}).status, 0);
    Bytes before[sourceFileCount], after[sourceFileCount];
    for (int32_t f = 0; f < sourceFileCount; ++f) {
        before[f] = archive(*disc, f);
        after[f] = archive(whole, f);
        ASSERT_FALSE(before[f] == after[f]) << sourceFileName(f);
    }
    const fs::path out = freshFolder("interrupt-out");
    for (int delayMs = 20; delayMs <= 1000; delayMs += 90) {
        SCOPED_TRACE(delayMs);
        fs::remove_all(out);
        fs::create_directories(out / "OLM");
        for (int32_t f = 0; f < sourceFileCount; ++f) writeFile(out / "OLM" / sourceFileName(f), before[f]);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            execl(vardpack.c_str(), vardpack.c_str(), disc->c_str(), edits.c_str(), out.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        usleep(static_cast<useconds_t>(delayMs) * 1000);
        kill(child, SIGINT);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE((WIFEXITED(status) && (WEXITSTATUS(status) == 130 || WEXITSTATUS(status) == 0)) ||
                    (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)) << status;
        EXPECT_EQ(listFiles(out / "OLM"), "EVEGRAPH.BIN\nFGTGRAPH.BIN\nSD.BIN\n");
        for (int32_t f = 0; f < sourceFileCount; ++f) {
            const Bytes now = archive(out, f);
            EXPECT_TRUE(now == before[f] || now == after[f]) << sourceFileName(f);
        }
    }
}

}  // namespace
