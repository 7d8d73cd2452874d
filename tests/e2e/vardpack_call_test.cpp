// vardpack's run called as a procedure: twice in one process, on two
// discs, it gives what two processes of the vardpack binary give (the
// report, the errors with the program's prefix, the status and the files
// written); into memory it hands over the bytes that the binary writes;
// and a stop that its progress procedure asks for ends it with the status
// of an interrupt, no message and nothing written. A patched image handed
// over in memory (the plan's ranges, and a sheet's text) makes the copy
// that the binary writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mkdisc/disc.h"
#include "tests/support/fixture_disc.h"
#include "tests/support/folders.h"
#include "tests/support/pictures.h"
#include "tests/support/run_process.h"
#include "vardpack/image_output.h"
#include "vardpack/pack_command.h"
#include "vardpack/pack_run.h"

#ifndef RAW_IMAGE_SCRIPT
#error "RAW_IMAGE_SCRIPT must name raw_image.py"
#endif

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using Files = std::map<std::string, Bytes>;

// What a run told its caller: the report as it came, the files handed over
// and the steps of its progress.
struct Told {
    std::string report;
    Files files;
    std::vector<PackStep> steps;
    // The patched images handed over: the copy made from the plan (the
    // data file's bytes with the ranges in place), by the name of its
    // file, and the new sheet by its own.
    Files images;
    int64_t imagesTold = 0;
    int64_t stopAt = -1;  // the step (counted from 0) whose call asks the run to stop; -1 for none
    int64_t listed = 0;   // temporary files and folders listed and not yet unlisted
};

void takeReport(void* context, const std::string& text) {
    static_cast<Told*>(context)->report += text;
}

bool takeStep(void* context, PackStep step, int64_t, int64_t) {
    Told& told = *static_cast<Told*>(context);
    told.steps.push_back(step);
    return static_cast<int64_t>(told.steps.size()) - 1 != told.stopAt;
}

void takeFile(void* context, const std::string& name, const uint8_t* bytes, size_t count) {
    static_cast<Told*>(context)->files[name] = Bytes(bytes, bytes + count);
}

void takeImage(void* context, const ImagePlan& plan) {
    Told& told = *static_cast<Told*>(context);
    ++told.imagesTold;
    Bytes copy = readBytes(plan.source);
    for (const PatchRange& range : plan.patch.ranges) {
        ASSERT_LE(range.offset + range.count, static_cast<int64_t>(copy.size()));
        std::copy_n(plan.patch.bytes.begin() + static_cast<std::ptrdiff_t>(range.at), range.count,
                    copy.begin() + range.offset);
    }
    told.images[plan.dataTarget.filename().string()] = copy;
    if (!plan.sheetTarget.empty())
        told.images[plan.sheetTarget.filename().string()] = Bytes(plan.sheet.begin(), plan.sheet.end());
}

void listed(void* context, const fs::path&, bool) {
    ++static_cast<Told*>(context)->listed;
}

void unlisted(void* context, const fs::path&, bool) {
    --static_cast<Told*>(context)->listed;
}

// The run of the command line `arguments` (argv[1] on) as the program
// parses it, told to `told`; into memory with `inMemory`.
PackResult callVardpack(const std::vector<std::string>& arguments, Told& told, bool inMemory,
                        bool imageInMemory = false) {
    std::vector<const char*> argv = {"vardpack"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    PackRequest request;
    const ParsedCommand parsed = parseCommandLine(static_cast<int>(argv.size()), argv.data(), request.options);
    EXPECT_TRUE(parsed.run) << parsed.error;
    request.sinks.context = &told;
    request.sinks.report = takeReport;
    request.sinks.progress = takeStep;
    if (inMemory) request.sinks.file = takeFile;
    if (imageInMemory) request.sinks.image = takeImage;
    request.sinks.hooks.context = &told;
    request.sinks.hooks.listed = listed;
    request.sinks.hooks.unlisted = unlisted;
    return runPack(request);
}

// The errors as the program prints them.
std::string printed(const std::vector<std::string>& errors) {
    std::string text;
    for (const std::string& error : errors) text += "vardpack: " + error + "\n";
    return text;
}

Files filesOf(const fs::path& folder) {
    Files files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).generic_string()] = readBytes(entry.path());
    return files;
}

// The discs: A, mkdisc's sample disc of seed 2, with a tiled picture and a
// sheet edited; B, the fixture disc, with a picture edited and a file that
// names no picture of the disc, so that its run fails with a message.
class VardpackCall : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new fs::path(freshFolder("vardpack-call"));
        writeSampleDisc(*root / "a", makeSampleDisc(2));
        writeFixtureDisc(*root / "b");
        const PictureFiles a = extractPictures(VARD_BINARY, *root / "a");
        const PictureFiles b = extractPictures(VARD_BINARY, *root / "b");
        fs::create_directories(*root / "a-edits");
        writeFile(*root / "a-edits" / "EVEGR_05.BMP", withBand(a.at("EVEGR_05.BMP"), 10, 30));
        writeFile(*root / "a-edits" / "SDDAT_03.BMP", withBand(a.at("SDDAT_03.BMP"), 0, 4));
        fs::create_directories(*root / "b-edits");
        writeFile(*root / "b-edits" / "FGTGR_00.BMP", withBand(b.at("FGTGR_00.BMP"), 2, 3));
        writeFile(*root / "b-edits" / "EVEGR_ZZ.BMP", b.at("EVEGR_00.BMP"));
    }
    static void TearDownTestSuite() {
        fs::remove_all(*root);
        delete root;
    }
    static fs::path* root;
};

fs::path* VardpackCall::root = nullptr;

TEST_F(VardpackCall, TwiceInOneProcessGivesWhatTwoProcessesGive) {
    const struct {
        const char* disc;
        int status;
    } runs[] = {
        {"a", packDone},
        {"b", packFailed},
    };
    for (const bool inMemory : {false, true}) {
        for (const auto& run : runs) {
            SCOPED_TRACE(std::string(run.disc) + (inMemory ? ", into memory" : ", into a folder"));
            const fs::path disc = *root / run.disc;
            const fs::path edits = *root / (std::string(run.disc) + "-edits");
            const fs::path called = freshFolder("vardpack-call-out");
            const fs::path binaryOut = freshFolder("vardpack-call-binary");
            Told told;
            const PackResult result = callVardpack({disc.string(), edits.string(), called.string()}, told, inMemory);
            const ProcessResult binary =
                runProcess(VARDPACK_BINARY, {disc.string(), edits.string(), binaryOut.string()}, root->string());

            EXPECT_EQ(binary.status, run.status) << binary.err;
            EXPECT_EQ(result.status, run.status);
            EXPECT_EQ(printed(result.errors), binary.err);
            // The report names the run's own OUTPUT; in memory nothing is
            // written, so it has no "written:" line.
            const bool wrote = run.status == packDone;
            std::string report = binary.out;
            const std::string written = "written: " + (binaryOut / "OLM").string() + "\n";
            if (wrote) {
                ASSERT_GE(report.size(), written.size());
                ASSERT_EQ(report.substr(report.size() - written.size()), written);
                report.resize(report.size() - written.size());
                if (!inMemory) report += "written: " + (called / "OLM").string() + "\n";
            }
            EXPECT_EQ(result.report, report);
            EXPECT_EQ(told.report, result.report);
            const Files expected = filesOf(binaryOut);
            EXPECT_EQ(expected.size(), wrote ? 3u : 0u);
            EXPECT_TRUE((inMemory ? told.files : filesOf(called)) == expected);
            EXPECT_TRUE(!inMemory || filesOf(called).empty());
            EXPECT_EQ(told.listed, 0);
            // The progress: the run over the disc's 670 pictures first, and
            // the packing of the edited entries.
            size_t pictures = 0;
            for (const PackStep step : told.steps) pictures += step == pictureRead ? 1 : 0;
            EXPECT_GE(pictures, 670u);
        }
    }
}

TEST_F(VardpackCall, AStopThatProgressAsksForEndsTheRunWithNothingWritten) {
    const fs::path disc = *root / "a";
    const fs::path edits = *root / "a-edits";
    // Without a stop: where the run over the disc ends and the packing is told.
    Told whole;
    const fs::path wholeOut = freshFolder("vardpack-call-whole");
    ASSERT_EQ(callVardpack({disc.string(), edits.string(), wholeOut.string()}, whole, false).status, packDone);
    int64_t firstPacked = -1, lastStep = static_cast<int64_t>(whole.steps.size()) - 1;
    for (size_t i = 0; i < whole.steps.size() && firstPacked < 0; ++i)
        if (whole.steps[i] == entryPacked) firstPacked = static_cast<int64_t>(i);
    ASSERT_GE(firstPacked, 0);
    // The first picture, one in the middle, the first entry packed, and
    // the last step of all (the end of the last packing).
    for (const int64_t stopAt : {int64_t{0}, int64_t{300}, firstPacked, lastStep}) {
        SCOPED_TRACE("stopped at step " + std::to_string(stopAt));
        const fs::path out = freshFolder("vardpack-call-stopped");
        Told told;
        told.stopAt = stopAt;
        const PackResult result = callVardpack({disc.string(), edits.string(), (out / "new").string()}, told, false);
        EXPECT_EQ(result.status, packInterrupted);
        EXPECT_EQ(result.status, 130);
        EXPECT_TRUE(result.errors.empty()) << result.errors.front();
        EXPECT_EQ(result.report.find("written:"), std::string::npos);
        EXPECT_EQ(told.steps.size(), static_cast<size_t>(stopAt) + 1);
        EXPECT_EQ(listFiles(out), "");
        EXPECT_EQ(told.listed, 0);
    }
}

// Disc A as an ISO image (xorriso), as a raw image with its cue sheet
// (raw_image.py) and as a CHD (chdman): --image NEW with the image sink
// hands over the plan of an ISO, of a raw image and of its sheet, from
// which the copy is the binary's NEW (and the sheet its sheet), and writes
// nothing; a CHD's copy is written as the file that the binary writes.
TEST_F(VardpackCall, APatchedImageInMemoryIsTheCopyThatTheBinaryWrites) {
    const fs::path images = freshFolder("vardpack-call-images");
    runTool("xorriso", {"-as", "mkisofs", "-quiet", "-V", "VARD_SAMPLE", "-iso-level", "1", "-o", "disc.iso",
                        (*root / "a").string()}, images);
    if (HasFatalFailure()) return;
    runTool("python3", {RAW_IMAGE_SCRIPT, "disc.iso", "disc.bin", "mode1-2352", "--cue", "disc.cue"}, images);
    if (HasFatalFailure()) return;
    runTool("chdman", {"createcd", "-i", "disc.iso", "-o", "disc.chd"}, images);
    if (HasFatalFailure()) return;
    const fs::path edits = *root / "a-edits";
    const struct {
        const char* disc;
        const char* newImage;
        bool inMemory;  // handed over as a plan; else written
    } runs[] = {
        {"disc.iso", "new.iso", true},
        {"disc.bin", "new.bin", true},
        {"disc.cue", "new.cue", true},
        {"disc.chd", "new.chd", false},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.disc);
        const fs::path called = freshFolder("vardpack-call-image");
        const fs::path binaryOut = freshFolder("vardpack-call-image-binary");
        const fs::path disc = images / run.disc;
        Told told;
        const PackResult result =
            callVardpack({disc.string(), edits.string(), "--image", (called / run.newImage).string()}, told, true, true);
        const ProcessResult binary = runProcess(VARDPACK_BINARY,
                                                {disc.string(), edits.string(), "--image",
                                                 (binaryOut / run.newImage).string()},
                                                root->string());
        ASSERT_EQ(binary.status, packDone) << binary.err;
        ASSERT_EQ(result.status, packDone) << printed(result.errors);
        const Files expected = filesOf(binaryOut);
        EXPECT_EQ(expected.size(), std::string(run.disc) == "disc.cue" ? 2u : 1u);
        // The binary's report ends with the file it wrote, which a plan
        // handed over does not write.
        const std::string written = "written: " + (binaryOut / run.newImage).string() + "\n";
        ASSERT_GE(binary.out.size(), written.size());
        ASSERT_EQ(binary.out.substr(binary.out.size() - written.size()), written);
        const std::string report = binary.out.substr(0, binary.out.size() - written.size());
        if (run.inMemory) {
            EXPECT_EQ(told.imagesTold, 1);
            EXPECT_TRUE(told.images == expected);
            EXPECT_EQ(listFiles(called), "");
            EXPECT_EQ(result.report, report);
        } else {
            EXPECT_EQ(told.imagesTold, 0);
            EXPECT_TRUE(filesOf(called) == expected);
            EXPECT_EQ(result.report, report + "written: " + (called / run.newImage).string() + "\n");
        }
        EXPECT_EQ(told.listed, 0);
    }
}

}  // namespace
