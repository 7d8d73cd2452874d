// The real vard binary, run as a user runs it, over fixture discs: the files
// it leaves, every byte it prints, and its exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/disc_layout.h"
#include "driver/sector_tables.h"
#include "output/bmp.h"
#include "tests/support/binaries.h"
#include "tests/support/fixture_disc.h"
#include "tests/support/folders.h"
#include "tests/support/run_process.h"

namespace fs = std::filesystem;

namespace {

// The expected file of output number `n` of a run over the fixture disc.
std::vector<uint8_t> expectedFile(int32_t n) {
    // The outputs run through the first archive, the second and then the sheets, so `n` loses each
    // archive's count before the next test. With the 567 and 90 entries that the tests below count
    // on, n = 600 becomes entry 33 of archive 1, and n = 660 becomes 93, then sheet 3.
    if (n < evegraphEntryCount) return expectedTiledBmp(fixtureTiledEntry(0, n));
    n -= evegraphEntryCount;
    if (n < fgtgraphEntryCount) return expectedTiledBmp(fixtureTiledEntry(1, n));
    n -= fgtgraphEntryCount;
    return expectedSheetBmp(fixtureSheet(n), sheetHeight(n));
}

// One disc is written for the whole suite and shared by its tests, so a test that needs a
// different disc builds its own folder. Each test leaves its output folder in `out` before it
// calls `expectFirstOutputs`.
class FixtureDisc : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        disc = new fs::path(freshFolder("fixture-disc"));
        writeFixtureDisc(*disc);
    }
    static void TearDownTestSuite() {
        // The folder goes first, because its path is gone once `disc` is deleted.
        fs::remove_all(*disc);
        delete disc;
    }
    static fs::path* disc;

    // A run in a new, empty folder with drive Q mapped to `folder`.
    ProcessResult run(const std::vector<std::string>& arguments, const fs::path& folder, const std::string& outName,
                      std::vector<std::pair<std::string, std::string>> environment = {}) {
        // Kept in the member so that the checks after the run look in the same folder.
        out = freshFolder(outName);
        environment.emplace_back("VARD_DRIVE_Q", folder.string());
        return runProcess(vard, arguments, out.string(), environment);
    }

    // A copy of the disc's folder: each file linked under the name that
    // `rename` gives it (an empty name leaves it out).
    template <typename Rename>
    fs::path variant(const std::string& name, const std::string& directory, Rename rename) {
        const fs::path folder = freshFolder(name);
        fs::create_directories(folder / directory);
        for (int32_t f = 0; f < sourceFileCount; ++f) {
            const char* file = sourceFileName(f);
            const std::string renamed = rename(std::string(file));
            // The links lead to the shared disc's own files, so writing through one would change
            // the disc for later tests.
            if (!renamed.empty()) fs::create_symlink(*disc / "OLM" / file, folder / directory / renamed);
        }
        return folder;
    }

    // The whole listing is compared, so an extra file fails as a missing one does; a count of 0
    // demands an empty folder.
    void expectFirstOutputs(int32_t count) {
        EXPECT_EQ(listFiles(out), sortedList(runOutputNames(count)));
        const std::vector<std::string> names = runOutputNames(count);
        for (int32_t n = 0; n < count; ++n) {
            // A mismatch leaves this helper at once, but the calling test goes on.
            ASSERT_EQ(readBytes(out / names[static_cast<size_t>(n)]), expectedFile(n)) << names[static_cast<size_t>(n)];
        }
    }

    // Tests that call `runProcess` themselves must set this first.
    fs::path out;
};

fs::path* FixtureDisc::disc = nullptr;

// Each step of the count is four characters, three for the number and a carriage return, as in "
// 89\r". From 567 entries down to 561 gives 6 steps, 24 characters. The cut starts at the
// beginning of the text, so this fits the first archive.
std::string countDownTo(int32_t entries, int32_t last) {
    return completeCountDown().substr(0, static_cast<size_t>(entries - last) * 4);
}

TEST_F(FixtureDisc, CompleteRunWritesEveryPictureExactly) {
    const ProcessResult r = run({"Q"}, *disc, "complete");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, completeCountDown());
    EXPECT_EQ(r.err, "");
    // 567 and 90 tiled pictures and 13 sheets.
    expectFirstOutputs(670);
}

TEST_F(FixtureDisc, FailuresStopTheRunWithTheirMessage) {
    const fs::path noEvegraph = variant("no-evegraph", "OLM", [](std::string f) { return f == "EVEGRAPH.BIN" ? "" : f; });
    const fs::path noFgtgraph = variant("no-fgtgraph", "OLM", [](std::string f) { return f == "FGTGRAPH.BIN" ? "" : f; });
    const fs::path noSd = variant("no-sd", "OLM", [](std::string f) { return f == "SD.BIN" ? "" : f; });
    // Each source is opened after the pictures of the one before are written, so a missing file
    // still leaves 0, 567 or 657 pictures. The sheets add nothing to the count, which is why a
    // missing SD.BIN follows the complete one.
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        fs::path folder;
        std::string console;
        int32_t pictures;
    } table[] = {
        {"no argument", {}, *disc, "VARD [CD-DRIVE]\n", 0},
        {"empty argument", {""}, *disc, "file open error.[]\n", 0},
        {"a first character that names no drive", {"1"}, *disc, "file open error.[1:\\OLM\\EVEGRAPH.BIN]\n", 0},
        {"EVEGRAPH.BIN missing", {"Q"}, noEvegraph, "file open error.[" + noEvegraph.string() + "/OLM/EVEGRAPH.BIN]\n", 0},
        {"FGTGRAPH.BIN missing", {"q"}, noFgtgraph,
         countDownTo(567, 0) + "file open error.[" + noFgtgraph.string() + "/OLM/FGTGRAPH.BIN]\n", 567},
        {"SD.BIN missing", {"Q"}, noSd, completeCountDown() + "file open error.[" + noSd.string() + "/OLM/SD.BIN]\n", 657},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        const ProcessResult r = run(c.arguments, c.folder, "failure");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.console);
        EXPECT_EQ(r.err, "");
        expectFirstOutputs(c.pictures);
    }
}

TEST_F(FixtureDisc, AnOutputThatCannotBeCreatedStopsTheRun) {
    // The obstacle must be in the folder before the program starts, so `run`, which makes a new
    // folder, cannot be used.
    out = freshFolder("create-error");
    // A folder of that name cannot be opened as a file for writing, whatever the user's
    // permissions.
    fs::create_directory(out / "EVEGR_05.BMP");
    const ProcessResult r = runProcess(vard, {"Q"}, out.string(), {{"VARD_DRIVE_Q", disc->string()}});
    EXPECT_EQ(r.status, 1);
    // The step is printed before the file is created: the sixth picture fails after six steps,
    // with five files written.
    EXPECT_EQ(r.out, countDownTo(567, 561) + "file create errror.[EVEGR_05.BMP]\n");
    // Removed so that the listing holds just the pictures written.
    fs::remove(out / "EVEGR_05.BMP");
    expectFirstOutputs(5);
}

TEST_F(FixtureDisc, AFullDeviceIsAWriteError) {
    out = freshFolder("write-error");
    // Opening /dev/full works and writing to it fails for lack of space, so this reaches the write
    // error and not the create error.
    fs::create_symlink("/dev/full", out / "FGTGR_00.BMP");
    const ProcessResult r = runProcess(vard, {"Q"}, out.string(), {{"VARD_DRIVE_Q", disc->string()}});
    EXPECT_EQ(r.status, 1);
    // The whole first archive has been counted, then the first step of the second, whose 90
    // entries count from 89.
    EXPECT_EQ(r.out, countDownTo(567, 0) + " 89\r" + "file write error.[FGTGR_00.BMP]\n");
    // This removes the link, not the device it points to.
    fs::remove(out / "FGTGR_00.BMP");
    expectFirstOutputs(567);
}

TEST_F(FixtureDisc, DriveLettersNameFolders) {
    const fs::path lower = variant("lower-case", "olm", [](std::string f) {
        // `std::tolower` is undefined for negative values other than EOF, hence the cast to
        // unsigned char.
        for (char& c : f) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return f;
    });
    const fs::path versioned = variant("versioned", "OLM", [](std::string f) { return f + ";1"; });
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        fs::path folder;
    } table[] = {
        {"lower-case letter", {"q"}, *disc},
        {"letter, colon and backslash", {"Q:\\"}, *disc},
        {"a second argument changes nothing", {"Q", "X"}, *disc},
        {"names in lower case", {"Q"}, lower},
        {"names with a version suffix", {"Q"}, versioned},
        {"folder given with a trailing slash", {"Q"}, disc->string() + "/"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        const ProcessResult r = run(c.arguments, c.folder, "drive");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, completeCountDown());
        expectFirstOutputs(670);
    }
}

TEST_F(FixtureDisc, AnUnmappedDriveIsLookedForUnderMnt) {
    // A real folder there could change the message or let the run succeed.
    ASSERT_FALSE(fs::exists("/mnt/k")) << "this test needs /mnt/k not to exist";
    out = freshFolder("unmapped");
    const ProcessResult r = runProcess(vard, {"k"}, out.string(), {}, {"VARD_DRIVE_K"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "file open error.[/mnt/k/OLM/EVEGRAPH.BIN]\n");
}

TEST_F(FixtureDisc, HelpAndVersion) {
    const struct {
        const char* argument;
        const char* begins;
    } table[] = {{"-h", "VARD [CD-DRIVE]\n"}, {"--help", "VARD [CD-DRIVE]\nWrites"}, {"--version", "VARD " VARD_EXPECTED_VERSION "\n"}};
    for (const auto& c : table) {
        SCOPED_TRACE(c.argument);
        const ProcessResult r = run({c.argument}, *disc, "help");
        EXPECT_EQ(r.status, 0);
        // A search backwards from position 0 can match only at the start, so this tests the prefix
        // without scanning the text.
        EXPECT_EQ(r.out.rfind(c.begins, 0), 0u) << r.out;
        EXPECT_EQ(listFiles(out), "");
    }
}

// An entry whose block unpacks to fewer bytes than a picture needs keeps the
// bytes of the entry before it where its own stop.
TEST_F(FixtureDisc, AShortEntryLeavesTheEarlierBytesInPlace) {
    const fs::path folder = freshFolder("short-entry");
    fs::create_directories(folder / "OLM");
    std::vector<uint8_t> archive = readBytes(*disc / "OLM" / "EVEGRAPH.BIN");
    // Entry 1 becomes a block of 512 + 2,048 literal-free zero bytes: a new
    // palette of zeros and an all-zero tile 0.
    const size_t entry1 = static_cast<size_t>(evegraphSectorCounts[0]) * imageSectorSize;
    const int32_t size = tiledPaletteBytes + tileBytes;
    // The size comes first, low byte first: 2,560 is 0x0A00, stored as 00 0A 00 00.
    std::vector<uint8_t> block = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), 0, 0};
    // Each reference gives 18 bytes, and a flag byte of 0 announces eight of them. The loop ends
    // after 143 references, 2,574 bytes, which is 14 more than the size.
    for (int32_t i = 0; i * 18 < size; ++i) {
        if (i % 8 == 0) block.push_back(0x00);
        block.push_back(0x00);
        block.push_back(0x0F);
    }
    // Overwriting in place keeps the archive's length and the offsets of the later entries.
    std::copy(block.begin(), block.end(), archive.begin() + static_cast<long>(entry1));
    {
        // The inner scope closes the stream, so the file is complete on disc before the program
        // reads it.
        std::ofstream f(folder / "OLM" / "EVEGRAPH.BIN", std::ios::binary);
        f.write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    }
    fs::create_symlink(*disc / "OLM" / "FGTGRAPH.BIN", folder / "OLM" / "FGTGRAPH.BIN");
    fs::create_symlink(*disc / "OLM" / "SD.BIN", folder / "OLM" / "SD.BIN");

    const ProcessResult r = run({"Q"}, folder, "short-entry-out");
    ASSERT_EQ(r.status, 0);
    std::vector<uint8_t> expected = fixtureTiledEntry(0, 0);
    // 2,560 zeros plus the 14 of the last reference's run past the size.
    std::fill(expected.begin(), expected.begin() + size + 14, 0);
    EXPECT_EQ(readBytes(out / "EVEGR_01.BMP"), expectedTiledBmp(expected));
    // The next full entry replaces all the leftover bytes, so the short one affects no picture but
    // its own.
    EXPECT_EQ(readBytes(out / "EVEGR_02.BMP"), expectedTiledBmp(fixtureTiledEntry(0, 2)));
}

}  // namespace

namespace {

// With too little address space for the three buffers the run prints an
// empty line and ends with status 1, before it opens anything. The limit at
// which the program loads but its buffers do not fit is found by trying.
TEST(MemoryShortage, PrintsAnEmptyLine) {
#ifdef VARD_SANITIZED
    GTEST_SKIP() << "sanitizer runtimes need far more address space than the limit leaves";
#else
    const fs::path out = freshFolder("memory");
    int shortages = 0;
    // From 4 to 16 MiB in steps of 256 KiB, 49 runs in all.
    for (int kib = 4096; kib <= 16384; kib += 256) {
        // The limit set in the shell carries over through `exec`, which also makes the exit status
        // the program's own.
        const ProcessResult r = runProcess("/bin/sh", {"-c", "ulimit -v " + std::to_string(kib) + "; exec " + vard + " Q"},
                                           out.string(), {{"VARD_DRIVE_Q", "/nonexistent"}});
        if (r.status == 127) continue;  // too little to load the program at all
        // The drive's folder does not exist, so a run with enough memory fails too, and the
        // printed text tells the two cases apart.
        ASSERT_EQ(r.status, 1);
        if (r.out == "\n") {
            ++shortages;
        } else {
            EXPECT_EQ(r.out, "file open error.[/nonexistent/OLM/EVEGRAPH.BIN]\n") << kib;
        }
    }
    // Without this the test would pass even if no limit had caused a shortage.
    EXPECT_GT(shortages, 0) << "no limit left the program loaded but short of memory";
    EXPECT_EQ(listFiles(out), "");
#endif
}

}  // namespace
