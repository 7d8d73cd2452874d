// The real vardpatch binary applying patches of the sample disc's images
// (an ISO image by xorriso, a raw MODE1/2352 image with its cue sheet by
// raw_image.py, two pictures edited): vardpack's own (--patch with
// .xdelta, .ppf, .bps) and xdelta3's (-S none, with and without -9) give
// exactly the image that vardpack --image writes, and PPF's undo data the
// original back. A wrong image, a short image and an image patched
// already are refused with what is wrong, as are a cue sheet, NEW that is
// IMAGE, secondary compression and the command line's faults; no refusal
// or failure leaves NEW or a temporary file behind. The examples of
// docs/vardpatch.md are what it prints. And vardpatch against
// xdelta3's own decoder on seeded files of many edits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/thousands.h"
#include "tests/support/binaries.h"
#include "tests/support/folders.h"
#include "tests/support/pictures.h"
#include "tests/support/run_process.h"
#include "tests/support/sample_disc_copy.h"

#ifndef RAW_IMAGE_SCRIPT
#error "RAW_IMAGE_SCRIPT must name raw_image.py"
#endif
#ifndef VARDPATCH_PAGE_FILE
#error "VARDPATCH_PAGE_FILE must name docs/vardpatch.md"
#endif

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t windowBytes = size_t{8} << 20;  // of vardpack's VCDIFF patches

// CRC-32 (reflected 0xEDB88320) a bit at a time, apart from the tool's.
uint32_t crc32Bitwise(const Bytes& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0xEDB88320u : 0u);
    }
    return ~crc;
}

std::string hex8(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// The number of the first window of vardpack's VCDIFF patch (from 1) in
// which `a` and `b` differ.
size_t firstDifferingWindow(const Bytes& a, const Bytes& b) {
    size_t at = 0;
    while (at < a.size() && a[at] == b[at]) ++at;
    return at / windowBytes + 1;
}

const std::string usage = "usage: vardpatch [--undo] PATCH IMAGE NEW\nTry 'vardpatch --help' for more.\n";

class Vardpatch : public ::testing::Test {
protected:
    // The sample disc's ISO image in iso/, its raw image and cue sheet in
    // bin/, each with vardpack's copy (new.iso, new.cue and new.bin) and
    // patches (p.xdelta, p.ppf, p.bps) of two pictures edited, and
    // xdelta3's of the same two files: x.xdelta (-S none), x9.xdelta (-9
    // -S none) and xs.xdelta (-9 with its secondary compression).
    static void SetUpTestSuite() {
        if (!onPath("xdelta3")) return;
        root = new fs::path(freshFolder("vardpatch"));
        const ProcessResult made = copySampleDisc(*root / "disc");
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        fs::create_directories(*root / "iso");
        fs::create_directories(*root / "bin");
        runTool("xorriso", {"-as", "mkisofs", "-quiet", "-V", "VARD_SAMPLE", "-iso-level", "1", "--norock", "-o",
                            "iso/disc.iso", "disc"}, *root);
        ASSERT_FALSE(HasFatalFailure());
        runTool("python3", {RAW_IMAGE_SCRIPT, "iso/disc.iso", "bin/disc.bin", "mode1-2352", "--cue", "bin/disc.cue"}, *root);
        ASSERT_FALSE(HasFatalFailure());
        const PictureFiles pictures = extractPictures(VARD_BINARY, *root / "disc");
        ASSERT_EQ(pictures.size(), 670u);
        fs::create_directories(*root / "edits");
        writeFile(*root / "edits" / "EVEGR_1A.BMP", withBand(pictures.at("EVEGR_1A.BMP"), 20, 59));
        writeFile(*root / "edits" / "FGTGR_59.BMP", withBand(pictures.at("FGTGR_59.BMP"), 100, 139));
        for (const char* folder : {"iso", "bin"}) {
            const std::string disc = std::string(folder) + (std::string(folder) == "iso" ? "/disc.iso" : "/disc.cue");
            const std::string copy = std::string(folder) + (std::string(folder) == "iso" ? "/new.iso" : "/new.cue");
            for (const std::vector<std::string>& arguments :
                 {std::vector<std::string>{disc, "edits", "--image", copy, "--patch", std::string(folder) + "/p.xdelta"},
                  std::vector<std::string>{disc, "edits", "--patch", std::string(folder) + "/p.ppf"},
                  std::vector<std::string>{disc, "edits", "--patch", std::string(folder) + "/p.bps"}}) {
                const ProcessResult r = runProcess(VARDPACK_BINARY, arguments, root->string());
                ASSERT_EQ(r.status, 0) << r.out << r.err;
            }
            const fs::path here = *root / folder;
            const std::string image = std::string("disc.") + (std::string(folder) == "iso" ? "iso" : "bin");
            const std::string target = std::string("new.") + (std::string(folder) == "iso" ? "iso" : "bin");
            runTool("xdelta3", {"-e", "-S", "none", "-s", image, target, "x.xdelta"}, here);
            runTool("xdelta3", {"-e", "-9", "-S", "none", "-s", image, target, "x9.xdelta"}, here);
            runTool("xdelta3", {"-e", "-9", "-s", image, target, "xs.xdelta"}, here);
            ASSERT_FALSE(HasFatalFailure());
        }
        ready = true;
    }
    static void TearDownTestSuite() {
        if (root == nullptr) return;
        fs::remove_all(*root);
        delete root;
    }
    void SetUp() override {
        if (!onPath("xdelta3")) GTEST_SKIP() << "needs xdelta3 (scripts/test.sh installs it)";
        ASSERT_TRUE(ready) << "the sample disc, its images or their patches failed";
    }

    // vardpatch with `arguments`, in `folder` (the suite's root if empty).
    static ProcessResult patch(const std::vector<std::string>& arguments, const fs::path& folder = {}) {
        return runProcess(vardpatch, arguments, (folder.empty() ? *root : folder).string());
    }

    static fs::path* root;
    static bool ready;
};

fs::path* Vardpatch::root = nullptr;
bool Vardpatch::ready = false;

// Each patch of each image, vardpack's and xdelta3's, gives exactly
// vardpack's copy, and its report says what was checked; the image may
// have any name (the names in VCDIFF's header are not compared).
TEST_F(Vardpatch, EachPatchGivesTheCopy) {
    const fs::path work = freshFolder("vardpatch-each");
    for (const char* folder : {"iso", "bin"}) {
        SCOPED_TRACE(folder);
        const bool iso = std::string(folder) == "iso";
        const fs::path here = *root / folder;
        const Bytes original = readBytes(here / (iso ? "disc.iso" : "disc.bin"));
        const Bytes copy = readBytes(here / (iso ? "new.iso" : "new.bin"));
        ASSERT_EQ(copy.size(), original.size());
        ASSERT_NE(copy, original);
        // The player's image, under a name of their own.
        writeFile(work / "mine.img", original);
        const std::string windows = withThousands(static_cast<int64_t>((original.size() + windowBytes - 1) / windowBytes));
        const struct {
            const char* patch;
            std::string line;  // the report's first line; empty: VCDIFF's of xdelta3, whose windows are its own
        } cases[] = {
            {"p.xdelta", "VCDIFF: " + windows + " windows, each checked by its Adler-32"},
            {"p.ppf", std::string(" records, the image checked by ") + (iso ? "the undo data" : "the block check and the undo data")},
            {"p.bps", "BPS: the image checked by its size and CRC-32 (" + hex8(crc32Bitwise(original)) +
                          "), the new file by its CRC-32 (" + hex8(crc32Bitwise(copy)) + ")"},
            {"x.xdelta", ""},
            {"x9.xdelta", ""},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.patch);
            const ProcessResult r = patch({(here / c.patch).string(), "mine.img", "mod.img"}, work);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const std::string line = r.out.substr(0, r.out.find('\n'));
            if (c.line.empty()) {
                EXPECT_EQ(line.rfind("VCDIFF: ", 0), 0u) << line;
                EXPECT_NE(line.find("windows, each checked by its Adler-32"), std::string::npos) << line;
            } else if (c.line[0] == ' ') {
                EXPECT_EQ(line.rfind("PPF 3.0: ", 0), 0u) << line;
                EXPECT_EQ(line.substr(line.find(' ', 9)), c.line);
            } else {
                EXPECT_EQ(line, c.line);
            }
            EXPECT_EQ(r.out.substr(line.size()), "\nwritten: mod.img\n");
            EXPECT_TRUE(readBytes(work / "mod.img") == copy) << c.patch << " does not give vardpack's copy";
            EXPECT_EQ(listFiles(work), "mine.img\nmod.img\n");
            fs::remove(work / "mod.img");
        }
        fs::remove(work / "mine.img");
    }
    fs::remove_all(work);
}

// --undo takes the patched image back with PPF's undo data, and the
// patch's own image is refused for it.
TEST_F(Vardpatch, UndoGivesTheOriginalBack) {
    const fs::path work = freshFolder("vardpatch-undo");
    for (const char* folder : {"iso", "bin"}) {
        SCOPED_TRACE(folder);
        const bool iso = std::string(folder) == "iso";
        const fs::path here = *root / folder;
        const std::string ppf = (here / "p.ppf").string();
        const std::string copy = (here / (iso ? "new.iso" : "new.bin")).string();
        const std::string original = (here / (iso ? "disc.iso" : "disc.bin")).string();
        const ProcessResult r = patch({"--undo", ppf, copy, "back.img"}, work);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string(" records taken back, the image checked by ") +
                             (iso ? "the undo data\n" : "the block check and the undo data\n")),
                  std::string::npos)
            << r.out;
        EXPECT_TRUE(readBytes(work / "back.img") == readBytes(original)) << "the undo data does not give the original";
        fs::remove(work / "back.img");
        const ProcessResult again = patch({ppf, "--undo", original, "back.img"}, work);
        EXPECT_EQ(again.status, 1);
        EXPECT_EQ(again.err, "vardpatch: " + original + ": the image is not patched with this patch: it holds the bytes from before it\n");
        EXPECT_EQ(listFiles(work), "");
    }
    fs::remove_all(work);
}

// Each image a patch is not for, each patch that is refused, and each
// fault of the command line: the status, the message, and no file made
// (NEW, which is there before each run, keeps its bytes, and no temporary
// file is left). A refusal found only in a later window comes after the
// earlier windows went to the temporary file.
TEST_F(Vardpatch, RefusalsWriteNothing) {
    const fs::path work = freshFolder("vardpatch-refused");
    const fs::path iso = *root / "iso", bin = *root / "bin";
    const Bytes original = readBytes(iso / "disc.iso"), copy = readBytes(iso / "new.iso");
    const Bytes originalBin = readBytes(bin / "disc.bin"), copyBin = readBytes(bin / "new.bin");
    // The original but for a byte of the second window, which the patch
    // copies; cut after 20,000,000 bytes; and the BIN but for a byte of
    // its block check.
    Bytes secondWindow = original;
    ASSERT_EQ(original[windowBytes + 100], copy[windowBytes + 100]);
    secondWindow[windowBytes + 100] ^= 0xFF;
    writeFile(work / "second.iso", secondWindow);
    writeFile(work / "short.iso", Bytes(original.begin(), original.begin() + 20000000));
    Bytes otherBlock = originalBin;
    otherBlock[0x9320 + 100] ^= 0xFF;
    writeFile(work / "block.bin", otherBlock);
    writeFile(work / "notes.txt", {'n', 'o', 't', 'e', 's', '\n'});
    fs::copy_file(bin / "disc.bin", work / "disc.bin");
    fs::copy_file(bin / "disc.cue", work / "disc.cue");
    fs::create_symlink(work / "disc.bin", work / "link.bin");
    fs::create_hard_link(work / "disc.bin", work / "hard.bin");
    fs::create_directories(work / "folder");
    const Bytes kept = {'k', 'e', 'p', 't'};
    const std::string p = iso.string() + "/p.", pb = bin.string() + "/p.";
    const std::string notForIt = ": the image is not the one this patch is for (";
    const std::string newIso = (iso / "new.iso").string(), newBin = (bin / "new.bin").string();
    const std::string own = "; the patched image is written as a file of its own";
    const struct {
        const char* what;
        std::vector<std::string> arguments;  // NEW is NEW.img unless given
        int status;
        std::string err;
    } cases[] = {
        {"VCDIFF: a byte of window 2 differs", {p + "xdelta", "second.iso"}, 1,
         "vardpatch: second.iso" + notForIt + "window 2's checksum differs)\n"},
        {"VCDIFF: a short image", {p + "xdelta", "short.iso"}, 1,
         "vardpatch: short.iso" + notForIt +
             "it has 20,000,000 bytes, and window 1 reads 29,351,936 from byte 0 on)\n"},
        {"VCDIFF: the image patched already", {p + "xdelta", newIso}, 1,
         "vardpatch: " + newIso + notForIt + "window " + std::to_string(firstDifferingWindow(original, copy)) +
             "'s checksum differs)\n"},
        {"xdelta3's VCDIFF: the image patched already", {iso.string() + "/x9.xdelta", newIso}, 1,
         "vardpatch: " + newIso + notForIt + "window 1's checksum differs)\n"},
        {"VCDIFF: the other image", {pb + "xdelta", (iso / "disc.iso").string()}, 1,
         "vardpatch: " + (iso / "disc.iso").string() + notForIt +
             "it has 29,642,752 bytes, and window 1 reads 33,554,432 from byte 0 on)\n"},
        {"BPS: another image of the same size", {p + "bps", "second.iso"}, 1,
         "vardpatch: second.iso: the image's CRC-32 is " + hex8(crc32Bitwise(secondWindow)) + ", the patch is for " +
             hex8(crc32Bitwise(original)) + "\n"},
        {"BPS: a short image", {p + "bps", "short.iso"}, 1,
         "vardpatch: short.iso: the image has 20,000,000 bytes, the patch is for one of " +
             withThousands(static_cast<int64_t>(original.size())) + "\n"},
        {"BPS: the image patched already", {pb + "bps", newBin}, 1,
         "vardpatch: " + newBin + ": the image's CRC-32 is " + hex8(crc32Bitwise(copyBin)) + ", the patch is for " +
             hex8(crc32Bitwise(originalBin)) + "\n"},
        {"PPF: the image patched already", {pb + "ppf", newBin}, 1,
         "vardpatch: " + newBin +
             ": the image is patched with this patch already: it holds every byte that the patch writes; --undo takes it back\n"},
        {"PPF: a BIN whose block check differs", {pb + "ppf", "block.bin"}, 1,
         "vardpatch: block.bin" + notForIt + "its 1,024 bytes at 0x9320 differ from the patch's block check)\n"},
        {"VCDIFF with secondary compression", {iso.string() + "/xs.xdelta", (iso / "disc.iso").string()}, 1,
         "vardpatch: " + iso.string() +
             "/xs.xdelta: uses secondary compression (compressor 2, LZMA), which vardpatch does not undo: xdelta3 -d "
             "applies it, and xdelta3 -e -S none makes a patch without it\n"},
        {"--undo of a VCDIFF patch", {"--undo", p + "xdelta", newIso}, 1,
         "vardpatch: " + p + "xdelta: is a VCDIFF patch, which carries no undo data: --undo takes back a PPF 3.0 patch that has them\n"},
        {"a file of no patch format", {"notes.txt", "disc.bin"}, 1,
         "vardpatch: notes.txt: is no patch that vardpatch knows: a VCDIFF, PPF 3.0 or BPS patch is told by its first bytes\n"},
        {"PATCH not there", {"none.bps", "disc.bin"}, 1, "vardpatch: none.bps: cannot be read: No such file or directory\n"},
        {"IMAGE not there", {p + "bps", "none.iso"}, 1, "vardpatch: none.iso: cannot be read: No such file or directory\n"},
        {"a cue sheet", {pb + "ppf", "disc.cue"}, 2,
         "vardpatch: disc.cue: the patch applies to the data file that disc.cue names: disc.bin\n" + usage},
        {"NEW is IMAGE", {pb + "ppf", "disc.bin", "disc.bin"}, 2, "vardpatch: disc.bin: is IMAGE itself" + own + "\n" + usage},
        {"NEW is IMAGE through a link", {pb + "ppf", "disc.bin", "link.bin"}, 2,
         "vardpatch: link.bin: is IMAGE itself" + own + "\n" + usage},
        {"NEW is IMAGE through a hard link", {pb + "ppf", "disc.bin", "hard.bin"}, 2,
         "vardpatch: hard.bin: is IMAGE itself" + own + "\n" + usage},
        {"NEW is IMAGE by another path", {pb + "ppf", "disc.bin", "folder/../disc.bin"}, 2,
         "vardpatch: folder/../disc.bin: is IMAGE itself" + own + "\n" + usage},
        {"NEW is PATCH", {"notes.txt", "disc.bin", "notes.txt"}, 2, "vardpatch: notes.txt: is PATCH itself" + own + "\n" + usage},
        {"NEW a folder", {pb + "ppf", "disc.bin", "folder"}, 2, "vardpatch: folder: is a folder\n" + usage},
        {"NEW in a folder that is not there", {pb + "ppf", "disc.bin", "nowhere/new.bin"}, 2,
         "vardpatch: nowhere/new.bin: its folder is not there\n" + usage},
        {"IMAGE a folder", {pb + "ppf", "folder"}, 2,
         "vardpatch: folder: is a folder; IMAGE is the image file that the patch applies to\n" + usage},
        {"no operand", {}, 2, "vardpatch: PATCH, IMAGE and NEW are needed\n" + usage},
        {"an empty operand", {"a", "b", ""}, 2, "vardpatch: an empty operand names no file\n" + usage},
        {"four operands", {"a", "b", "c", "d"}, 2, "vardpatch: too many operands: d\n" + usage},
        {"an unknown option", {"--in-place", "a", "b", "c"}, 2, "vardpatch: unknown option --in-place\n" + usage},
        {"--undo twice", {"--undo", "--undo", "a", "b", "c"}, 2, "vardpatch: --undo is given twice\n" + usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> arguments = c.arguments;
        const size_t operands = static_cast<size_t>(std::count_if(arguments.begin(), arguments.end(), [](const std::string& a) {
            return a.empty() || a[0] != '-';
        }));
        if (operands == 2) arguments.push_back("NEW.img");
        writeFile(work / "NEW.img", kept);
        const std::string listing = listFiles(work);
        const ProcessResult r = patch(arguments, work);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(listFiles(work), listing) << "a file was made or removed";
        EXPECT_TRUE(readBytes(work / "NEW.img") == kept);
        EXPECT_TRUE(readBytes(work / "disc.bin") == originalBin);
    }
    fs::remove_all(work);
}

// A new file that cannot be written (a file size limit below the image's
// size, as a full disk): status 1, the reason, and nothing left.
TEST_F(Vardpatch, AFailedWriteLeavesNothing) {
    const fs::path work = freshFolder("vardpatch-unwritable");
    for (const char* patchFile : {"p.xdelta", "p.ppf", "p.bps"}) {
        SCOPED_TRACE(patchFile);
        const ProcessResult r =
            runProcess("/bin/sh", {"-c", "ulimit -f 64 && trap '' XFSZ && exec \"$0\" \"$@\"", vardpatch,
                                   (*root / "iso" / patchFile).string(), (*root / "iso" / "disc.iso").string(), "new.iso"},
                       work.string());
        const std::string tooLarge = ": cannot be written: File too large\n";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("vardpatch: .vardpack-", 0), 0u) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), tooLarge.size())), tooLarge) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(listFiles(work), "");
    }
    fs::remove_all(work);
}

// The text of each fenced block of the Markdown file `path`.
std::vector<std::string> fencedBlocks(const std::string& path) {
    std::vector<std::string> blocks;
    const Bytes bytes = readBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    bool inside = false;
    std::string block;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind("```", 0) == 0) {
            if (inside) blocks.push_back(block);
            inside = !inside;
            block.clear();
        } else if (inside) {
            block += line + "\n";
        }
    }
    return blocks;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Each example of docs/vardpatch.md, made in a folder of the names that it
// uses on the raw image and its patches, is a block of the page: standard
// output for an apply, standard error for a refusal. The images' CRC-32s
// change with the time that xorriso made the ISO image: the page shows
// CD4EEEE6 for the image's and 5A3C9E01 for the patched one's.
TEST_F(Vardpatch, ThePagesExamplesAreWhatItPrints) {
    const std::vector<std::string> blocks = fencedBlocks(VARDPATCH_PAGE_FILE);
    const fs::path work = freshFolder("vardpatch-page");
    const fs::path bin = *root / "bin";
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"disc.bin", "disc.bin"}, {"disc.cue", "disc.cue"}, {"p.xdelta", "mod.xdelta"}, {"p.bps", "mod.bps"},
             {"p.ppf", "mod.ppf"}, {"xs.xdelta", "lzma.xdelta"}})
        fs::copy_file(bin / from, work / to);
    const std::string original = hex8(crc32Bitwise(readBytes(bin / "disc.bin")));
    const std::string patched = hex8(crc32Bitwise(readBytes(bin / "new.bin")));
    const struct {
        std::vector<std::string> arguments;
        int status;
    } cases[] = {
        {{"mod.xdelta", "disc.bin", "disc-mod.bin"}, 0},
        {{"mod.bps", "disc.bin", "disc-mod.bin"}, 0},
        {{"mod.ppf", "disc.bin", "disc-mod.bin"}, 0},
        {{"--undo", "mod.ppf", "disc-mod.bin", "disc-back.bin"}, 0},
        {{"mod.xdelta", "disc-mod.bin", "again.bin"}, 1},
        {{"mod.bps", "disc-mod.bin", "again.bin"}, 1},
        {{"mod.ppf", "disc-mod.bin", "again.bin"}, 1},
        {{"mod.ppf", "disc.cue", "again.bin"}, 2},
        {{"lzma.xdelta", "disc.bin", "again.bin"}, 1},
    };
    for (const auto& c : cases) {
        std::string command = "vardpatch";
        for (const std::string& argument : c.arguments) command += " " + argument;
        SCOPED_TRACE(command);
        const ProcessResult r = patch(c.arguments, work);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(c.status == 0 ? r.err : r.out, "");
        const std::string example = replaced(replaced(c.status == 0 ? r.out : r.err, original, "CD4EEEE6"), patched, "5A3C9E01");
        EXPECT_NE(std::find(blocks.begin(), blocks.end(), example), blocks.end())
            << "docs/vardpatch.md has no example that is this output:\n" << example;
    }
    EXPECT_TRUE(readBytes(work / "disc-back.bin") == readBytes(bin / "disc.bin"));
    for (const char* command : {"vardpatch mod.xdelta disc.bin disc-mod.bin\n", "vardpatch --undo mod.ppf disc-mod.bin disc-back.bin\n"})
        EXPECT_NE(std::find(blocks.begin(), blocks.end(), command), blocks.end()) << "no such command on the page: " << command;
    fs::remove_all(work);
}

// vardpatch against xdelta3's own decoder: seeded files with edits of
// every kind (bytes put in, cut out, runs of one byte, stretches moved)
// encoded by xdelta3 -S none with its default windows and with small ones
// (many windows, their segments anywhere in the source), and without a
// source; each patch must give what xdelta3 -d gives.
TEST_F(Vardpatch, AgreesWithXdelta3OnFilesOfManyEdits) {
    const fs::path work = freshFolder("vardpatch-xdelta3");
    std::mt19937 random(33);
    const auto below = [&random](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(random() % n); };
    for (int file = 0; file < 12; ++file) {
        SCOPED_TRACE(file);
        Bytes old(below(1500000));
        for (uint8_t& byte : old) byte = file % 3 == 0 ? static_cast<uint8_t>(&byte - old.data()) : static_cast<uint8_t>(random());
        Bytes fresh = old;
        for (size_t edits = below(40); edits > 0; --edits) {
            const size_t at = below(fresh.size() + 1), length = 1 + below(6000);
            switch (random() % 4) {
            case 0: {
                Bytes put(length);
                for (uint8_t& byte : put) byte = static_cast<uint8_t>(random());
                fresh.insert(fresh.begin() + static_cast<long>(at), put.begin(), put.end());
                break;
            }
            case 1:
                fresh.erase(fresh.begin() + static_cast<long>(at), fresh.begin() + static_cast<long>(std::min(fresh.size(), at + length)));
                break;
            case 2:
                fresh.insert(fresh.begin() + static_cast<long>(at), length, static_cast<uint8_t>(random()));
                break;
            default: {
                const size_t from = below(fresh.size() + 1);
                const Bytes moved(fresh.begin() + static_cast<long>(from),
                                  fresh.begin() + static_cast<long>(std::min(fresh.size(), from + length)));
                fresh.insert(fresh.begin() + static_cast<long>(at), moved.begin(), moved.end());
            }
            }
        }
        writeFile(work / "old", old);
        writeFile(work / "new", fresh);
        const std::vector<std::vector<std::string>> encodings = {
            {"-S", "none", "-s", "old"}, {"-9", "-S", "none", "-s", "old"},
            {"-S", "none", "-W", "16384", "-B", "524288", "-s", "old"}, {"-S", "none"}};
        for (const std::vector<std::string>& options : encodings) {
            std::vector<std::string> arguments = {"-e", "-f"};
            arguments.insert(arguments.end(), options.begin(), options.end());
            arguments.insert(arguments.end(), {"new", "patch"});
            runTool("xdelta3", arguments, work);
            ASSERT_FALSE(HasFatalFailure());
            const ProcessResult r = patch({"patch", "old", "made"}, work);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(readBytes(work / "made") == fresh) << "with xdelta3 " << options.front() << " " << options[1];
            fs::remove(work / "made");
        }
    }
    fs::remove_all(work);
}

}  // namespace
