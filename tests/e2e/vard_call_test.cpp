// vard's run called as a procedure: twice in one process, on two discs,
// into memory, it gives what two processes of the vard binary give (the
// files by name and byte, every byte printed, the status); and a stop that
// its progress procedure asks for ends it between two pictures, with the
// finished files whole, nothing else written, and the status of an
// interrupt. A PNG run on encoder threads gives its caller what the run
// without them gives, call for call and byte for byte: on a whole disc, on
// one whose run ends in a message, with a file that cannot be written, a
// stop, and encoder threads that cannot have their memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "driver/extract.h"
#include "driver/sector_tables.h"
#include "mkdisc/disc.h"
#include "output/picture_names.h"
#include "tests/support/failing_allocations.h"
#include "tests/support/fixture_disc.h"
#include "tests/support/folders.h"
#include "tests/support/run_process.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using Files = std::map<std::string, Bytes>;

// What a run gave its caller: the files in the order they came, every
// text its message sink was given, and each step of its progress; and all
// of the calls, in the order they came.
struct Taken {
    std::vector<std::string> order;
    Files files;
    std::string printed;
    std::vector<RunProgress> steps;
    std::vector<std::string> calls;
    int32_t stopAfter = -1;  // the step (counted from 0) that asks the run to stop; -1 for none
    std::string refused;     // the file whose write fails, if any
};

bool takeFile(void* context, const char* name, const uint8_t* bytes, size_t count) {
    Taken& taken = *static_cast<Taken*>(context);
    taken.calls.push_back(std::string("file ") + name);
    if (name == taken.refused) return false;
    taken.order.push_back(name);
    taken.files[name] = Bytes(bytes, bytes + count);
    return true;
}

void putText(void* context, const std::string& text) {
    Taken& taken = *static_cast<Taken*>(context);
    taken.printed += text;
    taken.calls.push_back("text " + text);
}

bool report(void* context, const RunProgress& progress) {
    Taken& taken = *static_cast<Taken*>(context);
    taken.steps.push_back(progress);
    taken.calls.push_back("step " + std::to_string(progress.step) + " " + std::to_string(progress.archive) + " " +
                          std::to_string(progress.entry) + " " + std::to_string(progress.entryCount));
    return static_cast<int32_t>(taken.steps.size()) - 1 != taken.stopAfter;
}

// A run of vard's procedure; into memory unless `folder` is given; a PNG
// run's pictures encoded on `threads` threads (0: as many as the CPUs).
ExtractResult callVard(const char* drive, bool png, Taken& taken, const fs::path& folder = fs::path(),
                       int32_t threads = 0) {
    FileSink files = {folder, folder.empty() ? takeFile : nullptr, &taken};
    ExtractRequest request = {drive, png, files, {putText, &taken}, {report, &taken}};
    request.encoderThreads = threads;
    return runExtraction(request);
}

Files filesOf(const fs::path& folder) {
    Files files;
    for (const auto& entry : fs::directory_iterator(folder)) files[entry.path().filename().string()] = readBytes(entry.path());
    return files;
}

// The discs: A, mkdisc's sample disc of seed 2, for drive A; B, the fixture
// disc without SD.BIN, for drive B, so that its run ends in a message after
// the two tiled passes. The drives stand for them in this process and in
// the binary's.
class VardCall : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new fs::path(freshFolder("vard-call"));
        writeSampleDisc(*root / "a", makeSampleDisc(2));
        writeFixtureDisc(*root / "b");
        fs::remove(*root / "b" / "OLM" / "SD.BIN");
        setenv("VARD_DRIVE_A", (*root / "a").c_str(), 1);
        setenv("VARD_DRIVE_B", (*root / "b").c_str(), 1);
    }
    static void TearDownTestSuite() {
        fs::remove_all(*root);
        delete root;
    }
    // The binary's run, in a new folder: what it printed, its status and its files.
    static ProcessResult vardBinary(const std::vector<std::string>& arguments, const std::string& name, Files& files) {
        const fs::path out = freshFolder(name);
        const ProcessResult result = runProcess(VARD_BINARY, arguments, out.string());
        files = filesOf(out);
        return result;
    }
    static fs::path* root;
};

fs::path* VardCall::root = nullptr;

TEST_F(VardCall, TwiceInOneProcessGivesWhatTwoProcessesGive) {
    const struct {
        const char* drive;
        bool png;
        RunStatus status;
        size_t files;
    } runs[] = {
        {"a", false, runComplete, static_cast<size_t>(runPictureCount)},
        {"B:\\", true, runFailed, static_cast<size_t>(evegraphEntryCount + fgtgraphEntryCount)},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.drive);
        Taken taken;
        const ExtractResult result = callVard(run.drive, run.png, taken);
        std::vector<std::string> arguments = {run.drive};
        if (run.png) arguments.insert(arguments.begin(), "--png");
        Files expected;
        const ProcessResult binary = vardBinary(arguments, "vard-call-binary", expected);

        EXPECT_EQ(result.status, run.status);
        EXPECT_EQ(binary.status, static_cast<int>(run.status));
        EXPECT_EQ(result.messages, binary.out);
        EXPECT_EQ(taken.printed, binary.out);
        EXPECT_EQ(taken.files.size(), run.files);
        EXPECT_TRUE(taken.files == expected);
        // In the order of the run, each file told done after it came.
        std::vector<std::string> names = runOutputNames(static_cast<int32_t>(run.files));
        if (run.png)
            for (std::string& name : names) name.replace(name.size() - 4, 4, ".PNG");
        EXPECT_EQ(taken.order, names);
        size_t entries = 0, archives = 0;
        for (const RunProgress& step : taken.steps) {
            if (step.step == entryDone) ++entries;
            else ++archives;
        }
        EXPECT_EQ(entries, run.files);
        EXPECT_EQ(archives, run.status == runComplete ? 3u : 2u);
    }
}

TEST_F(VardCall, AStopThatProgressAsksForEndsTheRunBetweenPictures) {
    Files wholeBmp, wholePng;
    const ProcessResult binary = vardBinary({"a"}, "vard-call-whole", wholeBmp);
    ASSERT_EQ(binary.status, 0);
    ASSERT_EQ(vardBinary({"--png", "a"}, "vard-call-whole-png", wholePng).status, 0);
    // Steps: EVEGRAPH.BIN's entries 0 to 566, its end (567), then
    // FGTGRAPH.BIN's entries from 568 on.
    const struct {
        int32_t stopAfter;
        int32_t files;
    } stops[] = {
        {0, 1},
        {evegraphEntryCount, evegraphEntryCount},
        {evegraphEntryCount + 4, evegraphEntryCount + 4},
    };
    // BMP, and PNG with and without encoder threads: the threads' run has
    // unpacked further when the stop comes, and what it did there is
    // dropped.
    const struct {
        bool png;
        int32_t threads;
    } runs[] = {{false, 0}, {true, 1}, {true, 4}};
    for (const auto& run : runs) {
        for (const auto& stop : stops) {
            for (const bool inMemory : {true, false}) {
                if (run.png && !inMemory) continue;  // a folder takes the files through the same procedure whatever their format
                SCOPED_TRACE(std::string(run.png ? "PNG, " : "BMP, ") + std::to_string(run.threads) + " threads, " +
                             std::to_string(stop.stopAfter) + (inMemory ? " in memory" : " in a folder"));
                const fs::path folder = inMemory ? fs::path() : freshFolder("vard-call-stopped");
                Taken taken;
                taken.stopAfter = stop.stopAfter;
                const ExtractResult result = callVard("a", run.png, taken, folder, run.threads);
                EXPECT_EQ(result.status, runInterrupted);
                EXPECT_EQ(static_cast<int>(result.status), 130);
                // The count-down up to the last picture begun: no message more.
                EXPECT_EQ(result.messages, binary.out.substr(0, 4 * static_cast<size_t>(stop.files)));
                EXPECT_EQ(taken.steps.size(), static_cast<size_t>(stop.stopAfter) + 1);
                const Files written = inMemory ? taken.files : filesOf(folder);
                EXPECT_EQ(written.size(), static_cast<size_t>(stop.files));
                const Files& whole = run.png ? wholePng : wholeBmp;
                for (std::string name : runOutputNames(stop.files)) {
                    if (run.png) name.replace(name.size() - 4, 4, ".PNG");
                    EXPECT_TRUE(written.count(name) == 1 && written.at(name) == whole.at(name)) << name;
                }
            }
        }
    }
}

TEST_F(VardCall, APngRunOnEncoderThreadsGivesItsCallerWhatTheRunWithoutThemGives) {
    // Each case's calls with 1 encoder thread (none: each picture encoded
    // as it comes) against those with 2 and with 5: the whole disc A; disc
    // B, whose run ends in a message after its two tiled passes; a file
    // whose write fails, early and last of all (the steps after it
    // dropped); and a stop asked for. The files, the messages and the steps, and the order
    // of every call among them.
    const struct {
        const char* name;
        const char* drive;
        RunStatus status;
        std::string refused;
        int32_t stopAfter;
    } cases[] = {
        {"the whole disc", "a", runComplete, "", -1},
        {"a disc without SD.BIN", "B:\\", runFailed, "", -1},
        {"EVEGR_05.PNG not written", "a", runFailed, "EVEGR_05.PNG", -1},
        {"SDDAT_0C.PNG not written", "a", runFailed, "SDDAT_0C.PNG", -1},
        {"a stop after entry 9", "a", runInterrupted, "", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Taken alone;
        alone.refused = c.refused;
        alone.stopAfter = c.stopAfter;
        const ExtractResult without = callVard(c.drive, true, alone, fs::path(), 1);
        EXPECT_EQ(without.status, c.status);
        EXPECT_EQ(without.messages, alone.printed);
        if (!c.refused.empty()) {
            const std::string message = "file write error.[" + c.refused + "]\n";
            ASSERT_GE(alone.printed.size(), message.size());
            EXPECT_EQ(alone.printed.substr(alone.printed.size() - message.size()), message);
            EXPECT_EQ(alone.calls.back(), "text " + message);
            std::vector<std::string> before = runOutputNames(runPictureCount);
            for (std::string& name : before) name.replace(name.size() - 4, 4, ".PNG");
            before.resize(static_cast<size_t>(std::find(before.begin(), before.end(), c.refused) - before.begin()));
            EXPECT_EQ(alone.order, before);
        }
        for (const int32_t threads : {2, 5}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            Taken taken;
            taken.refused = c.refused;
            taken.stopAfter = c.stopAfter;
            const ExtractResult result = callVard(c.drive, true, taken, fs::path(), threads);
            EXPECT_EQ(result.status, without.status);
            EXPECT_EQ(result.messages, without.messages);
            EXPECT_EQ(taken.order, alone.order);
            EXPECT_TRUE(taken.files == alone.files);
            EXPECT_EQ(taken.calls.size(), alone.calls.size());
            EXPECT_TRUE(taken.calls == alone.calls);
        }
    }
}

TEST_F(VardCall, EncoderThreadsWithoutTheirMemoryEndThePngRunAtItsFirstPicture) {
    // Every allocation of the encoder threads fails, so that no thread has
    // its deflater: the run says what a run whose encoder has no memory
    // says, at its first picture, and writes nothing.
    Taken taken;
    failOtherThreadsAllocations();
    const ExtractResult result = callVard("a", true, taken, fs::path(), 3);
    serveAllAllocations();
    EXPECT_EQ(result.status, runFailed);
    EXPECT_EQ(result.messages, "566\r\n");
    EXPECT_TRUE(taken.files.empty());
    EXPECT_TRUE(taken.steps.empty());
}

}  // namespace
