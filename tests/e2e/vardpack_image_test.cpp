// The real vardpack binary writing into disc images of the sample disc: an
// ISO 9660 image by xorriso and raw images by raw_image.py with real EDC and
// P and Q parity, given directly or through a cue sheet. Three pictures are
// edited, the image is patched as a copy and in place, and vard must find
// the edited pictures in the result. The new image must be the old one with
// the archives' changed sectors, and nothing more, written anew; every
// usage error and every failed write must leave the image as it was and no
// file behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "driver/disc_layout.h"
#include "image/disc_image.h"
#include "image/iso9660.h"
#include "tests/support/binaries.h"
#include "tests/support/folders.h"
#include "tests/support/pictures.h"
#include "tests/support/run_process.h"
#include "tests/support/sample_disc_copy.h"
#include "tests/support/sector_check.h"
#include "tests/support/test_image.h"

#ifndef RAW_IMAGE_SCRIPT
#error "RAW_IMAGE_SCRIPT must name raw_image.py"
#endif

namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, Bytes>;


std::string readText(const fs::path& path) {
    const Bytes bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// How the sectors of an image of each kind hold their 2,048 bytes of user
// data, and which ways of naming it as DISC are tried: the image file
// itself, and the cue sheet that raw_image.py writes beside it.
struct Kind {
    const char* name;
    const char* rawKind;  // raw_image.py's KIND; nullptr for the ISO image itself
    int32_t sectorBytes;
    int32_t dataOffset;
    int32_t frameEnd;     // of the sync, header, data, EDC and parity; subchannel after it
    SectorForm form;
    bool direct;
    bool sheet;
};

const Kind kinds[] = {
    {"ISO", nullptr, 2048, 0, 2048, SectorForm::mode1, true, false},
    {"MODE1/2352", "mode1-2352", 2352, 16, 2352, SectorForm::mode1, false, true},
    {"MODE2/2352", "mode2-2352", 2352, 24, 2352, SectorForm::mode2Form1, true, true},
    {"MODE2/2336", "mode2-2336", 2336, 8, 2336, SectorForm::headlessForm1, true, false},
    {"MODE1/2448", "mode1-2448", 2448, 16, 2352, SectorForm::mode1, false, true},
};

class VardpackImage : public ::testing::Test {
protected:
    // The sample disc, its ISO image, vard's pictures of it, three of them
    // edited (two tiled, one sheet, so that all three archives change), and
    // the folder output of vardpack for those edits: its archives are what
    // every patched image must hold, and its report what every image run
    // must print before its own lines.
    static void SetUpTestSuite() {
        root = new fs::path(freshFolder("vardpack-image"));
        const ProcessResult made = copySampleDisc(*root / "disc");
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        runTool("xorriso", {"-as", "mkisofs", "-quiet", "-V", "VARD_SAMPLE", "-iso-level", "1", "--norock", "-o",
                            "disc.iso", "disc"}, *root);
        if (::testing::Test::HasFatalFailure()) return;
        iso = new Bytes(readBytes(*root / "disc.iso"));

        const fs::path pictures = freshFolder("vardpack-image-pictures");
        const ProcessResult run = runProcess(vard, {"q"}, pictures.string(), {{"VARD_DRIVE_Q", (*root / "disc").string()}});
        ASSERT_EQ(run.status, 0) << run.out;
        vardOut = new std::string(run.out);
        expected = new Files(readFolder(pictures));
        ASSERT_EQ(expected->size(), 670u);
        fs::create_directories(*root / "edits");
        fs::create_directories(*root / "none");
        for (const char* name : {"EVEGR_1A.BMP", "FGTGR_59.BMP", "SDDAT_04.BMP"}) {
            const Bytes edited = withBand(expected->at(name), 20, 59);
            writeFile(*root / "edits" / name, edited);
            (*expected)[name] = edited;
        }
        fs::remove_all(pictures);

        const ProcessResult folder = runProcess(vardpack, {"disc", "edits", "folder-out"}, *root);
        ASSERT_EQ(folder.status, 0) << folder.out << folder.err;
        const std::string written = "written: folder-out/OLM\n";
        ASSERT_TRUE(folder.out.size() >= written.size() && folder.out.substr(folder.out.size() - written.size()) == written)
            << folder.out;
        report = new std::string(folder.out.substr(0, folder.out.size() - written.size()));
        ASSERT_NE(report->find("\n3 pictures changed, 667 kept\n"), std::string::npos) << *report;

        // The ISO image as the patch must leave it: each archive's extent
        // holds the new archive, and the bytes after its end in its last
        // sector keep theirs.
        int64_t firstSectors[sourceFileCount] = {};
        DiscImage image{};
        ASSERT_TRUE(openDiscImage(*root / "disc.iso", image));
        bool found = true;
        for (int32_t f = 0; f < sourceFileCount; ++f) {
            ImageFile file{};
            found = found && findImageFile(image, (std::string("OLM/") + sourceFileName(f)).c_str(), file);
            firstSectors[f] = file.firstSector;
        }
        closeDiscImage(image);
        ASSERT_TRUE(found);
        patchedIso = new Bytes(*iso);
        for (int32_t f = 0; f < sourceFileCount; ++f) {
            const Bytes before = readBytes(*root / "disc" / "OLM" / sourceFileName(f));
            const Bytes after = readBytes(*root / "folder-out" / "OLM" / sourceFileName(f));
            ASSERT_EQ(after.size(), before.size());
            ASSERT_NE(after, before) << sourceFileName(f) << ": the edits must change every archive";
            const long at = static_cast<long>(firstSectors[f] * 2048);
            ASSERT_TRUE(std::equal(before.begin(), before.end(), iso->begin() + at)) << sourceFileName(f);
            std::copy(after.begin(), after.end(), patchedIso->begin() + at);
        }
        for (size_t at = 0; at < iso->size(); at += 2048)
            changedSectors += std::memcmp(iso->data() + at, patchedIso->data() + at, 2048) != 0 ? 1 : 0;
    }
    static void TearDownTestSuite() {
        fs::remove_all(*root);
        delete root;
        delete iso;
        delete patchedIso;
        delete expected;
        delete vardOut;
        delete report;
    }

    void SetUp() override {
        ASSERT_TRUE(report != nullptr && patchedIso != nullptr) << "the sample disc, its image or the folder output failed";
    }

    static ProcessResult pack(const std::vector<std::string>& arguments) { return runProcess(vardpack, arguments, *root); }

    // raw_image.py's image of `kind` in `folder`, with real EDC and parity,
    // as disc.bin and its sheet disc.cue.
    static void makeRawImage(const Kind& kind, const fs::path& folder) {
        runTool("python3", {RAW_IMAGE_SCRIPT, (*root / "disc.iso").string(), (folder / "disc.bin").string(), kind.rawKind,
                            "--ecc", "--cue", (folder / "disc.cue").string()}, *root);
    }

    // A raw MODE1/2352 image without EDC and parity and its sheet, as
    // plain/disc.bin and plain/disc.cue: for the runs that must write nothing.
    static void makePlainSheet() {
        fs::create_directories(*root / "plain");
        runTool("python3", {RAW_IMAGE_SCRIPT, "disc.iso", "plain/disc.bin", "mode1-2352", "--cue", "plain/disc.cue"}, *root);
    }

    // `after` must be `before` with exactly the sectors whose user data the
    // patch changes written anew: their user data that of the patched ISO
    // image, their sync, header, subheader and subchannel as they were, and
    // in a raw image their EDC and parity right. Every other sector keeps
    // every byte.
    static void expectPatched(const Bytes& before, const Bytes& after, const Kind& kind) {
        ASSERT_EQ(after.size(), before.size());
        const size_t sectorBytes = static_cast<size_t>(kind.sectorBytes);
        const size_t data = static_cast<size_t>(kind.dataOffset);
        const size_t frameEnd = static_cast<size_t>(kind.frameEnd);
        ASSERT_EQ(before.size() / sectorBytes, iso->size() / 2048);
        int32_t changed = 0;
        for (size_t s = 0; s < before.size() / sectorBytes; ++s) {
            const uint8_t* old = before.data() + s * sectorBytes;
            const uint8_t* now = after.data() + s * sectorBytes;
            if (std::memcmp(iso->data() + s * 2048, patchedIso->data() + s * 2048, 2048) == 0) {
                ASSERT_EQ(std::memcmp(old, now, sectorBytes), 0) << "sector " << s << " changed";
                continue;
            }
            ++changed;
            ASSERT_EQ(std::memcmp(now + data, patchedIso->data() + s * 2048, 2048), 0) << "sector " << s;
            ASSERT_EQ(std::memcmp(old, now, data), 0) << "sector " << s << ": its header changed";
            ASSERT_EQ(std::memcmp(old + frameEnd, now + frameEnd, sectorBytes - frameEnd), 0) << "sector " << s;
            ASSERT_TRUE(kind.rawKind == nullptr || sectorChecks(now, kind.form)) << "sector " << s << ": its EDC or parity is wrong";
        }
        EXPECT_EQ(changed, changedSectors);
    }

    // vard on the image or sheet `disc` finds the edited pictures and
    // every other as it was.
    static void expectEditedPictures(const fs::path& disc) {
        const fs::path out = freshFolder("vardpack-image-run");
        const ProcessResult r = runProcess(vard, {"q"}, out.string(), {{"VARD_DRIVE_Q", disc.string()}});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, *vardOut);
        EXPECT_TRUE(readFolder(out) == *expected) << "vard on " << disc << " does not give the edited pictures";
        fs::remove_all(out);
    }

    static fs::path* root;
    static Bytes* iso;
    static Bytes* patchedIso;
    static int32_t changedSectors;
    static Files* expected;
    static std::string* vardOut;
    static std::string* report;
};

fs::path* VardpackImage::root = nullptr;
Bytes* VardpackImage::iso = nullptr;
Bytes* VardpackImage::patchedIso = nullptr;
int32_t VardpackImage::changedSectors = 0;
Files* VardpackImage::expected = nullptr;
std::string* VardpackImage::vardOut = nullptr;
std::string* VardpackImage::report = nullptr;

// For every kind and every way of naming it: --check writes nothing;
// --image NEW writes the patched copy (for a sheet, NEW and its data file
// NEW.bin); --in-place makes the image that same copy; with nothing edited
// the copy is the original and --in-place leaves the image alone.
TEST_F(VardpackImage, EveryKindIsPatchedAsACopyAndInPlace) {
    const std::string sectorsLine = std::to_string(changedSectors) + " sectors changed\n";
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const fs::path images = freshFolder("vardpack-image-kind");
        const std::string extension = kind.rawKind != nullptr ? ".bin" : ".iso";
        const std::string imageName = "disc" + extension;
        if (kind.rawKind != nullptr) {
            makeRawImage(kind, images);
            if (HasFatalFailure()) return;
        } else {
            fs::copy_file(*root / "disc.iso", images / imageName);
        }
        const Bytes original = readBytes(images / imageName);
        const std::string listing = listFiles(images);
        const std::string sheetText = kind.sheet ? readText(images / "disc.cue") : std::string();
        ASSERT_EQ(kind.sheet ? sheetText.rfind("FILE \"disc.bin\" BINARY", 0) : 0u, 0u) << sheetText;
        const fs::path folder = fs::relative(images, *root);
        for (const bool viaSheet : {false, true}) {
            if (viaSheet ? !kind.sheet : !kind.direct) continue;
            SCOPED_TRACE(viaSheet ? "through its cue sheet" : "the image itself");
            const std::string disc = (folder / (viaSheet ? "disc.cue" : imageName)).string();
            const std::string newName = (folder / (viaSheet ? "new.cue" : "new" + extension)).string();
            const fs::path newData = *root / folder / ("new" + extension);
            const std::string newSheet = viaSheet ? "FILE \"new.bin\"" + sheetText.substr(sheetText.find(" BINARY")) : "";

            for (const char* output : {"--image", "--in-place"}) {
                std::vector<std::string> arguments = {"--check", disc, "edits", output};
                if (std::string(output) == "--image") arguments.push_back(newName);
                const ProcessResult checked = pack(arguments);
                EXPECT_EQ(checked.status, 0) << checked.err;
                EXPECT_EQ(checked.out, *report + sectorsLine + "checked: nothing written\n");
                EXPECT_EQ(listFiles(images), listing);
            }
            EXPECT_TRUE(readBytes(images / imageName) == original);

            // The copy, and vard on it.
            ProcessResult r = pack({disc, "edits", "--image", newName});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, *report + sectorsLine + "written: " + newName + "\n");
            EXPECT_TRUE(readBytes(images / imageName) == original);
            const Bytes copy = readBytes(newData);
            expectPatched(original, copy, kind);
            EXPECT_EQ(viaSheet ? readText(*root / newName) : "", newSheet);
            expectEditedPictures(*root / newName);
            fs::remove(newData);

            // In place, in a folder of its own: the same bytes as the copy.
            const fs::path own = freshFolder("vardpack-image-in-place");
            fs::copy_file(images / imageName, own / imageName);
            if (kind.sheet) fs::copy_file(images / "disc.cue", own / "disc.cue");
            const std::string ownListing = listFiles(own);
            const std::string ownDisc = (fs::relative(own, *root) / (viaSheet ? "disc.cue" : imageName)).string();
            const std::string ownData = (fs::relative(own, *root) / imageName).string();
            r = pack({ownDisc, "edits", "--in-place"});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, *report + sectorsLine + "written: " + ownData + "\n");
            EXPECT_TRUE(readBytes(own / imageName) == copy) << "in place and as a copy differ";
            EXPECT_EQ(kind.sheet ? readText(own / "disc.cue") : "", sheetText);
            EXPECT_EQ(listFiles(own), ownListing);
            // Nothing edited now: the image is not written again.
            const fs::file_time_type time = fs::last_write_time(own / imageName);
            r = pack({ownDisc, "none", "--in-place"});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "0 pictures changed, 670 kept\nno sector changed\n");
            EXPECT_TRUE(fs::last_write_time(own / imageName) == time);
            fs::remove_all(own);

            // Nothing edited: the copy is the original byte for byte.
            r = pack({disc, "none", "--image", newName});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "0 pictures changed, 670 kept\nno sector changed\nwritten: " + newName + "\n");
            EXPECT_TRUE(readBytes(newData) == original) << "a copy with nothing edited differs from the original";
            EXPECT_EQ(viaSheet ? readText(*root / newName) : "", newSheet);
            fs::remove(newData);
            fs::remove(*root / newName);
            EXPECT_EQ(listFiles(images), listing);
        }
        fs::remove_all(images);
    }
}

// Each usage error: status 2, the reason and the usage on standard error,
// nothing on standard output, and nothing written or changed.
TEST_F(VardpackImage, UsageErrorsWriteNothing) {
    makePlainSheet();
    if (HasFatalFailure()) return;
    const std::string inPlace = "; --in-place is what replaces the image";
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string reason;
    } cases[] = {
        {"OUTPUT as well as --image", {"disc.iso", "edits", "out", "--image", "new.iso"},
         "OUTPUT cannot be given with --image or --in-place: out"},
        {"OUTPUT as well as --in-place", {"disc.iso", "edits", "out", "--in-place"},
         "OUTPUT cannot be given with --image or --in-place: out"},
        {"--image and --in-place", {"--in-place", "disc.iso", "edits", "--image", "new.iso"},
         "give either --image NEW or --in-place"},
        {"DISC a folder, --in-place", {"disc", "edits", "--in-place"},
         "disc: is not a disc image, nor a cue sheet of one, that can be read"},
        {"DISC a folder, --image", {"disc", "edits", "--image", "new.iso"},
         "disc: is not a disc image, nor a cue sheet of one, that can be read"},
        {"NEW is DISC", {"disc.iso", "edits", "--image", "disc.iso"}, "disc.iso: is DISC itself" + inPlace},
        {"NEW is DISC by another path", {"disc.iso", "edits", "--image", "plain/../disc.iso"},
         "plain/../disc.iso: is DISC itself" + inPlace},
        {"NEW is the sheet", {"plain/disc.cue", "edits", "--image", "plain/disc.cue"}, "plain/disc.cue: is DISC itself" + inPlace},
        {"NEW is the sheet's data file", {"plain/disc.cue", "edits", "--image", "plain/disc.bin"},
         "plain/disc.bin: is a file that DISC's sheet names" + inPlace},
        {"NEW's data file would be the sheet's", {"plain/disc.cue", "edits", "--image", "plain/disc.new"},
         "plain/disc.bin (the new sheet's data file): is a file that DISC's sheet names" + inPlace},
        {"NEW a folder", {"disc.iso", "edits", "--image", "plain"}, "plain: is a folder"},
        {"NEW in a folder that is not there", {"disc.iso", "edits", "--image", "nowhere/new.iso"},
         "nowhere/new.iso: its folder is not there"},
    };
    const std::string rootFiles = listFiles(*root), plainFiles = listFiles(*root / "plain");
    const Bytes raw = readBytes(*root / "plain" / "disc.bin");
    const std::string sheet = readText(*root / "plain" / "disc.cue");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult r = pack(c.arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("vardpack: " + c.reason + "\nusage: vardpack ", 0), 0u) << r.err;
        EXPECT_EQ(listFiles(*root), rootFiles);
        EXPECT_EQ(listFiles(*root / "plain"), plainFiles);
        EXPECT_FALSE(fs::exists(*root / "out"));
        EXPECT_TRUE(readBytes(*root / "disc.iso") == *iso);
        EXPECT_TRUE(readBytes(*root / "plain" / "disc.bin") == raw);
        EXPECT_EQ(readText(*root / "plain" / "disc.cue"), sheet);
    }
}

// --image keeps DISC's kind, so NEW's extension, in any case, must fit it:
// another extension that names a kind of image (.chd, .cue, .iso, .bin) is
// a usage error that writes nothing; an extension that fits, one that
// names no kind (.img), or none, is taken.
TEST_F(VardpackImage, NewIsNamedForTheKindThatIsWritten) {
    makePlainSheet();
    if (HasFatalFailure()) return;
    fs::create_directories(*root / "kinds");
    runTool("chdman", {"createcd", "-i", "plain/disc.cue", "-o", "kinds/disc.chd"}, *root);
    if (HasFatalFailure()) return;
    const std::string chd = ": --image writes a CHD image like DISC; name it .chd";
    const std::string plain = ": --image writes an ISO image like DISC; name it .iso";
    const std::string raw = ": --image writes a raw image like DISC; name it .bin";
    const std::string sheet = ": --image writes a cue sheet and its data file like DISC; name it .cue";
    const struct {
        const char* disc;
        const char* image;   // NEW, in kinds/
        std::string reason;  // after NEW's name; empty where NEW is taken
    } cases[] = {
        {"kinds/disc.chd", "new.cue", chd},
        {"kinds/disc.chd", "new.iso", chd},
        {"kinds/disc.chd", "new.BIN", chd},
        {"kinds/disc.chd", "new.Chd", ""},
        {"disc.iso", "new.chd", plain},
        {"disc.iso", "new.CUE", plain},
        {"disc.iso", "new.iso", ""},
        {"disc.iso", "new.BIN", ""},
        {"disc.iso", "new.img", ""},
        {"disc.iso", "new", ""},
        {"plain/disc.bin", "new.iso", raw},
        {"plain/disc.bin", "new.cue", raw},
        {"plain/disc.bin", "new.chd", raw},
        {"plain/disc.bin", "new.Bin", ""},
        {"plain/disc.bin", "new.IMG", ""},
        {"plain/disc.bin", "new", ""},
        {"plain/disc.cue", "new.bin", sheet},
        {"plain/disc.cue", "new.iso", sheet},
        {"plain/disc.cue", "new.chd", sheet},
        {"plain/disc.cue", "new.Cue", ""},
        {"plain/disc.cue", "new", ""},
    };
    const std::string kindsFiles = listFiles(*root / "kinds"), plainFiles = listFiles(*root / "plain");
    const Bytes chdBytes = readBytes(*root / "kinds" / "disc.chd");
    for (const auto& c : cases) {
        const std::string image = std::string("kinds/") + c.image;
        SCOPED_TRACE(std::string(c.disc) + " --image " + image);
        // A name that is taken is checked only: the run then writes
        // nothing either.
        std::vector<std::string> arguments = {c.disc, "edits", "--image", image};
        if (c.reason.empty()) arguments.push_back("--check");
        const ProcessResult r = pack(arguments);
        if (c.reason.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_NE(r.out.find("checked: nothing written\n"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err.rfind("vardpack: " + image + c.reason + "\nusage: vardpack ", 0), 0u) << r.err;
        }
        EXPECT_EQ(listFiles(*root / "kinds"), kindsFiles);
        EXPECT_EQ(listFiles(*root / "plain"), plainFiles);
    }
    EXPECT_TRUE(readBytes(*root / "kinds" / "disc.chd") == chdBytes);
    EXPECT_TRUE(readBytes(*root / "disc.iso") == *iso);
    fs::remove_all(*root / "kinds");
}

// A copy that cannot be written for want of room, as a file size limit
// makes it: status 1, the reason, and the image as it was with no file
// beside it, neither NEW nor a temporary one.
TEST_F(VardpackImage, ACopyThatCannotBeWrittenLeavesNothing) {
    makePlainSheet();
    if (HasFatalFailure()) return;
    const Bytes raw = readBytes(*root / "plain" / "disc.bin");
    const std::string noRoom = ".tmp: the copy cannot be written: File too large\n";
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string temporary;  // its name up to the process number
    } cases[] = {
        {"in place", {"plain/disc.cue", "edits", "--in-place"}, "vardpack: plain/.vardpack-"},
        {"as a copy", {"plain/disc.cue", "edits", "--image", "plain/new.cue"}, "vardpack: plain/.vardpack-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A limit of 8,192 blocks of 512 or 1,024 bytes, well below the
        // image's size; the signal ignored, so that the write fails.
        std::vector<std::string> arguments = {"-c", "ulimit -f 8192 && trap '' XFSZ && exec \"$0\" \"$@\"", vardpack};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ProcessResult r = runProcess("/bin/sh", arguments, *root);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, *report + std::to_string(changedSectors) + " sectors changed\n");
        EXPECT_EQ(r.err.rfind(c.temporary, 0), 0u) << r.err;
        EXPECT_GE(r.err.size(), c.temporary.size() + noRoom.size());
        EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), noRoom.size())), noRoom);
        EXPECT_EQ(listFiles(*root / "plain"), "disc.bin\ndisc.cue\n");
        EXPECT_TRUE(readBytes(*root / "plain" / "disc.bin") == raw);
    }
}

// An image that cannot be replaced, marked immutable, which even root may
// not rename over: status 1, the reason, the image as it was and no
// temporary file beside it.
TEST_F(VardpackImage, AnImageThatCannotBeReplacedIsLeftAsItWas) {
    makePlainSheet();
    if (HasFatalFailure()) return;
    const fs::path image = *root / "plain" / "disc.bin";
    const Bytes raw = readBytes(image);
    if (std::system(("chattr +i '" + image.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no immutable files here";
    const ProcessResult r = pack({"plain/disc.cue", "edits", "--in-place"});
    const bool cleared = std::system(("chattr -i '" + image.string() + "'").c_str()) == 0;
    ASSERT_TRUE(cleared);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, *report + std::to_string(changedSectors) + " sectors changed\n");
    EXPECT_EQ(r.err, "vardpack: plain/disc.bin: cannot be replaced (is it open in another program?); it is left as it was\n");
    EXPECT_EQ(listFiles(*root / "plain"), "disc.bin\ndisc.cue\n");
    EXPECT_TRUE(readBytes(image) == raw);
}

}  // namespace
