// Damaged discs: each made from the sample disc by one cut or one change. The
// run must stop at the damaged entry with "file data error" and status 1,
// leaving exactly the pictures before it, and never report success for a
// picture it could not make.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "decode/lzss.h"
#include "driver/disc_layout.h"
#include "driver/sector_tables.h"
#include "mkdisc/disc.h"
#include "output/bmp.h"
#include "tests/support/binaries.h"
#include "tests/support/fixture_disc.h"
#include "tests/support/folders.h"
#include "tests/support/run_process.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The stream is binary so that no byte is translated, and truncating drops older content. An empty
// vector leaves a file of zero bytes, which the case of the empty SD.BIN relies on.
void writeBytes(const fs::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Adds up the sectors of the entries before `entry`, so entry 0 gives 0 and `entry` must not
// exceed the table's length. The counts are single bytes; the sum is a size_t so that it does not
// wrap at 256.
size_t entryOffset(const uint8_t* table, int32_t entry) {
    size_t sectors = 0;
    for (int32_t i = 0; i < entry; ++i) sectors += table[i];
    return sectors * imageSectorSize;
}

// Where the block that begins at `offset` of `file` ends, found by decoding it.
size_t blockEnd(const Bytes& file, size_t offset) {
    // Takes at most one input buffer of the file, and less near its end. `offset` must not lie
    // past the end of the file.
    Bytes input(file.begin() + static_cast<long>(offset),
                file.begin() + static_cast<long>(std::min(file.size(), offset + inputBufferSize)));
    // Fills a short piece up with zeros, because unpackBlock is told below that the full
    // inputBufferSize bytes are there.
    input.resize(inputBufferSize);
    Bytes unpack(unpackBufferSize);
    Workspace ws{};
    ws.inputBuffer = input.data();
    ws.unpackBuffer = unpack.data();
    const int32_t end = unpackBlock(ws, 0, inputBufferSize);
    // The damage is placed by block ends, so this may only be asked of a block that is still
    // whole. The changes therefore call it before they cut the file.
    if (end == damagedBlock) throw std::runtime_error("the whole disc has a damaged block");
    // The decoder's end counts from the start of the copied piece, so the block's offset in the
    // file is added back.
    return offset + static_cast<size_t>(end);
}

// The start of sheet `sheet`'s block in SD.BIN.
size_t sheetOffset(const Bytes& pack, int32_t sheet) {
    size_t offset = 0;
    // Each sheet begins on a sector boundary, so the end of one block is rounded up to find the
    // next. An end exactly on a boundary stays where it is; one byte more moves on a whole sector.
    // Sheet 0 needs no decoding.
    for (int32_t s = 0; s < sheet; ++s) offset = (blockEnd(pack, offset) + imageSectorSize - 1) / imageSectorSize * imageSectorSize;
    return offset;
}

// Writes the size with its lowest byte first: 400,000 is 0x00061A80 and becomes 80 1A 06 00. The
// four bytes must already exist, as the file is not grown.
void putSize(Bytes& file, size_t offset, uint32_t size) {
    for (int i = 0; i < 4; ++i) file[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * i));
}

std::string countDown(int32_t eveDone, int32_t fgtDone) {
    // eveDone / fgtDone: how many count-down values of each pass were printed.
    const std::string all = completeCountDown();
    std::string out = all.substr(0, static_cast<size_t>(eveDone) * 4);
    // Each value takes four bytes, and the second pass's values follow all 567 of the first, from
    // byte 2268 on. Thus countDown(567, 8) is one unbroken run of 575 values.
    out += all.substr(static_cast<size_t>(evegraphEntryCount) * 4, static_cast<size_t>(fgtDone) * 4);
    return out;
}

std::string name(const char* prefix, int32_t index) {
    char n[outputNameSize];
    outputName(prefix, index, n);
    return n;
}

// One whole disc and the pictures of one good run on it serve as the yardstick. Tests must only
// read them, since they are made once for the suite.
class DamagedDisc : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        whole = new fs::path(freshFolder("whole-disc"));
        writeSampleDisc(*whole, makeSampleDisc(1));
        const fs::path out = freshFolder("whole-out");
        const ProcessResult r = runProcess(vard, {"Q"}, out.string(), {{"VARD_DRIVE_Q", whole->string()}});
        ASSERT_EQ(r.status, 0);
        reference = new fs::path(out);
    }
    static void TearDownTestSuite() {
        fs::remove_all(*whole);
        fs::remove_all(*reference);
        delete whole;
        delete reference;
    }
    static fs::path* whole;
    static fs::path* reference;
};

fs::path* DamagedDisc::whole = nullptr;
fs::path* DamagedDisc::reference = nullptr;

// One damaged disc and the whole outcome expected of it. The console text and the set of pictures
// are compared for equality, so nothing extra may appear in either.
struct Damage {
    const char* what;
    const char* file;                     // the file of the disc that is changed
    std::function<void(Bytes&)> change;   // the cut or the change
    std::string console;                  // everything the run prints
    int32_t pictures;                     // how many pictures it writes, in run order
    int status;
};

std::vector<Damage> damages() {
    const int32_t k = 300;  // a 28-sector entry of EVEGRAPH.BIN
    const size_t kOffset = entryOffset(evegraphSectorCounts, k);
    const size_t lastOffset = entryOffset(evegraphSectorCounts, evegraphEntryCount - 1);
    const std::string dataError = "file data error.[";
    // A picture's count-down value is printed before its entry is decoded, so failing at entry 300
    // shows 301 values but leaves 300 pictures. A cut right after that block moves both up by one.
    // Sheets print no values: they follow the 657 tiled pictures, so failing at sheet 5 leaves
    // 662. The two cuts that expect status 0 remove only bytes behind a last block.
    return {
        {"EVEGRAPH.BIN cut inside a block", "EVEGRAPH.BIN",
         [=](Bytes& f) { f.resize((kOffset + blockEnd(f, kOffset)) / 2); },
         countDown(k + 1, 0) + dataError + name("EVEGR_", k) + "]\n", k, 1},
        {"EVEGRAPH.BIN cut one byte before its block ends", "EVEGRAPH.BIN",
         [=](Bytes& f) { f.resize(blockEnd(f, kOffset) - 1); },
         countDown(k + 1, 0) + dataError + name("EVEGR_", k) + "]\n", k, 1},
        {"EVEGRAPH.BIN cut right after a block: its entry stays whole, the next has nothing", "EVEGRAPH.BIN",
         [=](Bytes& f) { f.resize(blockEnd(f, kOffset)); },
         countDown(k + 2, 0) + dataError + name("EVEGR_", k + 1) + "]\n", k + 1, 1},
        {"EVEGRAPH.BIN cut inside the filler of its last entry", "EVEGRAPH.BIN",
         [=](Bytes& f) { f.resize(blockEnd(f, lastOffset) + 1); }, completeCountDown(), 670, 0},
        {"a size field of 400,000", "EVEGRAPH.BIN", [=](Bytes& f) { putSize(f, kOffset, 400000); },
         countDown(k + 1, 0) + dataError + name("EVEGR_", k) + "]\n", k, 1},
        {"a size field of 307,200 with too few bytes behind it", "FGTGRAPH.BIN",
         [=](Bytes& f) { putSize(f, entryOffset(fgtgraphSectorCounts, 7), 307200); },
         countDown(567, 8) + dataError + "FGTGR_07.BMP]\n", 567 + 7, 1},
        {"an empty SD.BIN", "SD.BIN", [](Bytes& f) { f.clear(); },
         completeCountDown() + dataError + "SDDAT_00.BMP]\n", 657, 1},
        {"a sheet block cut short", "SD.BIN", [](Bytes& f) { f.resize(blockEnd(f, sheetOffset(f, 5)) - 1); },
         completeCountDown() + dataError + "SDDAT_05.BMP]\n", 657 + 5, 1},
        {"SD.BIN cut right after its last block", "SD.BIN", [](Bytes& f) { f.resize(blockEnd(f, sheetOffset(f, 12))); },
         completeCountDown(), 670, 0},
    };
}

TEST_F(DamagedDisc, StopsAtTheDamagedEntry) {
    const std::vector<std::string> order = runOutputNames(670);
    for (const Damage& d : damages()) {
        SCOPED_TRACE(d.what);
        const fs::path disc = freshFolder("damaged");
        fs::create_directories(disc / "OLM");
        for (int32_t f = 0; f < sourceFileCount; ++f) {
            const char* file = sourceFileName(f);
            if (std::string(file) == d.file) {
                // The change works on a copy in memory, so the shared disc stays whole for the
                // next case.
                Bytes bytes = readBytes(*whole / "OLM" / file);
                d.change(bytes);
                writeBytes(disc / "OLM" / file, bytes);
            } else {
                // The unchanged files are only linked, which saves copying them for each case.
                fs::create_symlink(*whole / "OLM" / file, disc / "OLM" / file);
            }
        }
        const fs::path out = freshFolder("damaged-out");
        const ProcessResult r = runProcess(vard, {"Q"}, out.string(), {{"VARD_DRIVE_Q", disc.string()}});
        EXPECT_EQ(r.status, d.status);
        EXPECT_EQ(r.out, d.console);
        EXPECT_EQ(r.err, "");
        // Comparing the whole listing also catches a picture left behind for the damaged entry, or
        // any after it.
        EXPECT_EQ(listFiles(out), sortedList(runOutputNames(d.pictures)));
        for (int32_t i = 0; i < d.pictures; ++i) {
            const std::string& n = order[static_cast<size_t>(i)];
            // Pictures made before the damage must match the good run byte for byte. ASSERT ends
            // the test at the first difference, so the later cases do not run then.
            ASSERT_EQ(readBytes(out / n), readBytes(*reference / n)) << n;
        }
    }
}

}  // namespace
