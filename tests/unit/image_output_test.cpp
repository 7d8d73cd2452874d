// vardpack's image output on the small images of tests/support/test_image.h: the
// copy beside the image and the image replaced in place, for an image given
// directly in every framing and for a cue sheet with several FILE lines; the
// checks of the command line; and the faults that must leave the original
// as it was and no file behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "image/disc_image.h"
#include "tests/support/folders.h"
#include "tests/support/sector_check.h"
#include "tests/support/test_image.h"
#include "vardpack/image_output.h"

namespace {

namespace fs = std::filesystem;

// The new archives: EVEGRAPH.BIN changed in its first and last sectors
// (image sectors 21 and 23), FGTGRAPH.BIN as it was, SD.BIN changed in its
// only sector (26).
struct Archives {
    Bytes files[3];
    FileOverlay overlays[3];  // each file whole as its base
    explicit Archives(const TestDisc& disc, bool changed) {
        for (int f = 0; f < 3; ++f) files[f] = disc.files[f];
        if (changed) {
            files[0][10] ^= 0xFF;
            files[0][4999] ^= 0x01;
            files[2][0] ^= 0x40;
        }
        for (int f = 0; f < 3; ++f) overlays[f] = FileOverlay{files[f].data(), static_cast<int64_t>(files[f].size()), {}};
    }
};
const std::vector<size_t> changedSectors = {21, 23, 26};

SectorForm formOf(const TestFraming& f) {
    if (f.headless) return SectorForm::headlessForm1;
    return f.mode == 1 ? SectorForm::mode1 : SectorForm::mode2Form1;
}

// The sectors in which `after` differs from `before`, which must be as long;
// each of them that is raw must pass the check of its EDC and parity.
std::vector<size_t> differingSectors(const Bytes& before, const Bytes& after, const TestFraming& f) {
    EXPECT_EQ(after.size(), before.size());
    const size_t sectorBytes = static_cast<size_t>(f.sectorBytes);
    std::vector<size_t> sectors;
    for (size_t at = 0; at + sectorBytes <= std::min(before.size(), after.size()); at += sectorBytes) {
        if (std::memcmp(before.data() + at, after.data() + at, sectorBytes) == 0) continue;
        sectors.push_back(at / sectorBytes);
        if (f.mode != 0) {
            EXPECT_TRUE(sectorChecks(after.data() + at, formOf(f))) << "sector " << at / sectorBytes;
        }
    }
    return sectors;
}

void expectArchives(const fs::path& image, const Archives& archives) {
    for (int f = 0; f < 3; ++f) EXPECT_EQ(readImageBytes(image, filePaths[f]), archives.files[f]) << filePaths[f];
}

// Checks, plans and writes; the plan's number of changed sectors, or -1.
int32_t output(const ImageTarget& given, const Archives& archives, std::string& error) {
    std::vector<std::string> reasons;
    bool usage = false;
    ImageTarget target = given;
    EXPECT_TRUE(checkImageTarget(target, reasons, usage)) << (reasons.empty() ? "" : reasons[0]);
    ImagePlan plan;
    std::vector<std::string> errors;
    EXPECT_TRUE(planImageOutput(target, archives.overlays, plan, errors))
        << (errors.empty() ? "" : errors[0]);
    if (!errors.empty()) return -1;
    std::vector<std::string> failed;
    const bool written = writeImageOutput(target, plan, nullptr, failed);
    EXPECT_LE(failed.size(), 1u);
    error = failed.empty() ? std::string() : failed[0];
    return written ? plan.changedSectors : -1;
}

void writeText(const fs::path& path, const std::string& text) {
    writeFile(path, Bytes(text.begin(), text.end()));
}

std::string readText(const fs::path& path) {
    const Bytes bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST(ImageOutput, WritesTheCopyAndReplacesTheImageInEveryFraming) {
    const TestDisc disc = makeDisc();
    const Archives changed(disc, true), same(disc, false);
    const fs::path folder = freshFolder("image-output");
    for (const TestFraming& f : framings) {
        SCOPED_TRACE(f.name);
        const Bytes raw = frame(disc.iso, f);
        const fs::path image = writeFile(folder / "disc.img", raw);
        const fs::path copy = folder / "new.img";
        fs::remove(copy);
        std::string error;

        // --image: the image with the three changed sectors, each checking,
        // and the original as it was.
        ASSERT_EQ(output({image, copy, false}, changed, error), 3) << error;
        const Bytes patched = readBytes(copy);
        EXPECT_EQ(differingSectors(raw, patched, f), changedSectors);
        EXPECT_EQ(readBytes(image), raw);
        expectArchives(copy, changed);
        EXPECT_EQ(listFiles(folder), "disc.img\nnew.img\n");

        // With nothing changed, a copy byte for byte.
        ASSERT_EQ(output({image, copy, false}, same, error), 0) << error;
        EXPECT_EQ(readBytes(copy), raw);

        // --in-place with nothing changed leaves the very file alone; a
        // second name for it shows that it is not replaced.
        const fs::path link = folder / "link.img";
        fs::remove(link);
        fs::create_hard_link(image, link);
        ASSERT_EQ(output({image, "", true}, same, error), 0) << error;
        EXPECT_TRUE(fs::equivalent(image, link));

        // --in-place: the same patched copy, put in the image's place as a
        // new file; the old one, still under the second name, never changed.
        ASSERT_EQ(output({image, "", true}, changed, error), 3) << error;
        EXPECT_EQ(readBytes(image), patched);
        EXPECT_FALSE(fs::equivalent(image, link));
        EXPECT_EQ(readBytes(link), raw);
        EXPECT_EQ(listFiles(folder), "disc.img\nlink.img\nnew.img\n");
        fs::remove(link);
    }
}

// In place through a symbolic link: the file it leads to is replaced, with
// its permissions, and the link stays.
TEST(ImageOutput, ReplacesInPlaceTheFileALinkLeadsTo) {
    const TestDisc disc = makeDisc();
    const Archives changed(disc, true);
    const fs::path folder = freshFolder("image-output-link");
    fs::create_directories(folder / "images");
    const Bytes raw = frame(disc.iso, framings[1]);
    const fs::path image = writeFile(folder / "images" / "disc.img", raw);
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(image, mode);
    fs::create_symlink("images/disc.img", folder / "link.img");
    std::string error;
    ASSERT_EQ(output({folder / "link.img", "", true}, changed, error), 3) << error;
    EXPECT_TRUE(fs::is_symlink(folder / "link.img"));
    EXPECT_EQ(differingSectors(raw, readBytes(image), framings[1]), changedSectors);
    EXPECT_EQ(fs::status(image).permissions(), mode);
    EXPECT_EQ(listFiles(folder / "images"), "disc.img\n");
}

// A sheet whose data track's file is the second of four, named in quotes
// and with a space; the others are audio, one of them named in another case
// than its file has and the last not there. Lines end in CR LF, one in LF,
// the last in nothing.
const char* const sheetText =
    "\xEF\xBB\xBFREM made by hand\r\n"
    "FILE pregap.wav WAVE\r\n"
    "  TRACK 01 AUDIO\r\n"
    "    INDEX 01 00:00:00\r\n"
    "FILE \"Data Track.bin\" BINARY\r\n"
    "  TRACK 02 MODE2/2352\n"
    "    INDEX 01 00:00:00\r\n"
    "FILE \"sub/AUDIO.WAV\"   WAVE\r\n"
    "  TRACK 03 AUDIO\r\n"
    "    INDEX 01 00:00:00\r\n"
    "FILE later.wav WAVE\r\n"
    "  TRACK 04 AUDIO\r\n"
    "    INDEX 01 00:00:00";

struct SheetDisc {
    fs::path folder, sheet, data;
    Bytes raw;
};

SheetDisc writeSheetDisc(const fs::path& folder, const TestDisc& disc) {
    SheetDisc d{folder, folder / "disc.cue", folder / "Data Track.bin", frame(disc.iso, framings[2])};
    fs::create_directories(folder / "sub");
    writeText(d.sheet, sheetText);
    writeFile(d.data, d.raw);
    writeText(folder / "pregap.wav", "RIFF");
    writeText(folder / "sub" / "audio.wav", "RIFF");
    return d;
}

TEST(ImageOutput, WritesANewSheetBesideItsDataFileAndReplacesTheSheetsDataFile) {
    const TestDisc disc = makeDisc();
    const Archives changed(disc, true);
    const fs::path root = freshFolder("image-output-sheet");
    const SheetDisc d = writeSheetDisc(root / "disc", disc);
    const fs::path out = root / "out";
    fs::create_directories(out);
    std::string error;

    // Every byte of the sheet as it was but the FILE names: the data track's
    // names the new file beside the sheet, the others their files from the
    // new sheet's folder.
    ASSERT_EQ(output({d.sheet, out / "new.cue", false}, changed, error), 3) << error;
    EXPECT_EQ(readText(out / "new.cue"),
              "\xEF\xBB\xBFREM made by hand\r\n"
              "FILE \"../disc/pregap.wav\" WAVE\r\n"
              "  TRACK 01 AUDIO\r\n"
              "    INDEX 01 00:00:00\r\n"
              "FILE \"new.bin\" BINARY\r\n"
              "  TRACK 02 MODE2/2352\n"
              "    INDEX 01 00:00:00\r\n"
              "FILE \"../disc/sub/audio.wav\"   WAVE\r\n"
              "  TRACK 03 AUDIO\r\n"
              "    INDEX 01 00:00:00\r\n"
              "FILE \"../disc/later.wav\" WAVE\r\n"
              "  TRACK 04 AUDIO\r\n"
              "    INDEX 01 00:00:00");
    const Bytes patched = readBytes(out / "new.bin");
    EXPECT_EQ(differingSectors(d.raw, patched, framings[2]), changedSectors);
    expectArchives(out / "new.cue", changed);
    EXPECT_EQ(listFiles(out), "new.bin\nnew.cue\n");
    EXPECT_EQ(readText(d.sheet), sheetText);
    EXPECT_EQ(readBytes(d.data), d.raw);

    // NEW without an extension gets ".bin" for its data file; beside the
    // original sheet the other files are named as they are.
    ASSERT_EQ(output({d.sheet, d.folder / "patched", false}, changed, error), 3) << error;
    EXPECT_EQ(readBytes(d.folder / "patched.bin"), patched);
    const std::string sheet = readText(d.folder / "patched");
    for (const char* line : {"FILE \"pregap.wav\" WAVE", "FILE \"patched.bin\" BINARY", "FILE \"sub/audio.wav\"   WAVE",
                             "FILE \"later.wav\" WAVE"})
        EXPECT_NE(sheet.find(line), std::string::npos) << line;

    // --in-place replaces the data file; the sheet stays.
    ASSERT_EQ(output({d.sheet, "", true}, changed, error), 3) << error;
    EXPECT_EQ(readBytes(d.data), patched);
    EXPECT_EQ(readText(d.sheet), sheetText);
    EXPECT_EQ(listFiles(d.folder), "Data Track.bin\ndisc.cue\npatched\npatched.bin\npregap.wav\n");
}

TEST(ImageOutput, RefusesATargetThatIsNoImageOrWouldOverwriteTheDisc) {
    const TestDisc disc = makeDisc();
    const fs::path root = freshFolder("image-output-usage");
    const SheetDisc d = writeSheetDisc(root / "disc", disc);
    const fs::path image = writeFile(root / "disc.img", frame(disc.iso, framings[1]));
    fs::create_hard_link(image, root / "second name.img");
    writeText(root / "notes.txt", "FILE \"disc.img\" BINARY\nTRACK 01 AUDIO\n");
    fs::create_directories(root / "folder");
    fs::create_directories(root / "folder.bin");
    const std::string r = root.string() + "/";
    const std::string inPlace = "; --in-place is what replaces the image";
    const struct {
        const char* name;
        ImageTarget target;
        std::string reason;  // empty where the target is taken
        bool usage = true;   // where it is not: a usage error, else a failure
    } cases[] = {
        {"a new file beside the image", {image, root / "new.img", false}, ""},
        {"in place", {image, "", true}, ""},
        {"a sheet in place", {d.sheet, "", true}, ""},
        {"neither NEW nor in place", {image, "", false}, "give either --image NEW or --in-place"},
        {"both", {image, root / "new.img", true}, "give either --image NEW or --in-place"},
        {"the image itself", {image, image, false}, r + "disc.img: is DISC itself" + inPlace},
        {"the image by another path", {image, root / "folder/../disc.img", false},
         r + "folder/../disc.img: is DISC itself" + inPlace},
        {"the image by a second name", {image, root / "second name.img", false},
         r + "second name.img: is DISC itself" + inPlace},
        {"the sheet itself", {d.sheet, d.sheet, false}, r + "disc/disc.cue: is DISC itself" + inPlace},
        {"a sheet whose data file is the old one", {d.sheet, d.folder / "Data Track.cue", false},
         r + "disc/Data Track.bin (the new sheet's data file): is a file that DISC's sheet names" + inPlace},
        {"a sheet over an audio file", {d.sheet, d.folder / "pregap.wav", false},
         r + "disc/pregap.wav: is a file that DISC's sheet names" + inPlace},
        {"a sheet over a file that the sheet names and is not there", {d.sheet, d.folder / "later.wav", false},
         r + "disc/later.wav: is a file that DISC's sheet names" + inPlace},
        {"a sheet named .bin", {d.sheet, root / "new.BIN", false},
         r + "new.BIN: --image writes a cue sheet and its data file like DISC; name it .cue"},
        {"a folder", {image, root / "folder", false}, r + "folder: is a folder"},
        {"a sheet whose data file is a folder", {d.sheet, root / "folder.cue", false},
         r + "folder.bin (the new sheet's data file): is a folder"},
        {"a folder that is not there", {image, root / "missing/new.img", false},
         r + "missing/new.img: its folder is not there"},
        {"no file name", {image, root / "folder/", false}, r + "folder/: names no file"},
        {"a text file", {root / "notes.txt", root / "new.img", false},
         r + "notes.txt: is not a disc image, nor a cue sheet of one, that can be read", false},
        {"a folder as DISC", {root / "folder", "", true},
         r + "folder: is not a disc image, nor a cue sheet of one, that can be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> reasons;
        bool usage = false;
        ImageTarget target = c.target;
        const bool taken = checkImageTarget(target, reasons, usage);
        EXPECT_EQ(taken, c.reason.empty());
        EXPECT_EQ(reasons, c.reason.empty() ? std::vector<std::string>() : std::vector<std::string>{c.reason});
        if (!taken) {
            EXPECT_EQ(usage, c.usage);
        }
    }
}

// Every archive is planned, and every fault reported, before anything is
// written.
TEST(ImageOutput, ReportsEveryFaultOfThePlan) {
    DiscPlan without;
    without.recordNames[2] = "SX.BIN;1";
    const TestDisc disc = makeDisc(without);
    Archives archives(disc, true);
    archives.overlays[0].size -= 1;
    const fs::path folder = freshFolder("image-output-plan");
    const fs::path image = writeFile(folder / "disc.img", frame(disc.iso, framings[4]));
    const std::string shown = image.string();
    ImagePlan plan;
    std::vector<std::string> errors;
    EXPECT_FALSE(planImageOutput({image, folder / "new.img", false}, archives.overlays, plan, errors));
    EXPECT_EQ(errors, (std::vector<std::string>{shown + ": OLM/EVEGRAPH.BIN: 4,999 new bytes for a file of 5,000",
                                                shown + ": OLM/SD.BIN is not in the image"}));

    // A file of the sheet whose name a new sheet cannot give: a quote in it.
    const TestDisc good = makeDisc();
    writeFile(folder / "disc.bin", frame(good.iso, framings[1]));
    writeText(folder / "a\"b.wav", "RIFF");
    writeText(folder / "disc.cue", "FILE disc.bin BINARY\nTRACK 01 MODE1/2352\nFILE a\"b.wav WAVE\nTRACK 02 AUDIO\n");
    const Archives fine(good, true);
    errors.clear();
    EXPECT_FALSE(
        planImageOutput({folder / "disc.cue", folder / "new.cue", false}, fine.overlays, plan, errors));
    EXPECT_EQ(errors, std::vector<std::string>{(folder / "a\"b.wav").string() +
                                               ": its name cannot be written in a cue sheet"});
    errors.clear();
    EXPECT_TRUE(planImageOutput({folder / "disc.cue", "", true}, fine.overlays, plan, errors));
    EXPECT_EQ(listFiles(folder), "a\"b.wav\ndisc.bin\ndisc.cue\ndisc.img\n");
}

// The image changes between plan and write, or its replacement fails: an
// error, the image as it was, and no file left behind.
TEST(ImageOutput, LeavesTheImageAndNoFileBehindWhenTheWritingFails) {
    const TestDisc disc = makeDisc();
    const Archives changed(disc, true);
    const fs::path folder = freshFolder("image-output-failed");
    const Bytes raw = frame(disc.iso, framings[3]);
    using Change = void (*)(const fs::path& image, const fs::path& output);
    const struct {
        const char* name;
        bool inPlace;
        bool sheet;
        Change change;  // between plan and write
        const char* error;  // "@" for the folder of the case
    } cases[] = {
        {"a byte longer, in place", true, false,
         [](const fs::path& image, const fs::path&) { std::ofstream(image, std::ios::app) << 'x'; },
         "@disc.bin: the image changed while vardpack worked; it is left as it was"},
        {"a newer time, to a copy", false, false,
         [](const fs::path& image, const fs::path&) {
             fs::last_write_time(image, fs::last_write_time(image) + std::chrono::seconds(1));
         },
         "@disc.bin: the image changed while vardpack worked; @new.bin was not written"},
        {"a sheet's data file a byte shorter, in place", true, true,
         [](const fs::path& image, const fs::path&) { fs::resize_file(image, fs::file_size(image) - 1); },
         "@disc.bin: the image changed while vardpack worked; it is left as it was"},
        {"a folder in the copy's place", false, false,
         [](const fs::path&, const fs::path& output) { fs::create_directory(output); }, "@new.bin: cannot be written"},
        {"a folder in the new sheet's place", false, true,
         [](const fs::path&, const fs::path& output) { fs::create_directory(output); }, "@new.cue: cannot be written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path work = folder / c.name;
        fs::create_directories(work);
        const fs::path image = writeFile(work / "disc.bin", raw);
        writeText(work / "disc.cue", "FILE disc.bin BINARY\nTRACK 01 MODE2/2336\n");
        const fs::path given = c.sheet ? work / "disc.cue" : image;
        const fs::path output = c.inPlace ? fs::path() : work / (c.sheet ? "new.cue" : "new.bin");
        const ImageTarget target{given, output, c.inPlace};
        ImagePlan plan;
        std::vector<std::string> errors;
        ASSERT_TRUE(planImageOutput(target, changed.overlays, plan, errors));
        c.change(image, output);
        const Bytes before = readBytes(image);
        std::vector<std::string> failed;
        EXPECT_FALSE(writeImageOutput(target, plan, nullptr, failed));
        std::string expected = c.error;
        for (size_t at; (at = expected.find('@')) != std::string::npos;) expected.replace(at, 1, work.string() + "/");
        EXPECT_EQ(failed, std::vector<std::string>{expected});
        EXPECT_EQ(readBytes(image), before);
        EXPECT_EQ(listFiles(work), "disc.bin\ndisc.cue\n");
    }
}

// An image that cannot be replaced although nothing else is wrong: one
// marked immutable, which even root may not rename over.
TEST(ImageOutput, LeavesAnImageThatCannotBeReplacedAsItWas) {
    const TestDisc disc = makeDisc();
    const Archives changed(disc, true);
    const fs::path folder = freshFolder("image-output-immutable");
    const Bytes raw = frame(disc.iso, framings[5]);
    const fs::path image = writeFile(folder / "disc.bin", raw);
    // Marked before the plan: the mark changes the file's change time,
    // which the writing would take for another program's edit.
    const std::string mark = "chattr +i '" + image.string() + "' 2>/dev/null";
    if (std::system(mark.c_str()) != 0) GTEST_SKIP() << "no immutable files here";
    ImagePlan plan;
    std::vector<std::string> errors;
    const bool planned = planImageOutput({image, "", true}, changed.overlays, plan, errors);
    EXPECT_TRUE(planned) << (errors.empty() ? "" : errors[0]);
    std::vector<std::string> failed;
    const bool written = writeImageOutput({image, "", true}, plan, nullptr, failed);
    std::system(("chattr -i '" + image.string() + "'").c_str());
    EXPECT_FALSE(written);
    EXPECT_EQ(failed, std::vector<std::string>{image.string() +
                                               ": cannot be replaced (is it open in another program?); it is left as it was"});
    EXPECT_EQ(readBytes(image), raw);
    EXPECT_EQ(listFiles(folder), "disc.bin\n");
}

}  // namespace
