// The real vardpack binary writing patches (--patch) of disc images of the
// sample disc: an ISO 9660 image by xorriso, one over 64 MiB (a large file
// before the archives), and raw MODE1/2352 (through its cue sheet) and
// MODE2/2352 images by raw_image.py, with two pictures edited. Each patch,
// applied to the original image by an applier that is not vardpack's
// (xdelta3 for VCDIFF, tests/support/patch_apply.py for PPF and BPS, which also
// checks the PPF block check and undo data and the three CRC-32s of BPS),
// must give exactly the copy that --image writes. With nothing edited no
// patch is written; a usage error writes nothing; a patch that cannot be
// written leaves no file, and no image either.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/thousands.h"
#include "patch/adler32.h"
#include "tests/support/binaries.h"
#include "tests/support/folders.h"
#include "tests/support/pictures.h"
#include "tests/support/run_process.h"
#include "tests/support/sample_disc_copy.h"

#ifndef RAW_IMAGE_SCRIPT
#error "RAW_IMAGE_SCRIPT must name raw_image.py"
#endif
#ifndef PATCH_APPLY_SCRIPT
#error "PATCH_APPLY_SCRIPT must name patch_apply.py"
#endif

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

const std::string python = "/usr/bin/python3";
const std::string applier = PATCH_APPLY_SCRIPT;

// The sample disc's ISO image is about 29 MiB; the large one has this much
// before the archives, so that it is over 64 MiB and its patch changes
// bytes before 64 MiB (EVEGR_1A.BMP) and after (FGTGR_59.BMP, in the ninth
// 8 MiB window of VCDIFF).
constexpr uintmax_t paddingBytes = uintmax_t{40} << 20;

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

// What the report says of a patch of `patchBytes` bytes for the image
// `source` (as shown) that holds `image`.
std::string patchLine(const std::string& patch, uintmax_t patchBytes, const char* format, const std::string& source,
                      const Bytes& image) {
    return "patch: " + patch + ", " + withThousands(static_cast<int64_t>(patchBytes)) + " bytes (" + format + "), for " +
           source + " (" + withThousands(static_cast<int64_t>(image.size())) + " bytes, CRC-32 " +
           hex8(crc32Bitwise(image)) + ")\n";
}

// The number written with thousands separators at text[at] on.
uintmax_t numberAt(const std::string& text, size_t at) {
    uintmax_t value = 0;
    for (; at < text.size() && (text[at] == ',' || (text[at] >= '0' && text[at] <= '9')); ++at)
        if (text[at] != ',') value = value * 10 + static_cast<uintmax_t>(text[at] - '0');
    return value;
}

// The report without its last line ("written: ...").
std::string withoutLastLine(const std::string& text) {
    const size_t end = text.rfind('\n', text.size() - 2);
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// A VCDIFF window as its header gives it.
struct VcdiffWindow {
    uint8_t indicator;
    uint64_t sourceLength, sourcePosition, targetLength;
    uint8_t deltaIndicator;
};

// VCDIFF's integers: base 128, most significant digit first.
uint64_t vcdiffInteger(const Bytes& bytes, size_t& at) {
    uint64_t value = 0;
    while (at < bytes.size()) {
        const uint8_t digit = bytes[at++];
        value = value << 7 | (digit & 0x7Fu);
        if ((digit & 0x80) == 0) break;
    }
    return value;
}

// The windows of a VCDIFF patch, read from their headers (each window's
// delta encoding is skipped by its length); empty if the file ends inside
// a header.
std::vector<VcdiffWindow> vcdiffWindows(const Bytes& bytes) {
    std::vector<VcdiffWindow> windows;
    size_t at = 5;
    if (bytes.size() < at || (bytes[4] & 0x04) == 0) return windows;
    at += vcdiffInteger(bytes, at);
    while (at < bytes.size()) {
        VcdiffWindow w{};
        w.indicator = bytes[at++];
        if ((w.indicator & 0x03) != 0) {
            w.sourceLength = vcdiffInteger(bytes, at);
            w.sourcePosition = vcdiffInteger(bytes, at);
        }
        const uint64_t length = vcdiffInteger(bytes, at);
        const size_t next = at + length;
        w.targetLength = vcdiffInteger(bytes, at);
        if (at >= bytes.size() || next > bytes.size()) return {};
        w.deltaIndicator = bytes[at];
        windows.push_back(w);
        at = next;
    }
    return windows;
}

// The bytes in which `a` and `b` (of one length) differ.
size_t differingBytes(const Bytes& a, const Bytes& b) {
    size_t count = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) count += a[i] != b[i] ? 1u : 0u;
    return count;
}

// Each image of the test: where it is, what DISC names, the image file
// that the patch applies to, and what --image writes.
struct Kind {
    const char* name;
    const char* folder;     // under the suite's root
    const char* disc;       // DISC, in the folder
    const char* image;      // the image file, in the folder
    const char* newImage;   // NEW, in the folder
    const char* newData;    // the file that NEW's copy of the image is
    bool blockCheck;        // a raw image: PPF carries the block check
};

const Kind kinds[] = {
    {"ISO", "iso", "disc.iso", "disc.iso", "new.iso", "new.iso", false},
    {"ISO over 64 MiB", "large", "disc.iso", "disc.iso", "new.iso", "new.iso", false},
    {"MODE1/2352 through its cue sheet", "mode1", "disc.cue", "disc.bin", "new.cue", "new.bin", true},
    {"MODE2/2352", "mode2", "disc.bin", "disc.bin", "new.bin", "new.bin", true},
};

class VardpackPatch : public ::testing::Test {
protected:
    // The sample disc, its images, and two pictures edited (a tiled one of
    // each archive, so that the changes lie apart), all readable by a run
    // without privileges.
    static void SetUpTestSuite() {
        root = new fs::path(freshFolder("vardpack-patch"));
        const ProcessResult made = copySampleDisc(*root / "disc");
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        for (const char* folder : {"iso", "large", "mode1", "mode2"}) fs::create_directories(*root / folder);
        runTool("xorriso", {"-as", "mkisofs", "-quiet", "-V", "VARD_SAMPLE", "-iso-level", "1", "--norock", "-o",
                            "iso/disc.iso", "disc"}, *root);
        ASSERT_FALSE(HasFatalFailure());

        const PictureFiles pictures = extractPictures(VARD_BINARY, *root / "disc");
        ASSERT_EQ(pictures.size(), 670u);
        fs::create_directories(*root / "edits");
        fs::create_directories(*root / "none");
        writeFile(*root / "edits" / "EVEGR_1A.BMP", withBand(pictures.at("EVEGR_1A.BMP"), 20, 59));
        writeFile(*root / "edits" / "FGTGR_59.BMP", withBand(pictures.at("FGTGR_59.BMP"), 100, 139));
        fs::permissions(root->parent_path(), fs::perms::others_exec, fs::perm_options::add);
        letOthersRead();
        ready = true;
    }

    // Every file and folder of the suite readable (and the folders
    // enterable) by a run without privileges.
    static void letOthersRead() {
        for (const auto& entry : fs::recursive_directory_iterator(*root)) {
            const fs::perms others = entry.is_directory() ? fs::perms::others_read | fs::perms::others_exec
                                                          : fs::perms::others_read;
            fs::permissions(entry.path(), others, fs::perm_options::add);
        }
        fs::permissions(*root, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    }

    // The images beside the ISO, made by the tests that use them (each
    // test runs in a process of its own): "large", the ISO image over 64
    // MiB, a file of zeros (sparse, so quick to make) in a folder whose
    // name puts it before OLM; "mode1" and "mode2", raw images without EDC
    // and parity (the patch keeps every byte of the sectors it does not
    // change, whatever they hold), the first with its cue sheet.
    static void makeImage(const std::string& folder) {
        if (!fs::is_empty(*root / folder)) return;
        if (folder == "large") {
            fs::copy(*root / "disc", *root / "large-disc", fs::copy_options::recursive);
            fs::create_directories(*root / "large-disc" / "AAA");
            writeFile(*root / "large-disc" / "AAA" / "PAD.BIN", {});
            fs::resize_file(*root / "large-disc" / "AAA" / "PAD.BIN", paddingBytes);
            runTool("xorriso", {"-as", "mkisofs", "-quiet", "-V", "VARD_SAMPLE", "-iso-level", "1", "--norock", "-o",
                                "large/disc.iso", "large-disc"}, *root);
            fs::remove_all(*root / "large-disc");
        } else if (folder == "mode1") {
            runTool("python3", {RAW_IMAGE_SCRIPT, "iso/disc.iso", "mode1/disc.bin", "mode1-2352", "--cue", "mode1/disc.cue"},
                    *root);
        } else {
            runTool("python3", {RAW_IMAGE_SCRIPT, "iso/disc.iso", "mode2/disc.bin", "mode2-2352"}, *root);
        }
        letOthersRead();
    }
    static void TearDownTestSuite() {
        fs::remove_all(*root);
        delete root;
    }
    void SetUp() override { ASSERT_TRUE(ready) << "the sample disc or its images failed"; }

    static ProcessResult pack(const std::vector<std::string>& arguments) { return runProcess(vardpack, arguments, *root); }

    // Applies `patch` of `format` to `from` into `to` with the independent
    // applier; gives back what it printed, with a test failure if it failed.
    static std::string apply(const std::string& format, const fs::path& patch, const fs::path& from, const fs::path& to,
                             bool undo = false) {
        ProcessResult r;
        if (format == "VCDIFF") {
            r = runProcess(*onPath("xdelta3"), {"-d", "-f", "-s", from.string(), patch.string(), to.string()}, root->string());
        } else {
            std::vector<std::string> arguments = {applier, format == "PPF" ? "ppf" : "bps", patch.string(), from.string(),
                                                  to.string()};
            if (undo) arguments.push_back("--undo");
            r = runProcess(python, arguments, root->string());
        }
        EXPECT_EQ(r.status, 0) << format << " " << patch << ": " << r.out << r.err;
        return r.out;
    }

    static fs::path* root;
    static bool ready;
};

fs::path* VardpackPatch::root = nullptr;
bool VardpackPatch::ready = false;

// For every image: --check prints the patch's line and writes nothing; the
// VCDIFF patch written with the copy, the PPF and BPS patches alone; each
// applied to the original gives the copy byte for byte, PPF's undo data
// gives the original back, and the patches carry what the report and the
// formats say (the description, the block check of a raw image, the names
// in VCDIFF's application header).
TEST_F(VardpackPatch, EachPatchOfEachImageGivesTheCopy) {
    if (!onPath("xdelta3")) GTEST_SKIP() << "needs xdelta3 to apply VCDIFF patches (scripts/test.sh installs it)";
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        if (std::string(kind.folder) != "iso") makeImage(kind.folder);
        ASSERT_FALSE(HasFatalFailure());
        const fs::path folder = *root / kind.folder;
        const std::string disc = std::string(kind.folder) + "/" + kind.disc;
        const std::string image = std::string(kind.folder) + "/" + kind.image;
        const std::string newImage = std::string(kind.folder) + "/" + kind.newImage;
        const Bytes original = readBytes(*root / image);
        ASSERT_FALSE(original.empty());
        const std::string listing = listFiles(folder);

        // The copy alone, as the patches must make it.
        ProcessResult r = pack({disc, "edits", "--image", newImage});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.out.substr(r.out.size() - ("written: " + newImage + "\n").size()), "written: " + newImage + "\n");
        const std::string report = withoutLastLine(r.out);
        const Bytes copy = readBytes(folder / kind.newData);
        ASSERT_EQ(copy.size(), original.size());
        ASSERT_NE(copy, original);
        if (std::string(kind.folder) == "large") {
            constexpr size_t limit = size_t{64} << 20;
            ASSERT_GT(original.size(), limit);
            EXPECT_FALSE(std::equal(copy.begin(), copy.begin() + limit, original.begin()));
            EXPECT_FALSE(std::equal(copy.begin() + limit, copy.end(), original.begin() + limit));
        }
        fs::remove(folder / kind.newData);
        if (kind.newData != std::string(kind.newImage)) fs::remove(folder / kind.newImage);

        const struct {
            const char* patch;
            const char* format;
            bool withCopy;
        } patches[] = {{"p.xdelta", "VCDIFF", true}, {"p.PPF", "PPF", false}, {"p.bps", "BPS", false}};
        for (const auto& p : patches) {
            SCOPED_TRACE(p.format);
            const std::string patch = std::string(kind.folder) + "/" + p.patch;
            std::vector<std::string> arguments = {disc, "edits", "--patch", patch};
            if (p.withCopy) arguments.insert(arguments.end(), {"--image", newImage});
            std::vector<std::string> checking = {"--check"};
            checking.insert(checking.end(), arguments.begin(), arguments.end());
            // --check on the first image only, for the test's time.
            uintmax_t size = 0;
            if (&kind == &kinds[0]) {
                r = pack(checking);
                EXPECT_EQ(r.status, 0) << r.err;
                const size_t line = r.out.find("patch: ");
                size = line == std::string::npos ? 0 : numberAt(r.out, r.out.find(", ", line) + 2);
                EXPECT_EQ(r.out, report + patchLine(patch, size, p.format, image, original) + "checked: nothing written\n");
                EXPECT_EQ(listFiles(folder), listing);
            }

            r = pack(arguments);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const uintmax_t written = fs::file_size(*root / patch);
            if (&kind == &kinds[0]) {
                EXPECT_EQ(written, size) << "--check and the run give other sizes";
            }
            EXPECT_EQ(r.out, report + patchLine(patch, written, p.format, image, original) + "written: " +
                                 (p.withCopy ? newImage : patch) + "\n");
            if (p.withCopy) {
                EXPECT_TRUE(readBytes(folder / kind.newData) == copy) << "the copy differs from --image's alone";
                fs::remove(folder / kind.newData);
                if (kind.newData != std::string(kind.newImage)) fs::remove(folder / kind.newImage);
            }
            EXPECT_TRUE(readBytes(*root / image) == original);

            const fs::path out = folder / "applied";
            const std::string said = apply(p.format, *root / patch, *root / image, out);
            EXPECT_TRUE(readBytes(out) == copy) << p.patch << " applied does not give the copy";
            const Bytes bytes = readBytes(*root / patch);
            if (std::string(p.format) == "PPF") {
                EXPECT_EQ(said.rfind("PPF description=" + std::string("vardpack: 2 pictures changed") +
                                         std::string(50 - 28, ' ') + " blockcheck=" + (kind.blockCheck ? "1" : "0") +
                                         " undo=1 records=",
                                     0),
                          0u)
                    << said;
                // Only differing bytes: a record holds them and the fewer
                // than five equal bytes that lie between two runs of them.
                const size_t records = static_cast<size_t>(numberAt(said, said.find("records=") + 8));
                const size_t carried = static_cast<size_t>(numberAt(said, said.find("bytes=") + 6));
                const size_t differing = differingBytes(original, copy);
                EXPECT_GE(carried, differing);
                EXPECT_LE(carried, differing + 4 * records);
                EXPECT_GE(records, (differing + 254) / 255);
                const fs::path back = folder / "undone";
                apply(p.format, *root / patch, out, back, true);
                EXPECT_TRUE(readBytes(back) == original) << "the undo data does not give the original back";
                fs::remove(back);
            } else if (std::string(p.format) == "BPS") {
                EXPECT_EQ(said.rfind("BPS metadata=vardpack: 2 pictures changed actions=", 0), 0u) << said;
            } else {
                // The application header: the new file's name, no
                // compressor, the image's name, no compressor.
                const std::string header = std::string(kind.newData) + "//" + kind.image + "/";
                ASSERT_GT(bytes.size(), 6 + header.size());
                EXPECT_EQ(bytes[4], 0x04) << "the header's indicator: an application header and nothing else";
                EXPECT_EQ(bytes[5], header.size());
                EXPECT_EQ(std::string(bytes.begin() + 6, bytes.begin() + 6 + static_cast<long>(header.size())), header);
                // Windows of 8 MiB of the target, the last one the rest,
                // each with its Adler-32 and no secondary compression, and
                // copying from a source segment that holds its own bytes
                // (and the archives' where it holds changes), of at most
                // 56 MiB, which a decoder keeps in memory.
                const std::vector<VcdiffWindow> windows = vcdiffWindows(bytes);
                const uint64_t window = uint64_t{8} << 20;
                ASSERT_EQ(windows.size(), (original.size() + window - 1) / window);
                for (size_t w = 0; w < windows.size(); ++w) {
                    SCOPED_TRACE("window " + std::to_string(w));
                    const uint64_t length = std::min<uint64_t>(window, original.size() - w * window);
                    EXPECT_EQ(windows[w].targetLength, length);
                    EXPECT_EQ(windows[w].indicator, 0x05) << "VCD_SOURCE and VCD_ADLER32";
                    EXPECT_LE(windows[w].sourcePosition, w * window);
                    EXPECT_GE(windows[w].sourcePosition + windows[w].sourceLength, w * window + length);
                    EXPECT_LE(windows[w].sourceLength, uint64_t{56} << 20);
                    EXPECT_EQ(windows[w].deltaIndicator, 0);
                }
            }
            fs::remove(out);
            fs::remove(*root / patch);
            EXPECT_EQ(listFiles(folder), listing);
        }
    }
}

// The patches do not depend on the threads that make them: pinned to one
// CPU (no worker thread), vardpack writes the same VCDIFF and BPS patches
// of 40 pictures edited (more than ten pieces of the parse) as on every CPU
// it may use.
TEST_F(VardpackPatch, ThePatchesAreTheSameOnOneCpuAsOnMany) {
    const std::optional<std::string> taskset = onPath("taskset");
    if (!taskset) GTEST_SKIP() << "needs taskset (util-linux's) to run vardpack on one CPU";
    const fs::path own = freshFolder("vardpack-patch-one-cpu");
    const PictureFiles pictures = extractPictures(VARD_BINARY, *root / "disc");
    fs::create_directories(own / "edits");
    size_t edited = 0;
    for (const auto& [name, bmp] : pictures) {
        if (edited++ == 40) break;
        writeFile(own / "edits" / name, withBand(bmp, 2, 9));
    }
    fs::create_directories(own / "many");
    fs::create_directories(own / "one");
    const std::string iso = (*root / "iso" / "disc.iso").string(), edits = (own / "edits").string();
    for (const char* patch : {"p.xdelta", "p.bps"}) {
        SCOPED_TRACE(patch);
        const ProcessResult many = runProcess(vardpack, {iso, edits, "--patch", patch}, (own / "many").string());
        ASSERT_EQ(many.status, 0) << many.err;
        const ProcessResult one =
            runProcess(*taskset, {"-c", oneCpu(), vardpack, iso, edits, "--patch", patch}, (own / "one").string());
        ASSERT_EQ(one.status, 0) << one.err;
        EXPECT_EQ(one.out, many.out);
        EXPECT_TRUE(readBytes(own / "one" / patch) == readBytes(own / "many" / patch));
    }
    fs::remove_all(own);
}

// --in-place with --patch: the patch is of the image as it was, and turns
// it into the image as it is now. A patch alone, for which VCDIFF's header
// names the new file after the patch.
TEST_F(VardpackPatch, InPlaceThePatchIsOfTheOldImage) {
    if (!onPath("xdelta3")) GTEST_SKIP() << "needs xdelta3 to apply VCDIFF patches (scripts/test.sh installs it)";
    makeImage("mode1");
    ASSERT_FALSE(HasFatalFailure());
    const fs::path own = freshFolder("vardpack-patch-in-place");
    fs::copy_file(*root / "mode1" / "disc.bin", own / "disc.bin");
    fs::copy_file(*root / "mode1" / "disc.cue", own / "disc.cue");
    const Bytes original = readBytes(own / "disc.bin");
    const ProcessResult r = runProcess(vardpack, {"disc.cue", (*root / "edits").string(), "--in-place", "--patch", "old.bps"},
                                       own.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(r.out.size() - std::string("written: disc.bin\n").size()), "written: disc.bin\n") << r.out;
    EXPECT_NE(r.out.find("\npatch: old.bps, " + withThousands(static_cast<int64_t>(fs::file_size(own / "old.bps"))) +
                         " bytes (BPS), for disc.bin (" + withThousands(static_cast<int64_t>(original.size())) +
                         " bytes, CRC-32 " + hex8(crc32Bitwise(original)) + ")\nwritten: "),
              std::string::npos)
        << r.out;
    const Bytes patched = readBytes(own / "disc.bin");
    ASSERT_NE(patched, original);
    writeFile(own / "original.bin", original);
    apply("BPS", own / "old.bps", own / "original.bin", own / "applied.bin");
    EXPECT_TRUE(readBytes(own / "applied.bin") == patched);
    EXPECT_EQ(listFiles(own), "applied.bin\ndisc.bin\ndisc.cue\nold.bps\noriginal.bin\n");

    // The patch alone, of the image as it is now: VCDIFF's header names
    // the new file after the patch, never the image itself.
    const ProcessResult alone =
        runProcess(vardpack, {"disc.cue", (*root / "none").string(), "--patch", "again.vcdiff"}, own.string());
    EXPECT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(alone.out, "0 pictures changed, 670 kept\nno sector changed\npatch: none, as no sector changed\n");
    EXPECT_FALSE(fs::exists(own / "again.vcdiff"));
    fs::remove(own / "disc.bin");
    writeFile(own / "disc.bin", original);
    const ProcessResult mod =
        runProcess(vardpack, {"disc.cue", (*root / "edits").string(), "--patch", "mod.vcdiff"}, own.string());
    ASSERT_EQ(mod.status, 0) << mod.err;
    const Bytes bytes = readBytes(own / "mod.vcdiff");
    const std::string header = "mod.bin//disc.bin/";
    ASSERT_GT(bytes.size(), 6 + header.size());
    EXPECT_EQ(std::string(bytes.begin() + 6, bytes.begin() + 6 + static_cast<long>(header.size())), header);
    apply("VCDIFF", own / "mod.vcdiff", own / "disc.bin", own / "applied.bin");
    EXPECT_TRUE(readBytes(own / "applied.bin") == patched);
    fs::remove_all(own);
}

// With nothing edited no patch is written, alone, with a copy or in
// place, and the status is 0.
TEST_F(VardpackPatch, NothingEditedWritesNoPatch) {
    const std::string none = "0 pictures changed, 670 kept\nno sector changed\npatch: none, as no sector changed\n";
    const std::string listing = listFiles(*root / "iso");
    const Bytes original = readBytes(*root / "iso" / "disc.iso");
    const struct {
        std::vector<std::string> arguments;
        std::string out;
    } cases[] = {
        {{"iso/disc.iso", "none", "--patch", "iso/p.xdelta"}, none},
        {{"--check", "iso/disc.iso", "none", "--patch", "iso/p.ppf"}, none + "checked: nothing written\n"},
        {{"iso/disc.iso", "none", "--in-place", "--patch", "iso/p.bps"}, none},
        {{"iso/disc.iso", "none", "--image", "iso/new.iso", "--patch", "iso/p.bps"}, none + "written: iso/new.iso\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const ProcessResult r = pack(c.arguments);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.out);
        EXPECT_FALSE(fs::exists(*root / c.arguments.back()));
        if (fs::exists(*root / "iso" / "new.iso")) {
            EXPECT_TRUE(readBytes(*root / "iso" / "new.iso") == original);
            fs::remove(*root / "iso" / "new.iso");
        }
        EXPECT_EQ(listFiles(*root / "iso"), listing);
        EXPECT_TRUE(readBytes(*root / "iso" / "disc.iso") == original);
    }
}

// Each usage error of --patch: status 2, the reason and the usage on
// standard error, nothing on standard output, and nothing written.
TEST_F(VardpackPatch, UsageErrorsWriteNothing) {
    makeImage("mode2");
    ASSERT_FALSE(HasFatalFailure());
    const fs::path work = freshFolder("vardpack-patch-usage");
    fs::create_symlink(*root / "iso" / "disc.iso", work / "alias.ppf");
    fs::create_symlink(*root / "mode2" / "disc.bin", work / "track.bps");
    writeFile(work / "sheet.cue", Bytes{});
    {
        const std::string text = "FILE \"track.bps\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n";
        writeFile(work / "sheet.cue", Bytes(text.begin(), text.end()));
    }
    fs::create_directories(work / "folder.ppf");
    writeFile(work / "new.bin", Bytes{1, 2, 3});
    fs::create_symlink(work / "new.bin", work / "data.xdelta");
    const std::string edits = (*root / "edits").string(), iso = (*root / "iso" / "disc.iso").string();
    const std::string own = "; a patch is a file of its own";
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string reason;
    } cases[] = {
        {"OUTPUT with --patch", {iso, edits, "out", "--patch", "p.ppf"},
         "OUTPUT cannot be given with --patch, which needs a disc image: out"},
        {"DISC a folder", {(*root / "disc").string(), edits, "--patch", "p.ppf"},
         (*root / "disc").string() + ": is not a disc image, nor a cue sheet of one, that can be read; a patch needs a disc image"},
        {"an extension of no format", {iso, edits, "--patch", "p.zip"},
         "p.zip: a patch's format is told by its extension: .xdelta or .vcdiff (VCDIFF), .ppf (PPF 3.0) or .bps (BPS)"},
        {"no extension", {iso, edits, "--patch", "patch"},
         "patch: a patch's format is told by its extension: .xdelta or .vcdiff (VCDIFF), .ppf (PPF 3.0) or .bps (BPS)"},
        {"--patch without its name", {iso, edits, "--patch"}, "--patch needs the name of the patch file"},
        {"--patch= without its name", {iso, edits, "--patch="}, "--patch needs the name of the patch file"},
        {"--patch twice", {iso, edits, "--patch", "a.ppf", "--patch=b.bps"}, "--patch is given twice"},
        {"--description without --patch", {iso, edits, "--image", "new.iso", "--description", "x"},
         "--description is the patch's: give --patch PATCH with it"},
        {"--description twice", {iso, edits, "--patch", "a.ppf", "--description", "x", "--description=y"},
         "--description is given twice"},
        {"--description without its text", {iso, edits, "--patch", "a.ppf", "--description"},
         "--description needs the text of the description"},
        {"PATCH is DISC", {"alias.ppf", edits, "--patch", "alias.ppf"}, "alias.ppf: is DISC itself" + own},
        {"PATCH is DISC's image through a link", {iso, edits, "--patch", "alias.ppf"}, "alias.ppf: is DISC itself" + own},
        {"PATCH is the file DISC's sheet names", {"sheet.cue", edits, "--patch", "track.bps"},
         "track.bps: is a file that DISC's sheet names" + own},
        {"PATCH is NEW", {iso, edits, "--image", "new.ppf", "--patch", "new.ppf"}, "new.ppf: is NEW" + own},
        {"PATCH is the new sheet's data file", {"sheet.cue", edits, "--image", "new.cue", "--patch", "data.xdelta"},
         "data.xdelta: is the new sheet's data file" + own},
        {"PATCH a folder", {iso, edits, "--patch", "folder.ppf"}, "folder.ppf: is a folder"},
        {"PATCH in a folder that is not there", {iso, edits, "--patch", "nowhere/p.ppf"}, "nowhere/p.ppf: its folder is not there"},
    };
    const std::string listing = listFiles(work);
    const Bytes original = readBytes(*root / "iso" / "disc.iso");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult r = runProcess(vardpack, c.arguments, work.string());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("vardpack: " + c.reason + "\nusage: vardpack ", 0), 0u) << r.err;
        EXPECT_EQ(listFiles(work), listing);
        EXPECT_FALSE(fs::exists(work / "out"));
        EXPECT_TRUE(fs::is_empty(work / "folder.ppf"));
        EXPECT_TRUE(readBytes(*root / "iso" / "disc.iso") == original);
    }
    fs::remove_all(work);
}

// A patch that cannot be written: in a folder that the run may not write
// (as root, the run is made nobody's, for whom the folder's permissions
// count), or past a file size limit (as a full disk). Status 1, the
// reason, and no file: no patch, no temporary file, and with --image no
// image either.
TEST_F(VardpackPatch, APatchThatCannotBeWrittenLeavesNothing) {
    const fs::path work = freshFolder("vardpack-patch-unwritable");
    fs::create_directories(work / "closed");
    fs::create_directories(work / "open");
    fs::permissions(work, fs::perms::all);
    fs::permissions(work / "open", fs::perms::all);
    fs::permissions(work / "closed", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::string disc = (*root / "iso" / "disc.iso").string(), edits = (*root / "edits").string();
    std::vector<std::string> prefix;
    std::string program = vardpack;
    if (geteuid() == 0) {
        const std::optional<std::string> setpriv = onPath("setpriv");
        if (!setpriv) {
            fs::remove_all(work);
            GTEST_SKIP() << "as root, setpriv is needed to run vardpack without privileges";
        }
        program = *setpriv;
        prefix = {"--reuid=65534", "--regid=65534", "--clear-groups", vardpack};
    }
    const std::string denied = ": the patch cannot be written: Permission denied\n";
    const struct {
        const char* what;
        std::vector<std::string> arguments;
    } cases[] = {
        {"the patch alone", {disc, edits, "--patch", "closed/p.ppf"}},
        {"with the copy", {disc, edits, "--image", "open/new.iso", "--patch", "closed/p.xdelta"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> arguments = prefix;
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ProcessResult r = runProcess(program, arguments, work.string());
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err.rfind("vardpack: closed/.vardpack-", 0), 0u) << r.err;
        EXPECT_GE(r.err.size(), denied.size());
        EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), denied.size())), denied);
        EXPECT_NE(r.out.find("\npatch: closed/p."), std::string::npos) << r.out;
        EXPECT_EQ(listFiles(work / "closed"), "");
        EXPECT_EQ(listFiles(work / "open"), "");
    }
    // A file size limit of 16 blocks (of 512 or 1,024 bytes), below every
    // patch's size; the signal ignored, so that the write fails.
    fs::permissions(work / "closed", fs::perms::all);
    std::vector<std::string> arguments = {"-c", "ulimit -f 16 && trap '' XFSZ && exec \"$0\" \"$@\"", vardpack, disc, edits,
                                          "--patch", "closed/p.bps"};
    const ProcessResult r = runProcess("/bin/sh", arguments, work.string());
    const std::string tooLarge = ": the patch cannot be written: File too large\n";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("vardpack: closed/.vardpack-", 0), 0u) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), tooLarge.size())), tooLarge);
    EXPECT_EQ(listFiles(work / "closed"), "");
    fs::remove_all(work);
}

// The copy in place and its patch are one step: when the patch cannot
// take the place of the file of its name (marked immutable, which even
// root may not rename over), the image is put back as it was.
TEST_F(VardpackPatch, TheImageIsPutBackWhenThePatchCannotBePutInPlace) {
    const fs::path own = freshFolder("vardpack-patch-put-back");
    fs::copy_file(*root / "iso" / "disc.iso", own / "disc.iso");
    const Bytes original = readBytes(own / "disc.iso");
    writeFile(own / "p.ppf", Bytes{'o', 'l', 'd'});
    if (std::system(("chattr +i '" + (own / "p.ppf").string() + "' 2>/dev/null").c_str()) != 0) {
        fs::remove_all(own);
        GTEST_SKIP() << "no immutable files here";
    }
    const ProcessResult r =
        runProcess(vardpack, {"disc.iso", (*root / "edits").string(), "--in-place", "--patch", "p.ppf"}, own.string());
    const bool cleared = std::system(("chattr -i '" + (own / "p.ppf").string() + "'").c_str()) == 0;
    ASSERT_TRUE(cleared);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("vardpack: p.ppf: cannot be written", 0), 0u) << r.err;
    EXPECT_TRUE(readBytes(own / "disc.iso") == original) << "the image was not put back";
    EXPECT_TRUE(readBytes(own / "p.ppf") == (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(listFiles(own), "disc.iso\np.ppf\n");
    fs::remove_all(own);
}

// Runs vardpack with `arguments` in `folder`, its standard output a pipe
// of one page that is not read past the first bytes until `change` has
// run: a run with --all, whose report is many pages, is held in its report,
// after it read the image and before it plans the image's output. Gives
// back the status and what it printed.
ProcessResult runHeldInReport(const std::vector<std::string>& arguments, const fs::path& folder,
                              const std::function<void()>& change) {
    ProcessResult result;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0 || fcntl(out[1], F_SETPIPE_SZ, 4096) < 0) return result;
    const pid_t child = fork();
    if (child == 0) {
        if (dup2(out[1], STDOUT_FILENO) < 0 || dup2(err[1], STDERR_FILENO) < 0 || chdir(folder.c_str()) != 0) _exit(126);
        std::vector<char*> argv{const_cast<char*>(vardpack.c_str())};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(vardpack.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    char chunk[4096];
    ssize_t got = read(out[0], chunk, 1);
    if (got > 0) result.out.append(chunk, static_cast<size_t>(got));
    change();
    while ((got = read(out[0], chunk, sizeof chunk)) > 0) result.out.append(chunk, static_cast<size_t>(got));
    while ((got = read(err[0], chunk, sizeof chunk)) > 0) result.err.append(chunk, static_cast<size_t>(got));
    close(out[0]);
    close(err[0]);
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

// An image that another program changes while a patch of it is made: the
// patch is not written, and the message names it.
TEST_F(VardpackPatch, APatchOfAnImageChangedMeanwhileIsNotWritten) {
    const fs::path own = freshFolder("vardpack-patch-changed");
    fs::copy_file(*root / "iso" / "disc.iso", own / "disc.iso");
    const ProcessResult r = runHeldInReport({"--all", "disc.iso", (*root / "edits").string(), "--patch", "p.ppf"}, own,
                                            [&own] { std::ofstream(own / "disc.iso", std::ios::binary | std::ios::app) << 'x'; });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vardpack: disc.iso: the image changed while vardpack worked; p.ppf was not written\n");
    EXPECT_EQ(listFiles(own), "disc.iso\n");
    fs::remove_all(own);
}

// --description: PPF's 50 bytes cut where a character begins and padded
// with spaces, BPS's metadata whole.
TEST_F(VardpackPatch, TheDescriptionIsCutOnACharacterBoundary) {
    const fs::path own = freshFolder("vardpack-patch-description");
    const std::string image = (*root / "iso" / "disc.iso").string(), edits = (*root / "edits").string();
    const std::string fortyNine(49, 'a');
    const struct {
        const char* what;
        std::string description;
        std::string ppf;  // the 50 bytes
    } cases[] = {
        {"short", "Übersetzung 1.0", "Übersetzung 1.0" + std::string(50 - 16, ' ')},
        {"two bytes across the cut", fortyNine + "é and more", fortyNine + " "},
        {"exactly 50", fortyNine + "z", fortyNine + "z"},
        {"empty", "", std::string(50, ' ')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"d.ppf", "d.bps"}) {
            const ProcessResult r = runProcess(vardpack, {image, edits, "--patch", name, "--description", c.description},
                                               own.string());
            ASSERT_EQ(r.status, 0) << r.err;
            const bool ppf = std::string(name) == "d.ppf";
            const std::string said = apply(ppf ? "PPF" : "BPS", own / name, image, own / "applied");
            const std::string expected = ppf ? "PPF description=" + c.ppf + " blockcheck=0" : "BPS metadata=" + c.description + " actions=";
            EXPECT_EQ(said.rfind(expected, 0), 0u) << said;
            fs::remove(own / name);
            fs::remove(own / "applied");
        }
    }
    fs::remove_all(own);
}

// Adler-32 against its published value and against the sums taken a byte
// at a time with the modulo at every step, over bytes of 0xFF long enough
// to overflow sums that are reduced too late, continued across calls.
TEST(Adler32, IsTheSumOfRfc1950) {
    const std::string text = "Wikipedia";
    EXPECT_EQ(adler32Of(1, reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0x11E60398u);
    const Bytes ones(100000, 0xFF);
    uint32_t low = 1, high = 0;
    for (const uint8_t byte : ones) {
        low = (low + byte) % 65521;
        high = (high + low) % 65521;
    }
    EXPECT_EQ(adler32Of(1, ones.data(), ones.size()), high << 16 | low);
    EXPECT_EQ(adler32Of(adler32Of(1, ones.data(), 7777), ones.data() + 7777, ones.size() - 7777), high << 16 | low);
    EXPECT_EQ(adler32Of(1, ones.data(), 0), 1u);
}

}  // namespace
