// `vard --png` and vardpack's PNG input, through the real binaries on the
// sample disc: the 670 files of one --png run against the BMP run's (names,
// console bytes, status; pixels and palettes through Pillow; pngcheck) and
// against a run pinned to one CPU (no encoder threads), the command lines
// that choose the output, the messages that name a PNG file, a write that
// fails, and edits saved as PNG by Pillow and ImageMagick put back by
// vardpack.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "driver/disc_layout.h"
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
const Bytes pngSignature = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};

// "7,381 transparent ..." as "7381 transparent ...", for std::stol.
std::string replacedCommas(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ','), text.end());
    return text;
}

std::string withPngNames(std::string text) {
    for (size_t at = text.find(".BMP"); at != std::string::npos; at = text.find(".BMP", at)) text.replace(at, 4, ".PNG");
    return text;
}

class VardPng : public ::testing::Test {
protected:
    // The sample disc and vard's BMP run over it, for all tests; the one
    // --png run over the whole disc is the first test's own, as each test
    // runs in a process of its own.
    static void SetUpTestSuite() {
        root = new fs::path(freshFolder("vard-png"));
        disc = new fs::path(*root / "disc");
        bmps = new fs::path(*root / "bmp");
        const ProcessResult made = copySampleDisc(*disc);
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        fs::create_directories(*bmps);
        bmpRun = new ProcessResult(runProcess(vard, {"q"}, bmps->string(), {{"VARD_DRIVE_Q", disc->string()}}));
    }
    static void TearDownTestSuite() {
        fs::remove_all(*root);
        delete root;
        delete disc;
        delete bmps;
        delete bmpRun;
    }
    void SetUp() override { ASSERT_EQ(bmpRun->status, 0) << bmpRun->out; }

    static bool havePillow() {
        return fs::exists(python) && runProcess(python, {"-c", "import PIL"}, root->string()).status == 0;
    }

    static ProcessResult runVard(const std::vector<std::string>& arguments, const fs::path& folder,
                                 const fs::path& from) {
        return runProcess(vard, arguments, folder.string(), {{"VARD_DRIVE_Q", from.string()}});
    }

    static Bytes archive(const fs::path& folder, int32_t file) { return readBytes(folder / "OLM" / sourceFileName(file)); }

    static fs::path* root;
    static fs::path* disc;
    static fs::path* bmps;
    static ProcessResult* bmpRun;
};

fs::path* VardPng::root = nullptr;
fs::path* VardPng::disc = nullptr;
fs::path* VardPng::bmps = nullptr;
ProcessResult* VardPng::bmpRun = nullptr;

// Every check of all 670 files on the one --png run.
TEST_F(VardPng, The670PngFilesAgainstTheBmpRun) {
    const fs::path pngs = *root / "png";
    fs::create_directories(pngs);
    const ProcessResult pngRun = runVard({"--png", "q"}, pngs, *disc);
    ASSERT_EQ(pngRun.status, 0) << pngRun.out;
    EXPECT_EQ(pngRun.out, bmpRun->out);  // the count-down, byte for byte, and nothing else
    EXPECT_EQ(pngRun.err, "");
    const std::string names = listFiles(pngs);
    EXPECT_EQ(names, withPngNames(listFiles(*bmps)));
    EXPECT_NE(names.find("EVEGR_00.PNG\n"), std::string::npos);
    EXPECT_NE(names.find("SDDAT_0C.PNG\n"), std::string::npos);
    const PictureFiles files = readFolder(pngs);
    ASSERT_EQ(files.size(), 670u);
    for (const auto& [name, bytes] : files)
        EXPECT_TRUE(bytes.size() > 8 && std::equal(pngSignature.begin(), pngSignature.end(), bytes.begin())) << name;

    // Fed back unchanged: the disc's own files, byte for byte.
    const fs::path out = freshFolder("unchanged-png-out");
    const ProcessResult r = runProcess(vardpack, {disc->string(), pngs.string(), out.string()}, root->string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "0 pictures changed, 670 kept\nwritten: " + (out / "OLM").string() + "\n");
    for (int32_t f = 0; f < sourceFileCount; ++f) EXPECT_TRUE(archive(out, f) == archive(*disc, f)) << sourceFileName(f);

    // Pixels and palettes, every entry of it, as Pillow reads them; and
    // pngcheck finds nothing wrong in any file (-q: it names only those).
    const bool pillow = havePillow();
    if (pillow) {
        const ProcessResult same = runProcess(python, {pictureTool, "png-matches-bmp", pngs.string(), bmps->string()},
                                              root->string());
        EXPECT_EQ(same.status, 0) << same.out << same.err;
    }
    const std::optional<std::string> pngcheck = onPath("pngcheck");
    if (pngcheck) {
        std::vector<std::string> arguments = {"-q"};
        for (const auto& entry : fs::directory_iterator(pngs)) arguments.push_back(entry.path().filename().string());
        ASSERT_EQ(arguments.size(), 671u);
        const ProcessResult checked = runProcess(*pngcheck, arguments, pngs.string());
        EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
        EXPECT_EQ(checked.out, "");
    }

    // The same run pinned to one CPU, its pictures encoded one by one on
    // the run's own thread: the same console and the same bytes in every
    // file as the run above on as many encoder threads as its CPUs.
    const std::optional<std::string> taskset = onPath("taskset");
    if (taskset) {
        const fs::path pinned = *root / "png-one-cpu";
        fs::create_directories(pinned);
        const ProcessResult one = runProcess(*taskset, {"-c", oneCpu(), vard, "--png", "q"}, pinned.string(),
                                             {{"VARD_DRIVE_Q", disc->string()}});
        EXPECT_EQ(one.status, 0) << one.err;
        EXPECT_EQ(one.out, pngRun.out);
        EXPECT_TRUE(readFolder(pinned) == files);
    }
    if (!pillow || !pngcheck || !taskset)
        GTEST_SKIP() << "the comparison through Pillow, pngcheck's checks and the run on one CPU need python3-pil, "
                        "pngcheck and taskset (scripts/test.sh installs the first two; taskset is util-linux's)";
}

TEST_F(VardPng, AWriteThatFailsEndsTheRunAtItsFileWithOrWithoutEncoderThreads) {
    // EVEGR_05's name leads to a device that takes no byte: the run stops
    // there as the BMP run does, with the same message, and writes no file
    // after it, though the encoder threads have encoded pictures beyond it.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::optional<std::string> taskset = onPath("taskset");
    const fs::path asBmp = freshFolder("full-bmp");
    fs::create_symlink("/dev/full", asBmp / "EVEGR_05.BMP");
    const ProcessResult b = runVard({"q"}, asBmp, *disc);
    EXPECT_EQ(b.status, 1);
    EXPECT_EQ(b.out, "566\r565\r564\r563\r562\r561\rfile write error.[EVEGR_05.BMP]\n");
    for (const bool pinned : {false, true}) {
        if (pinned && !taskset) continue;
        SCOPED_TRACE(pinned ? "on one CPU" : "on every CPU");
        const fs::path asPng = freshFolder("full-png");
        fs::create_symlink("/dev/full", asPng / "EVEGR_05.PNG");
        const ProcessResult p =
            pinned ? runProcess(*taskset, {"-c", oneCpu(), vard, "--png", "q"}, asPng.string(),
                                {{"VARD_DRIVE_Q", disc->string()}})
                   : runVard({"--png", "q"}, asPng, *disc);
        EXPECT_EQ(p.status, 1);
        EXPECT_EQ(p.out, withPngNames(b.out));
        EXPECT_EQ(listFiles(asPng), "EVEGR_00.PNG\nEVEGR_01.PNG\nEVEGR_02.PNG\nEVEGR_03.PNG\nEVEGR_04.PNG\n");  // and the link
    }
    if (!taskset) GTEST_SKIP() << "the run on one CPU needs taskset (util-linux)";
}

TEST_F(VardPng, CommandLines) {
    const std::string help = runVard({"--help"}, *root, *disc).out;
    ASSERT_NE(help.find("--png"), std::string::npos) << help;
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string out;            // the whole console, when `files` is empty
        std::string files;          // the first file written, if any
    } table[] = {
        {{"--png"}, 1, "VARD [CD-DRIVE]\n", ""},
        {{"--x", "q"}, 1, "unknown option.[--x]\n", ""},
        {{"--png", "--bmp", "q"}, 1, "unknown option.[--bmp]\n", ""},
        {{"--", "q"}, 1, "unknown option.[--]\n", ""},
        {{"--PNG", "q"}, 1, "unknown option.[--PNG]\n", ""},
        {{"--help"}, 0, help, ""},
        {{"--png", "--help"}, 0, help, ""},
        {{"-h", "--png"}, 0, help, ""},
        // Only the first argument names the drive: what follows it is no option.
        {{"q", "--png"}, 0, "", "EVEGR_00.BMP"},
        {{"q:\\", "--x"}, 0, "", "EVEGR_00.BMP"},
    };
    for (const auto& c : table) {
        std::string shown;
        for (const std::string& a : c.arguments) shown += a + " ";
        SCOPED_TRACE(shown);
        const fs::path out = freshFolder("command-line");
        const ProcessResult r = runVard(c.arguments, out, *disc);
        EXPECT_EQ(r.status, c.status);
        if (c.files.empty()) {
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(listFiles(out), "");
        } else {
            EXPECT_EQ(r.out, bmpRun->out);
            EXPECT_EQ(listFiles(out), listFiles(*bmps));
        }
    }
}

TEST_F(VardPng, MessagesNameThePngFileAndOldFilesAreReplaced) {
    // A disc whose EVEGRAPH.BIN ends inside entry 3: the same run as BMP,
    // stopped at the same entry, its names ending in .PNG; the picture that
    // was there before under the name is replaced.
    const fs::path cut = *root / "cut";
    fs::create_directories(cut / "OLM");
    for (int32_t f = 0; f < sourceFileCount; ++f)
        fs::copy_file(*disc / "OLM" / sourceFileName(f), cut / "OLM" / sourceFileName(f));
    size_t keep = 0;
    for (int32_t i = 0; i < 3; ++i) keep += tiledArchives[0].sectorCounts[i] * static_cast<size_t>(imageSectorSize);
    fs::resize_file(cut / "OLM" / "EVEGRAPH.BIN", keep + 100);
    const fs::path asBmp = freshFolder("cut-bmp"), asPng = freshFolder("cut-png");
    writeFile(asPng / "EVEGR_00.PNG", {'o', 'l', 'd'});
    const ProcessResult b = runVard({"q"}, asBmp, cut), p = runVard({"--png", "q"}, asPng, cut);
    EXPECT_EQ(b.status, 1);
    EXPECT_EQ(p.status, 1);
    EXPECT_NE(b.out.find("file data error.[EVEGR_03.BMP]\n"), std::string::npos) << b.out;
    EXPECT_EQ(p.out, withPngNames(b.out));
    EXPECT_EQ(listFiles(asPng), "EVEGR_00.PNG\nEVEGR_01.PNG\nEVEGR_02.PNG\n");
    const Bytes replaced = readBytes(asPng / "EVEGR_00.PNG");
    EXPECT_TRUE(replaced.size() > 8 && std::equal(pngSignature.begin(), pngSignature.end(), replaced.begin()));

    // A PNG and a BMP for one entry are two files for one entry.
    const fs::path both = freshFolder("both-formats");
    fs::copy_file(asPng / "EVEGR_01.PNG", both / "evegr_01.png");
    fs::copy_file(*bmps / "EVEGR_01.BMP", both / "EVEGR_01.BMP");
    const fs::path out = *root / "both-out";
    const ProcessResult twice = runProcess(vardpack, {disc->string(), both.string(), out.string()}, root->string());
    EXPECT_EQ(twice.status, 1);
    EXPECT_EQ(twice.err, "vardpack: evegr_01.png: names the same picture as EVEGR_01.BMP\n");
    EXPECT_FALSE(fs::exists(out));

    // A name that cannot be created: the BMP writer's message, with the PNG name.
    const fs::path blocked = freshFolder("blocked-png");
    fs::create_directories(blocked / "EVEGR_01.PNG");
    const ProcessResult r = runVard({"--png", "q"}, blocked, *disc);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "566\r565\rfile create errror.[EVEGR_01.PNG]\n");
}

TEST_F(VardPng, EditsSavedAsPngByPillowAndImageMagickComeBackAsEdited) {
    if (!havePillow() || !fs::exists(convert))
        GTEST_SKIP() << "needs ImageMagick and Pillow (scripts/test.sh installs them)";
    const fs::path edits = freshFolder("png-edits");
    auto run = [&](const std::string& program, const std::vector<std::string>& arguments) -> std::string {
        const ProcessResult r = runProcess(program, arguments, root->string());
        EXPECT_EQ(r.status, 0) << program << ": " << r.out << r.err;
        return r.out;
    };
    // Pillow: indexed with the disc's palette and with it reordered, RGB,
    // RGBA with pixels erased, grey, a 4-bit sheet with a new colour.
    run(python, {pictureTool, "png-edits", bmps->string(), edits.string()});
    ASSERT_EQ(listFiles(edits), "EVEGR_03.PNG\nEVEGR_04.png\nEVEGR_10.PNG\nFGTGR_00.PNG\nFGTGR_01.PNG\nSDDAT_04.PNG\n");
    // ImageMagick: PNG8 with a new colour (its palette made anew), PNG24,
    // PNG48 and an interlaced PNG8 sheet, each with a box in a colour of
    // the picture.
    auto corner = [&](const fs::path& file) {
        return "#" + run(convert, {file.string(), "-format", "%[hex:p{0,0}]", "info:"}).substr(0, 6);
    };
    const fs::path in = *bmps;
    run(convert, {(in / "EVEGR_00.BMP").string(), "-fill", "rgb(200,16,8)", "-draw", "rectangle 10,10,90,60",
                  "PNG8:" + (edits / "EVEGR_00.PNG").string()});
    run(convert, {(in / "EVEGR_20.BMP").string(), "-fill", corner(in / "EVEGR_20.BMP"), "-draw",
                  "rectangle 0,0,319,20", "PNG24:" + (edits / "EVEGR_20.PNG").string()});
    run(convert, {(in / "FGTGR_30.BMP").string(), "-fill", corner(in / "FGTGR_30.BMP"), "-draw",
                  "rectangle 100,100,200,150", "-depth", "16", "PNG48:" + (edits / "FGTGR_30.PNG").string()});
    run(convert, {(in / "SDDAT_09.BMP").string(), "-fill", corner(in / "SDDAT_09.BMP"), "-draw",
                  "rectangle 0,0,39,60", "-interlace", "PNG", "PNG8:" + (edits / "SDDAT_09.PNG").string()});
    ASSERT_FALSE(HasFailure());
    // What the files are, as pngcheck-free bytes say: IHDR's depth and
    // colour type (offsets 24, 25) and interlace (28).
    const struct {
        const char* name;
        int depth, colourType, interlace;
    } kinds[] = {{"EVEGR_03.PNG", 8, 3, 0}, {"EVEGR_04.png", 8, 3, 0}, {"EVEGR_10.PNG", 8, 0, 0},
                 {"FGTGR_00.PNG", 8, 2, 0}, {"FGTGR_01.PNG", 8, 6, 0}, {"SDDAT_04.PNG", 4, 3, 0},
                 {"EVEGR_00.PNG", 8, 3, 0}, {"EVEGR_20.PNG", 8, 2, 0}, {"FGTGR_30.PNG", 16, 2, 0},
                 {"SDDAT_09.PNG", -1, 3, 1}};
    for (const auto& k : kinds) {
        const Bytes file = readBytes(edits / k.name);
        ASSERT_GT(file.size(), 29u) << k.name;
        if (k.depth > 0) {
            EXPECT_EQ(file[24], k.depth) << k.name;
        }
        EXPECT_EQ(file[25], k.colourType) << k.name;
        EXPECT_EQ(file[28], k.interlace) << k.name;
    }

    const fs::path out = freshFolder("png-edits-out");
    const ProcessResult r = runProcess(vardpack, {disc->string(), edits.string(), out.string()}, root->string());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("10 pictures changed, 660 kept\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nFGTGR_01.PNG: 64 transparent pixels taken by their colour (the disc's pictures have no "
                         "transparency)\n"),
              std::string::npos)
        << r.out;
    // An indexed file's transparent entry (tRNS), counted by its pixels:
    // the box of 121 x 61 and what else of the picture has its index.
    const size_t note = r.out.find("\nEVEGR_03.PNG: ");
    ASSERT_NE(note, std::string::npos) << r.out;
    const std::string line = r.out.substr(note + 15, r.out.find('\n', note + 1) - note - 15);
    EXPECT_NE(line.find(" transparent pixels taken by their colour"), std::string::npos) << line;
    EXPECT_GE(std::stol(replacedCommas(line)), 121 * 61) << line;

    // Extracted again: each edit as it was saved, at 5 bits a component;
    // every other picture as before, byte for byte.
    const PictureFiles again = extractPictures(vard, out);
    ASSERT_EQ(again.size(), 670u);
    const PictureFiles before = readFolder(*bmps);
    std::map<std::string, std::string> edited;  // BMP name -> the edit's file name
    for (const auto& entry : fs::directory_iterator(edits)) {
        std::string name = entry.path().filename().string();
        for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        edited[name.substr(0, name.size() - 4) + ".BMP"] = entry.path().filename().string();
    }
    ASSERT_EQ(edited.size(), 10u);
    const fs::path extracted = freshFolder("png-edits-again");
    for (const auto& [name, bytes] : before) {
        const auto e = edited.find(name);
        if (e == edited.end()) {
            EXPECT_TRUE(again.at(name) == bytes) << name << " changed";
            continue;
        }
        EXPECT_FALSE(again.at(name) == bytes) << name << " did not change";
        writeFile(extracted / name, again.at(name));
        const ProcessResult same =
            runProcess(python, {pictureTool, "same", (edits / e->second).string(), (extracted / name).string()},
                       root->string());
        EXPECT_EQ(same.status, 0) << e->second << ": " << same.out << same.err;
    }
}

}  // namespace
