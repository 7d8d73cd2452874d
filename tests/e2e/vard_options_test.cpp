// The real vard binary with its options: --disc, --out, --only and --list,
// their refusals and clashes with their exact texts, and what each run
// leaves against the full run of the same disc, byte for byte.
//
// The disc is the fixture disc with four entries whose blocks are short, so
// that their pictures keep bytes of the entry unpacked before them: EVEGR_03
// (of EVEGR_02), FGTGR_00 (of EVEGR_Z6, across the archives), SDDAT_00 (of
// FGTGR_59) and SDDAT_0C (of SDDAT_0B). A run that skipped the entries
// before a chosen one would give these pictures other bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "driver/disc_layout.h"
#include "driver/sector_tables.h"
#include "encode/lzss_pack.h"
#include "output/picture_names.h"
#include "tests/support/fixture_disc.h"
#include "tests/support/folders.h"
#include "tests/support/run_process.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using Files = std::map<std::string, Bytes>;

const std::string vard = VARD_BINARY;

// The bytes that a short block unpacks to, and the block: `size` zero bytes
// in references of 18 to ring position 0, which holds zeros; the last one
// runs past the size to a whole 18.
constexpr int32_t shortTiledSize = tiledPaletteBytes + tileBytes;         // a palette and tile 0
constexpr int32_t shortSheetSize = sheetPaletteBytes + 100 * sheetRowBytes;  // a palette and 100 rows

int32_t shortBlockReach(int32_t size) {
    return (size + 17) / 18 * 18;
}

Bytes shortBlock(int32_t size) {
    Bytes block = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), 0, 0};
    for (int32_t i = 0; i * 18 < size; ++i) {
        if (i % 8 == 0) block.push_back(0x00);  // a flag byte: eight references
        block.push_back(0x00);                  // ring position 0,
        block.push_back(0x0F);                  // length 18
    }
    return block;
}

Bytes packed(const Bytes& unpacked) {
    Bytes block(static_cast<size_t>(packBound(static_cast<int32_t>(unpacked.size()))));
    block.resize(static_cast<size_t>(packBlock(unpacked.data(), static_cast<int32_t>(unpacked.size()), block.data())));
    return block;
}

// What --list must say of an entry of the disc, found from its making.
struct Figures {
    int32_t firstSector;
    int32_t sectors;
    int32_t packedBytes;
    int32_t unpackedBytes;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        result.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return result;
}

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> result;
    size_t at = 0;
    for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) result.push_back(line.substr(at, tab - at));
    result.push_back(line.substr(at));
    return result;
}

std::string countDown(int32_t from) {
    std::string text;
    for (int32_t left = from - 1; left >= 0; --left) {
        char step[8];
        std::snprintf(step, sizeof step, "%3d\r", left);
        text += step;
    }
    return text;
}

std::string nameOf(int32_t number, const char* extension = ".BMP") {
    std::string name = pictureName(number);
    return name.substr(0, name.size() - 4) + extension;
}

Files filesOf(const fs::path& folder) {
    Files files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) files[entry.path().filename().string()] = readBytes(entry.path());
    return files;
}

class VardOptions : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new fs::path(freshFolder("vard-options"));
        disc = new fs::path(*root / "disc");
        figures = new std::vector<Figures>();
        writeFixtureDisc(*disc);
        const fs::path olm = *disc / "OLM";
        Bytes archives[tiledArchiveCount] = {readBytes(olm / "EVEGRAPH.BIN"), readBytes(olm / "FGTGRAPH.BIN")};
        const int32_t shortened[tiledArchiveCount] = {3, 0};  // EVEGR_03, FGTGR_00
        for (int32_t a = 0; a < tiledArchiveCount; ++a) {
            int32_t sector = 0;
            for (int32_t i = 0; i < tiledArchives[a].entryCount; ++i) {
                const int32_t sectors = tiledArchives[a].sectorCounts[i];
                Bytes block = packed(fixtureTiledEntry(a, i));
                int32_t unpacked = tiledUnpackedBytes;
                if (i == shortened[a]) {
                    block = shortBlock(shortTiledSize);
                    unpacked = shortTiledSize;
                    std::copy(block.begin(), block.end(), archives[a].begin() + static_cast<long>(sector) * imageSectorSize);
                }
                figures->push_back({sector, sectors, static_cast<int32_t>(block.size()), unpacked});
                sector += sectors;
            }
            writeFile(olm / tiledArchives[a].fileName, archives[a]);
        }
        // SD.BIN made anew: a short block moves the sheets after it.
        Bytes sheets;
        for (int32_t s = 0; s < sheetCount; ++s) {
            const bool isShort = s == 0 || s == sheetCount - 1;
            const Bytes block = isShort ? shortBlock(shortSheetSize) : packed(fixtureSheet(s));
            const int32_t sector = static_cast<int32_t>(sheets.size()) / imageSectorSize;
            sheets.insert(sheets.end(), block.begin(), block.end());
            sheets.resize((sheets.size() + imageSectorSize - 1) / imageSectorSize * imageSectorSize, 0x5A);
            figures->push_back({sector, static_cast<int32_t>(sheets.size()) / imageSectorSize - sector,
                                static_cast<int32_t>(block.size()),
                                isShort ? shortSheetSize : static_cast<int32_t>(fixtureSheet(s).size())});
        }
        writeFile(olm / "SD.BIN", sheets);

        // The full run of the disc, which every other run is held against.
        const fs::path out = *root / "full";
        fs::create_directories(out);
        const ProcessResult run = runProcess(vard, {"q"}, out.string(), {{"VARD_DRIVE_Q", disc->string()}});
        ASSERT_EQ(run.status, 0) << run.out;
        ASSERT_EQ(run.out, completeCountDown());
        full = new Files(filesOf(out));
    }
    static void TearDownTestSuite() {
        fs::remove_all(*root);
        delete root;
        delete disc;
        delete figures;
        delete full;
    }
    void SetUp() override {
        ASSERT_TRUE(full != nullptr && full->size() == static_cast<size_t>(runPictureCount)) << "the full run failed";
    }

    // vard in a new, empty folder `out`, with drive Q for the disc.
    ProcessResult run(const std::vector<std::string>& arguments, const std::string& name = "run") {
        out = freshFolder(name);
        return runProcess(vard, arguments, out.string(), {{"VARD_DRIVE_Q", disc->string()}});
    }

    // The files of `folder` are the full run's pictures of these numbers.
    static void expectPictures(const fs::path& folder, const std::vector<int32_t>& numbers) {
        Files want;
        for (int32_t n : numbers) want[nameOf(n)] = full->at(nameOf(n));
        const Files got = filesOf(folder);
        EXPECT_EQ(got.size(), want.size());
        for (const auto& [name, bytes] : want) {
            ASSERT_TRUE(got.count(name)) << name << " is missing";
            EXPECT_TRUE(got.at(name) == bytes) << name << " differs from the full run's";
        }
    }

    static fs::path* root;
    static fs::path* disc;
    static std::vector<Figures>* figures;  // by run number
    static Files* full;
    fs::path out;
};

fs::path* VardOptions::root = nullptr;
fs::path* VardOptions::disc = nullptr;
std::vector<Figures>* VardOptions::figures = nullptr;
Files* VardOptions::full = nullptr;

constexpr int32_t fgtgrBase = evegraphEntryCount;
constexpr int32_t sddatBase = evegraphEntryCount + fgtgraphEntryCount;

std::vector<int32_t> range(int32_t first, int32_t count) {
    std::vector<int32_t> numbers;
    for (int32_t n = first; n < first + count; ++n) numbers.push_back(n);
    return numbers;
}

// The short entries' pictures in the full run are the entry before them
// with their own bytes over its first ones: what the runs of --only must
// give too.
TEST_F(VardOptions, TheShortEntriesKeepTheBytesOfTheEntryBefore) {
    const auto over = [](Bytes before, int32_t size) {
        std::fill(before.begin(), before.begin() + shortBlockReach(size), 0);
        return before;
    };
    EXPECT_TRUE(full->at("EVEGR_03.BMP") == expectedTiledBmp(over(fixtureTiledEntry(0, 2), shortTiledSize)));
    EXPECT_TRUE(full->at("FGTGR_00.BMP") ==
                expectedTiledBmp(over(fixtureTiledEntry(0, evegraphEntryCount - 1), shortTiledSize)));
    EXPECT_TRUE(full->at("SDDAT_00.BMP") ==
                expectedSheetBmp(over(fixtureTiledEntry(1, fgtgraphEntryCount - 1), shortSheetSize), sheetHeight(0)));
    EXPECT_TRUE(full->at("SDDAT_0C.BMP") == expectedSheetBmp(over(fixtureSheet(11), shortSheetSize), sheetHeight(12)));
}

// Each refusal is one line with status 1, and nothing is read or written:
// no picture, no folder of --out.
TEST_F(VardOptions, RefusalsAndClashes) {
    const std::string d = disc->string();
    const struct {
        std::vector<std::string> arguments;
        std::string said;
    } table[] = {
        {{"--disc", d, "q"}, "drive given twice.[q]\n"},
        {{"--disc", d, "--png", "Q:\\"}, "drive given twice.[Q:\\]\n"},
        {{"--out"}, "option needs a value.[--out]\n"},
        {{"--disc"}, "option needs a value.[--disc]\n"},
        {{"--only"}, "option needs a value.[--only]\n"},
        {{"--out", "", "q"}, "option needs a value.[--out]\n"},
        {{"--out", "--png", "q"}, "option needs a value.[--out]\n"},
        {{"--out", "o", "--out", "p", "q"}, "option given twice.[--out]\n"},
        {{"--disc", d, "--disc", d}, "option given twice.[--disc]\n"},
        {{"--only", "EVEGR_00", "--only", "EVEGR_01", "q"}, "option given twice.[--only]\n"},
        {{"--list", "--png", "--list", "q"}, "option given twice.[--list]\n"},
        {{"--list", "--out", "o", "q"}, "--out with --list.[o]\n"},
        {{"--out", "o/p", "--list", "--disc", d}, "--out with --list.[o/p]\n"},
        {{"--only", "EVEGR_00,NOPE*,ALSO?", "q"}, "no picture named.[NOPE*]\n"},
        {{"--only", "EVEGR_Z7", "q"}, "no picture named.[EVEGR_Z7]\n"},  // the code of no entry
        {{"--only", "EVEGR_00,", "q"}, "no picture named.[]\n"},
        {{"--only", "EVEGR_00.GIF", "q"}, "no picture named.[EVEGR_00.GIF]\n"},
        {{"--out", "o", "--only", "sddat_0d", "--list", "q"}, "--out with --list.[o]\n"},
        // Options without a drive argument, and words that are no option.
        {{"--out", "o"}, "VARD [CD-DRIVE]\n"},
        {{"--only", "EVEGR_00", "--list"}, "VARD [CD-DRIVE]\n"},
        {{"--out=o", "q"}, "unknown option.[--out=o]\n"},
        {{"--list", "--lists", "q"}, "unknown option.[--lists]\n"},
    };
    for (const auto& c : table) {
        std::string shown;
        for (const std::string& a : c.arguments) shown += a + " ";
        SCOPED_TRACE(shown);
        const ProcessResult r = run(c.arguments, "refused");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.said);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(listFiles(out), "");
        EXPECT_TRUE(fs::is_empty(out)) << "a folder was made";
    }
}

TEST_F(VardOptions, HelpNamesEveryOption) {
    const ProcessResult r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* option : {"--disc DISC", "--out DIR", "--only NAMES", "--list", "--png", "--help"})
        EXPECT_NE(r.out.find("\n  " + std::string(option) + " "), std::string::npos) << option << " is not in:\n" << r.out;
    EXPECT_NE(r.out.find("--version"), std::string::npos);
    EXPECT_NE(r.out.find("pictures folder"), std::string::npos);
}

// The chosen pictures are the full run's, byte for byte, and the count-down
// counts the chosen entries of each tiled archive.
TEST_F(VardOptions, OnlyGivesTheFullRunsPicturesOfThoseChosen) {
    const struct {
        const char* names;
        std::vector<int32_t> pictures;
        std::string said;
    } table[] = {
        {"EVEGR_03", {3}, countDown(1)},
        {"evegr_03.bmp,EVEGR_01.PNG,EVEGR_03", {1, 3}, countDown(2)},
        {"FGTGR_00", {fgtgrBase}, countDown(1)},
        {"SDDAT_00", {sddatBase}, ""},
        {"sddat_0c.*", {sddatBase + 12}, ""},
        {"EVEGR_0?,FGTGR_00,SDDAT_*", [] {
             std::vector<int32_t> n = range(0, 16);
             n.push_back(fgtgrBase);
             for (int32_t s : range(sddatBase, sheetCount)) n.push_back(s);
             return n;
         }(), countDown(16) + countDown(1)},
        {"*_Z6,FGTGR_5?", [] {
             std::vector<int32_t> n = {evegraphEntryCount - 1};
             for (int32_t f : range(fgtgrBase + 80, 10)) n.push_back(f);
             return n;
         }(), countDown(1) + countDown(10)},
        {"*", range(0, runPictureCount), completeCountDown()},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.names);
        const ProcessResult r = run({"--only", c.names, "q"}, "only");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.said);
        EXPECT_EQ(r.err, "");
        expectPictures(out, c.pictures);
    }
}

// No source file after the one that holds the last chosen entry is opened;
// a damaged entry before it stops the run, named, as in a full run.
TEST_F(VardOptions, OnlyReadsAsFarAsTheLastChosenEntry) {
    const fs::path olm = *disc / "OLM";
    const fs::path eveOnly = freshFolder("eve-only");
    fs::create_directories(eveOnly / "OLM");
    fs::create_symlink(olm / "EVEGRAPH.BIN", eveOnly / "OLM" / "EVEGRAPH.BIN");
    const fs::path noSd = freshFolder("no-sd");
    fs::create_directories(noSd / "OLM");
    fs::create_symlink(olm / "EVEGRAPH.BIN", noSd / "OLM" / "EVEGRAPH.BIN");
    fs::create_symlink(olm / "FGTGRAPH.BIN", noSd / "OLM" / "FGTGRAPH.BIN");
    // EVEGRAPH.BIN cut inside entry 4.
    const fs::path cut = freshFolder("cut");
    fs::create_directories(cut / "OLM");
    Bytes eve = readBytes(olm / "EVEGRAPH.BIN");
    eve.resize(static_cast<size_t>((*figures)[4].firstSector) * imageSectorSize + 100);
    writeFile(cut / "OLM" / "EVEGRAPH.BIN", eve);
    const struct {
        fs::path disc;
        const char* names;
        int status;
        std::string said;
        std::vector<int32_t> pictures;
    } table[] = {
        {eveOnly, "EVEGR_*", 0, countDown(evegraphEntryCount), range(0, evegraphEntryCount)},
        {eveOnly, "EVEGR_03,EVEGR_Z6", 0, countDown(2), {3, evegraphEntryCount - 1}},
        {noSd, "FGTGR_59,EVEGR_00", 0, countDown(1) + countDown(1), {0, fgtgrBase + fgtgraphEntryCount - 1}},
        {eveOnly, "FGTGR_00", 1, "file open error.[" + (eveOnly / "OLM" / "FGTGRAPH.BIN").string() + "]\n", {}},
        {noSd, "SDDAT_00", 1, "file open error.[" + (noSd / "OLM" / "SD.BIN").string() + "]\n", {}},
        {cut, "EVEGR_03", 0, countDown(1), {3}},
        {cut, "EVEGR_02,EVEGR_05", 1, countDown(2).substr(0, 4) + "file data error.[EVEGR_04.BMP]\n", {2}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.disc.filename().string() + " " + c.names);
        const ProcessResult r = run({"--disc", c.disc.string(), "--only", c.names}, "only-as-far");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.said);
        expectPictures(out, c.pictures);
    }
}

// --disc reads a folder or a disc image as VARD_DRIVE_<L> names it; --out
// is made with its parents and holds what the current folder would.
TEST_F(VardOptions, DiscAndOutGiveTheFullRun) {
    const fs::path iso = *root / "disc.iso";
    runTool("xorriso", {"-as", "mkisofs", "-quiet", "-iso-level", "1", "-o", iso.string(), disc->string()}, *root);
    ASSERT_FALSE(HasFatalFailure());
    const fs::path existing = freshFolder("existing-out");
    writeFile(existing / "EVEGR_00.BMP", Bytes{'o', 'l', 'd'});
    writeFile(existing / "notes.txt", Bytes{'k', 'e', 'e', 'p'});
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        fs::path pictures;  // relative to the run's folder, or absolute
    } table[] = {
        {"a folder", {"--disc", disc->string()}, "."},
        {"a folder with a trailing slash", {"--disc", disc->string() + "/"}, "."},
        {"an ISO image", {"--disc", iso.string()}, "."},
        {"out made with its parents", {"--out", "a/b/c", "q"}, "a/b/c"},
        {"out with a trailing slash", {"--out", "new/", "--disc", iso.string()}, "new"},
        {"out that exists, its files replaced", {"--out", existing.string(), "q"}, existing},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        const ProcessResult r = run(c.arguments, "disc-and-out");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, completeCountDown());
        EXPECT_EQ(r.err, "");
        const fs::path pictures = c.pictures.is_absolute() ? c.pictures : out / c.pictures;
        Files got = filesOf(pictures);
        if (pictures == existing) {
            EXPECT_TRUE(got["notes.txt"] == (Bytes{'k', 'e', 'e', 'p'}));
            got.erase("notes.txt");
        }
        EXPECT_TRUE(got == *full);
        if (c.pictures != "." && !c.pictures.is_absolute()) {
            EXPECT_EQ(listFiles(out), "") << "pictures outside --out's folder";
        }
    }
}

TEST_F(VardOptions, DiscAndOutFailures) {
    const fs::path nowhere = *root / "nowhere";
    const ProcessResult missing = run({"--disc", nowhere.string() + "//"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "file open error.[" + (nowhere / "OLM" / "EVEGRAPH.BIN").string() + "]\n");

    // A file where the folder or one of its parents would be; then a
    // picture that cannot be created in the folder, named alone.
    const struct {
        std::vector<std::string> arguments;
        std::string said;
        const char* left;  // the files the run's folder is left with
    } table[] = {
        {{"--out", "file", "q"}, "folder create error.[file]\n", "file\n"},
        {{"--out", "file/sub/dir", "q"}, "folder create error.[file/sub/dir]\n", "file\n"},
        {{"--out", "pictures", "q"},
         countDown(evegraphEntryCount).substr(0, 6 * 4) + "file create errror.[EVEGR_05.BMP]\n", "file\n"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.said);
        out = freshFolder("out-failure");
        writeFile(out / "file", Bytes{'x'});
        fs::create_directories(out / "pictures" / "EVEGR_05.BMP");
        const ProcessResult r = runProcess(vard, c.arguments, out.string(), {{"VARD_DRIVE_Q", disc->string()}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.said);
        EXPECT_EQ(listFiles(out), c.left);
    }
    EXPECT_EQ(listFiles(out / "pictures"), sortedList(runOutputNames(5)));
}

// Every entry's line against the tables and the disc as it was made, the
// archives' sizes and the full run's files; no picture is written and no
// count-down printed.
TEST_F(VardOptions, ListGivesEveryEntrysFigures) {
    const ProcessResult r = run({"--list", "q"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(listFiles(out), "");
    const std::vector<std::string> listed = lines(r.out);
    ASSERT_EQ(listed.size(), static_cast<size_t>(runPictureCount + 1)) << r.out.substr(0, 400);
    EXPECT_EQ(listed[0], "name\tarchive\tfirst sector\tsectors\tpacked bytes\tunpacked bytes\tsize\tcolours");
    int32_t sectorsOf[sourceFileCount] = {};
    for (int32_t n = 0; n < runPictureCount; ++n) {
        const std::vector<std::string> f = fields(listed[static_cast<size_t>(n + 1)]);
        ASSERT_EQ(f.size(), 8u) << listed[static_cast<size_t>(n + 1)];
        const int32_t file = n < fgtgrBase ? 0 : n < sddatBase ? 1 : 2;
        const int32_t index = n - runNumber(file, 0);
        const Figures& want = (*figures)[static_cast<size_t>(n)];
        SCOPED_TRACE(listed[static_cast<size_t>(n + 1)]);
        EXPECT_EQ(f[0], nameOf(n));
        EXPECT_EQ(f[1], sourceFileName(file));
        EXPECT_EQ(f[2], std::to_string(want.firstSector));
        EXPECT_EQ(f[3], std::to_string(want.sectors));
        if (file < tiledArchiveCount) {
            EXPECT_EQ(f[3], std::to_string(tiledArchives[file].sectorCounts[index]));
        }
        EXPECT_EQ(f[4], std::to_string(want.packedBytes));
        EXPECT_EQ(f[5], std::to_string(want.unpackedBytes));
        // The size and colours of the file that the full run wrote.
        const Bytes& bmp = full->at(f[0]);
        EXPECT_EQ(f[6], std::to_string(littleEndian(bmp, 18, 4)) + "x" + std::to_string(littleEndian(bmp, 22, 4)));
        EXPECT_EQ(f[7], std::to_string(littleEndian(bmp, 46, 4)));
        sectorsOf[file] = std::stoi(f[2]) + std::stoi(f[3]);
    }
    // The last entry of each file ends where the file does.
    for (int32_t file = 0; file < sourceFileCount; ++file)
        EXPECT_EQ(static_cast<uintmax_t>(sectorsOf[file]) * imageSectorSize,
                  fs::file_size(*disc / "OLM" / sourceFileName(file)));

    // With --png and --only: the chosen entries' lines, their names .PNG.
    const ProcessResult chosen = run({"--png", "--only", "evegr_03,FGTGR_0?,SDDAT_0C", "--list", "--disc", disc->string()});
    EXPECT_EQ(chosen.status, 0);
    std::string want = listed[0] + "\n";
    std::vector<int32_t> numbers = {3};
    for (int32_t n : range(fgtgrBase, 16)) numbers.push_back(n);
    numbers.push_back(sddatBase + 12);
    for (int32_t n : numbers) {
        std::string line = listed[static_cast<size_t>(n + 1)];
        want += nameOf(n, ".PNG") + line.substr(line.find('\t')) + "\n";
    }
    EXPECT_EQ(chosen.out, want);
    EXPECT_EQ(listFiles(out), "");
}

// A damaged entry is a line that says so, the list goes on, and the status
// is 1. A damaged sheet hides where the sheets after it begin.
TEST_F(VardOptions, ListOfADamagedDisc) {
    const fs::path olm = *disc / "OLM";
    const fs::path damaged = freshFolder("damaged");
    fs::create_directories(damaged / "OLM");
    // EVEGR_05's block claims more bytes than unpackBuffer holds.
    Bytes eve = readBytes(olm / "EVEGRAPH.BIN");
    const size_t at = static_cast<size_t>((*figures)[5].firstSector) * imageSectorSize;
    eve[at + 2] = 0x7F;
    writeFile(damaged / "OLM" / "EVEGRAPH.BIN", eve);
    // FGTGRAPH.BIN ends inside entry 88.
    Bytes fgt = readBytes(olm / "FGTGRAPH.BIN");
    fgt.resize(static_cast<size_t>((*figures)[fgtgrBase + 88].firstSector) * imageSectorSize + 100);
    writeFile(damaged / "OLM" / "FGTGRAPH.BIN", fgt);
    // SDDAT_0A's block claims more bytes than unpackBuffer holds.
    Bytes sheets = readBytes(olm / "SD.BIN");
    const size_t sheetAt = static_cast<size_t>((*figures)[sddatBase + 10].firstSector) * imageSectorSize;
    sheets[sheetAt + 2] = 0x7F;
    writeFile(damaged / "OLM" / "SD.BIN", sheets);

    const ProcessResult listed = run({"--disc", damaged.string(), "--list", "--only", "EVEGR_0?,FGTGR_5?,SDDAT_*"});
    EXPECT_EQ(listed.status, 1);
    const ProcessResult whole = run({"--list", "--only", "EVEGR_0?,FGTGR_5?,SDDAT_*", "q"});
    EXPECT_EQ(whole.status, 0);
    const std::vector<std::string> got = lines(listed.out), want = lines(whole.out);
    ASSERT_EQ(got.size(), want.size()) << listed.out;
    for (size_t i = 0; i < got.size(); ++i) {
        const std::string name = fields(want[i])[0];
        const std::vector<std::string> w = fields(want[i]);
        std::string expected = want[i];
        if (name == "EVEGR_05.BMP" || name == "FGTGR_58.BMP" || name == "FGTGR_59.BMP")
            expected = w[0] + "\t" + w[1] + "\t" + w[2] + "\t" + w[3] + "\t-\tdamaged\t-\t-";
        if (name == "SDDAT_0A.BMP") expected = w[0] + "\t" + w[1] + "\t" + w[2] + "\t-\t-\tdamaged\t-\t-";
        if (name == "SDDAT_0B.BMP" || name == "SDDAT_0C.BMP") expected = w[0] + "\t" + w[1] + "\t-\t-\t-\tdamaged\t-\t-";
        EXPECT_EQ(got[i], expected);
    }
}

}  // namespace
