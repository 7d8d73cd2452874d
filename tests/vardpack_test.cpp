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
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "driver/disc_layout.h"
#include "driver/sector_tables.h"
#include "output/bmp.h"
#include "tests/folders.h"
#include "tests/run_process.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

const std::string vard = VARD_BINARY;
const std::string vardpack = VARDPACK_BINARY;
const std::string pictureTool = PICTURE_TOOL;
// Debian's own Python, which has Pillow (python3-pil).
const std::string python = "/usr/bin/python3";
const std::string convert = "/usr/bin/convert";

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every file of a folder by name.
std::map<std::string, Bytes> readFolder(const fs::path& folder) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::directory_iterator(folder)) files[entry.path().filename().string()] = readBytes(entry.path());
    return files;
}

class Vardpack : public ::testing::Test {
protected:
    // The sample disc and vard's 670 pictures of it, once for all tests.
    static void SetUpTestSuite() {
        root = new fs::path(freshFolder("vardpack"));
        disc = new fs::path(*root / "disc");
        pictures = new fs::path(*root / "pictures");
        const ProcessResult made = runProcess(MKDISC_BINARY, {disc->string()}, root->string());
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
    static std::map<std::string, Bytes> extract(const fs::path& folder) {
        const fs::path out = freshFolder("extracted");
        const ProcessResult r = runProcess(vard, {"q"}, out.string(), {{"VARD_DRIVE_Q", folder.string()}});
        EXPECT_EQ(r.status, 0) << r.out;
        std::map<std::string, Bytes> files = readFolder(out);
        fs::remove_all(out);
        return files;
    }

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
                const int64_t end = offset + tiledArchives[f].sectorCounts[i] * sectorSize;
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
    run(convert, {(in / "EVEGR_1A.BMP").string(), "-fill", "rgb(16,200,8)", "-draw", "circle 160,112 160,150",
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
    expectRoundTrip(out, edits);
}

}  // namespace
