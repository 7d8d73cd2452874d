// The room that vardpack packs into, and the threads it packs on.
//
// - A tiled archive that ends inside its last entry's sectors: vard reads
//   that entry from what the file holds, so vardpack packs an edit of it
//   into those bytes, or refuses it with their figure, in a folder and in
//   an ISO image patched in place; the new file keeps the old length.
// - SD.BIN: the bytes after the sheets keep theirs when a sheet is edited.
// - The packer starts no more threads than the process may use CPUs
//   (counted exactly, by tracing the real process's clones), the cgroup
//   files that bound it are read as the kernel writes them, and a packer
//   thread that runs out of memory ends the run with an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include "decode/lzss.h"
#include "encode/lzss_pack.h"
#include "driver/disc_layout.h"
#include "driver/extract.h"
#include "driver/sector_tables.h"
#include "host/cpus.h"
#include "mkdisc/disc.h"
#include "output/bmp.h"
#include "common/thousands.h"
#include "tests/support/binaries.h"
#include "tests/support/failing_allocations.h"
#include "tests/support/fixture_disc.h"
#include "tests/support/traced_child.h"
#include "tests/support/folders.h"
#include "tests/support/pictures.h"
#include "tests/support/run_process.h"
#include "tests/support/sample_disc_copy.h"
#include "vardpack/disc_entries.h"
#include "vardpack/disc_load.h"
#include "vardpack/rebuild.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using Files = std::map<std::string, Bytes>;


void writeDisc(const fs::path& folder, const Bytes* files) {
    fs::create_directories(folder / "OLM");
    for (int32_t f = 0; f < sourceFileCount; ++f) writeFile(folder / "OLM" / sourceFileName(f), files[f]);
}

// The same picture with every pixel a random index: it packs to about a
// byte a pixel, more than any entry's sectors hold.
Bytes withNoise(const Bytes& bmp, uint32_t seed) {
    const uint32_t width = littleEndian(bmp, 18, 4);
    const uint32_t height = littleEndian(bmp, 22, 4);
    const uint32_t bits = littleEndian(bmp, 28, 2);
    const size_t pixels = littleEndian(bmp, 10, 4);
    const size_t pixelBytes = width * bits / 8;
    const size_t rowBytes = (pixelBytes + 3) / 4 * 4;
    Bytes edited = bmp;
    uint32_t state = seed;
    for (uint32_t row = 0; row < height; ++row)
        for (size_t i = 0; i < pixelBytes; ++i) {
            state = state * 1664525u + 1013904223u;
            edited[pixels + row * rowBytes + i] = static_cast<uint8_t>(state >> 24);
        }
    return edited;
}

std::string lastName(int32_t archive) {
    char name[outputNameSize];
    outputName(tiledArchives[archive].prefix, tiledArchives[archive].entryCount - 1, name);
    return name;
}

int64_t lastOffset(int32_t archive) {
    int64_t offset = 0;
    for (int32_t i = 0; i + 1 < tiledArchives[archive].entryCount; ++i) offset += tiledArchives[archive].sectorCounts[i] * imageSectorSize;
    return offset;
}

int32_t lastSectors(int32_t archive) {
    return tiledArchives[archive].sectorCounts[tiledArchives[archive].entryCount - 1];
}

// The number that a line of vardpack's begins with after `prefix`, commas
// and all ("22,096" of "EVEGR_00.BMP  22,096 of ..."); -1 if none.
int64_t numberAfter(const std::string& text, const std::string& prefix) {
    const size_t at = text.find(prefix);
    if (at == std::string::npos) return -1;
    int64_t value = 0;
    size_t i = at + prefix.size();
    const size_t first = i;
    for (; i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == ','); ++i)
        if (text[i] != ',') value = value * 10 + (text[i] - '0');
    return i > first ? value : -1;
}

// The end of every sheet's block in SD.BIN, found as vard finds them.
std::vector<int64_t> sheetEnds(const Bytes& pack) {
    Workspace ws{};
    EXPECT_TRUE(takeWorkspace(ws));
    const int32_t delivered = static_cast<int32_t>(std::min<size_t>(pack.size(), inputBufferSize));
    std::memcpy(ws.inputBuffer, pack.data(), static_cast<size_t>(delivered));
    std::vector<int64_t> ends;
    int32_t position = 0;
    for (int32_t s = 0; s < sheetCount && position != damagedBlock; ++s) {
        const int32_t end = unpackBlock(ws, position, delivered);
        ends.push_back(end);
        position = end == damagedBlock ? damagedBlock : (end + imageSectorSize - 1) / imageSectorSize * imageSectorSize;
    }
    giveBackWorkspace(ws);
    return ends;
}

// The sample disc with the last entry of each tiled archive packed from its
// clean picture, so that its block ends well before its sectors do; vard's
// pictures of it. Made once for the suite.
class Room : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new fs::path(freshFolder("vardpack-room"));
        const ProcessResult made = copySampleDisc(*root / "made");
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        base = new Bytes[sourceFileCount];
        for (int32_t f = 0; f < sourceFileCount; ++f) base[f] = readBytes(*root / "made" / "OLM" / sourceFileName(f));
        blockEnds = new int64_t[tiledArchiveCount];
        for (int32_t a = 0; a < tiledArchiveCount; ++a) {
            const int32_t last = tiledArchives[a].entryCount - 1;
            const Bytes picture = tiledPicture(tiledArchives[a], last, 1, 0);
            Bytes block(static_cast<size_t>(packBound(static_cast<int32_t>(picture.size()))));
            const int32_t length = packBlock(picture.data(), static_cast<int32_t>(picture.size()), block.data());
            ASSERT_LT(length, lastSectors(a) * imageSectorSize - 2 * imageSectorSize) << "a block that leaves filler";
            std::copy(block.begin(), block.begin() + length, base[a].begin() + lastOffset(a));
            blockEnds[a] = lastOffset(a) + length;
            ASSERT_EQ(static_cast<int64_t>(base[a].size()), lastOffset(a) + lastSectors(a) * imageSectorSize);
        }
        writeDisc(*root / "base", base);
        pictures = new Files(extractPictures(vard, *root / "base"));
        ASSERT_EQ(pictures->size(), 670u);
    }
    static void TearDownTestSuite() {
        fs::remove_all(*root);
        delete root;
        delete[] base;
        delete[] blockEnds;
        delete pictures;
    }
    void SetUp() override { ASSERT_TRUE(pictures != nullptr && pictures->size() == 670u) << "the disc or its extraction failed"; }

    static fs::path* root;
    static Bytes* base;
    static int64_t* blockEnds;  // of each tiled archive's last block
    static Files* pictures;
};

fs::path* Room::root = nullptr;
Bytes* Room::base = nullptr;
int64_t* Room::blockEnds = nullptr;
Files* Room::pictures = nullptr;

// Cut just after the last block, in the middle of its filler, one byte
// short of its sectors, and not cut at all: an edit that fits the bytes the
// file holds of the last entry is packed there and comes back through vard,
// with the report giving those bytes; one that does not is refused with
// their figure and nothing is written. The same through an ISO image
// patched in place.
TEST_F(Room, AnArchiveCutInsideItsLastEntry) {
    enum Cut { afterBlock, inFiller, oneShort, whole };
    const char* const cutNames[] = {"just after the block", "in the middle of the filler", "one byte short", "not cut"};
    for (int32_t a = 0; a < tiledArchiveCount; ++a) {
        const std::string name = lastName(a);
        const int64_t offset = lastOffset(a);
        const int64_t tableEnd = offset + lastSectors(a) * imageSectorSize;
        const fs::path fits = freshFolder("room-fits"), tooBig = freshFolder("room-too-big");
        const Bytes edited = withBand(pictures->at(name), 10, 213);
        writeFile(fits / name, edited);
        writeFile(tooBig / name, withNoise(pictures->at(name), 7u + static_cast<uint32_t>(a)));
        for (Cut cut : {afterBlock, inFiller, oneShort, whole}) {
            SCOPED_TRACE(name + ", cut " + cutNames[cut]);
            const int64_t length = cut == afterBlock ? blockEnds[a]
                                   : cut == inFiller ? (blockEnds[a] + tableEnd) / 2
                                   : cut == oneShort ? tableEnd - 1
                                                     : tableEnd;
            const int64_t room = length - offset;
            Bytes files[sourceFileCount] = {base[0], base[1], base[2]};
            files[a].resize(static_cast<size_t>(length));
            const fs::path disc = freshFolder("room-disc");
            writeDisc(disc, files);
            const std::string roomText =
                withThousands(room) + " bytes (" + std::to_string(lastSectors(a)) + " sectors" +
                (cut == whole       ? std::string()
                 : cut == oneShort ? std::string(", the file ends 1 byte short of them")
                                   : ", the file ends " + withThousands(tableEnd - length) + " bytes short of them") +
                ")";

            // The edit that fits: packed into the room, the file as long as before.
            const fs::path out = freshFolder("room-out");
            ProcessResult r = runProcess(vardpack, {disc.string(), fits.string(), out.string()}, root->string());
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.err, "");
            const int64_t packed = numberAfter(r.out, name + "  ");
            ASSERT_GT(packed, 0) << r.out;
            EXPECT_EQ(r.out, name + "  " + withThousands(packed) + " of " + roomText + ", " + withThousands(room - packed) +
                                 " left\n1 picture changed, 669 kept\nwritten: " + out.string() + "/OLM\n");
            const Bytes after = readBytes(out / "OLM" / sourceFileName(a));
            ASSERT_EQ(after.size(), files[a].size());
            EXPECT_TRUE(std::equal(files[a].begin(), files[a].begin() + offset, after.begin())) << "the entries before it";
            EXPECT_TRUE(std::all_of(after.begin() + offset + packed, after.end(), [](uint8_t b) { return b == 0; }))
                << "zeros after the new block";
            EXPECT_TRUE(readBytes(out / "OLM" / sourceFileName(1 - a)) == files[1 - a]);
            EXPECT_TRUE(readBytes(out / "OLM" / sheetPackName) == files[2]);
            Files again = extractPictures(vard, out);
            ASSERT_EQ(again.size(), 670u);
            for (const auto& [picture, bytes] : *pictures)
                EXPECT_TRUE(again[picture] == (picture == name ? edited : bytes)) << picture;

            // The edit that does not fit: refused with the room's figure.
            const fs::path refused = *root / "refused-out";
            r = runProcess(vardpack, {disc.string(), tooBig.string(), refused.string()}, root->string());
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            const int64_t tooLong = numberAfter(r.err, name + ": packs to ");
            ASSERT_GT(tooLong, room) << r.err;
            EXPECT_EQ(r.err, "vardpack: " + name + ": packs to " + withThousands(tooLong) + " bytes, " +
                                 withThousands(tooLong - room) + " more than " +
                                 (cut == whole ? "its " + std::to_string(lastSectors(a)) + " sectors hold\n"
                                               : "the " + withThousands(room) + " bytes that the file holds of its " +
                                                     std::to_string(lastSectors(a)) + " sectors\n"));
            EXPECT_FALSE(fs::exists(refused));

            // The same two edits on the disc's ISO image, patched in place.
            runTool("xorriso", {"-as", "mkisofs", "-quiet", "-V", "VARD_ROOM", "-iso-level", "1", "--norock", "-o",
                                "disc.iso", disc.string()}, *root);
            ASSERT_FALSE(HasFatalFailure());
            const fs::path iso = *root / "disc.iso";
            const Bytes isoBefore = readBytes(iso);
            r = runProcess(vardpack, {iso.string(), tooBig.string(), "--in-place"}, root->string());
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_NE(r.err.find("vardpack: " + name + ": packs to " + withThousands(tooLong) + " bytes"), std::string::npos)
                << r.err;
            EXPECT_TRUE(readBytes(iso) == isoBefore) << "a refused edit leaves the image as it was";
            r = runProcess(vardpack, {iso.string(), fits.string(), "--in-place"}, root->string());
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.out.find(name + "  " + withThousands(packed) + " of " + roomText + ", "), 0u) << r.out;
            EXPECT_NE(r.out.find("\nwritten: " + iso.string() + "\n"), std::string::npos) << r.out;
            EXPECT_EQ(readBytes(iso).size(), isoBefore.size());
            again = extractPictures(vard, iso);
            ASSERT_EQ(again.size(), 670u);
            EXPECT_TRUE(again[name] == edited);
            EXPECT_TRUE(again[lastName(1 - a)] == pictures->at(lastName(1 - a)));
            fs::remove_all(disc);
            fs::remove_all(out);
            fs::remove(iso);
        }
    }
}

// An edited sheet re-lays the sheets from it on; the bytes of SD.BIN after
// both the disc's last sheet and the new one's sector keep theirs, whether
// they are the filler of the last sector, bytes up to 102,400 that the
// extraction does not read, or bytes after those. The sheets grow (noise)
// or shrink (a flat band).
TEST_F(Room, SheetPackKeepsItsBytesAfterTheSheets) {
    Bytes tail;
    for (uint32_t i = 0; i < 40000; ++i) tail.push_back(static_cast<uint8_t>(0x5A ^ (i * 7) ^ (i >> 8)));
    const struct {
        const char* what;
        size_t tailBytes;  // appended to SD.BIN
        const char* sheet;
        bool noise;
    } cases[] = {
        {"SD.BIN as made, a sheet shrinks", 0, "SDDAT_04.BMP", false},
        {"a tail up to 122,000 bytes, a sheet shrinks", 40000, "SDDAT_04.BMP", false},
        {"a tail, the last sheet grows past the old end", 40000, "SDDAT_0C.BMP", true},
        {"a tail, the first sheet grows", 40000, "SDDAT_00.BMP", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes files[sourceFileCount] = {base[0], base[1], base[2]};
        files[2].insert(files[2].end(), tail.begin(), tail.begin() + static_cast<long>(c.tailBytes));
        const fs::path disc = freshFolder("room-sheets-disc");
        writeDisc(disc, files);
        const fs::path edits = freshFolder("room-sheets");
        const Bytes& original = pictures->at(c.sheet);
        const Bytes edited = c.noise ? withNoise(original, 3) : withBand(original, 100, 899);
        writeFile(edits / c.sheet, edited);
        const fs::path out = freshFolder("room-sheets-out");
        const ProcessResult r = runProcess(vardpack, {disc.string(), edits.string(), out.string()}, root->string());
        ASSERT_EQ(r.status, 0) << r.out << r.err;

        const Bytes before = files[2];
        const Bytes after = readBytes(out / "OLM" / sheetPackName);
        ASSERT_EQ(after.size(), before.size());
        const std::vector<int64_t> oldEnds = sheetEnds(before), newEnds = sheetEnds(after);
        ASSERT_EQ(newEnds.size(), static_cast<size_t>(sheetCount));
        auto digit = [](char d) { return d >= 'A' ? d - 'A' + 10 : d - '0'; };
        const int32_t edit = digit(c.sheet[6]) * 16 + digit(c.sheet[7]);
        const int64_t firstMoved = edit == 0 ? 0 : (oldEnds[static_cast<size_t>(edit - 1)] + imageSectorSize - 1) / imageSectorSize * imageSectorSize;
        const int64_t newSectorEnd = (newEnds.back() + imageSectorSize - 1) / imageSectorSize * imageSectorSize;
        const int64_t keptFrom = std::max<int64_t>(oldEnds.back(), std::min<int64_t>(newSectorEnd, static_cast<int64_t>(before.size())));
        if (c.noise) {
            EXPECT_GT(newEnds.back(), oldEnds.back()) << "the sheets grow";
        }
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + firstMoved, after.begin())) << "the sheets before the edit";
        EXPECT_TRUE(std::equal(before.begin() + keptFrom, before.end(), after.begin() + keptFrom))
            << "the bytes from " << keptFrom << " on";
        EXPECT_TRUE(std::all_of(after.begin() + newEnds.back(), after.begin() + keptFrom, [](uint8_t b) { return b == 0; }))
            << "the new filler";
        EXPECT_NE(r.out.find("SD.BIN  " + withThousands(newEnds.back()) + " of "), std::string::npos) << r.out;
        const Files again = extractPictures(vard, out);
        ASSERT_EQ(again.size(), 670u);
        EXPECT_TRUE(again.at(c.sheet) == edited);
        for (const char* other : {"SDDAT_00.BMP", "SDDAT_05.BMP", "SDDAT_0C.BMP", "FGTGR_59.BMP"})
            if (std::strcmp(other, c.sheet) != 0) {
                EXPECT_TRUE(again.at(other) == pictures->at(other)) << other;
            }
        fs::remove_all(disc);
        fs::remove_all(out);
    }
}

// The CPUs of a set, in order.
std::vector<size_t> cpusOf(const cpu_set_t& set) {
    std::vector<size_t> cpus;
    for (size_t c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

// Runs vardpack with `arguments` on the CPUs `cpus` only, tracing it, and
// gives back how many threads and processes it started (every clone, fork
// and vfork of every one of its threads), or -1 if it could not be traced;
// `status` its exit status.
int32_t tracedStarts(const std::vector<size_t>& cpus, const std::vector<std::string>& arguments, const fs::path& folder,
                     int& status) {
    std::vector<std::string> argv = {vardpack};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const pid_t child = startTracedChild(argv, folder, {}, cpus);
    if (child < 0) return -1;
    int wait = 0;
    ptrace(PTRACE_SETOPTIONS, child, nullptr,
           reinterpret_cast<void*>(PTRACE_O_TRACECLONE | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_EXITKILL));
    ptrace(PTRACE_CONT, child, nullptr, nullptr);
    int32_t starts = 0;
    status = -1;
    for (;;) {
        const pid_t pid = waitpid(-1, &wait, __WALL);
        if (pid < 0) break;  // no traced task left
        if (WIFEXITED(wait) || WIFSIGNALED(wait)) {
            if (pid == child) status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
            continue;
        }
        if (!WIFSTOPPED(wait)) continue;
        const int event = wait >> 16;
        int signal = 0;
        if (event == PTRACE_EVENT_CLONE || event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK)
            ++starts;
        else if (event == 0 && WSTOPSIG(wait) != SIGSTOP && WSTOPSIG(wait) != SIGTRAP)
            signal = WSTOPSIG(wait);  // a signal for the process: pass it on
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(signal)));
    }
    return starts;
}

// Packing four pictures on one allowed CPU starts no thread at all; on two,
// exactly one beside the main thread (fewer only where a cgroup quota of
// this very process allows less than two CPUs). The machine's own CPU count
// plays no part.
TEST_F(Room, PackerThreadsFollowTheCpusTheProcessMayUse) {
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    const std::vector<size_t> allowed = cpusOf(mine);
    ASSERT_FALSE(allowed.empty());
    const fs::path edits = freshFolder("room-threads");
    for (const char* name : {"EVEGR_00.BMP", "EVEGR_01.BMP", "FGTGR_00.BMP", "SDDAT_03.BMP"})
        writeFile(edits / name, withBand(pictures->at(name), 20, 59));
    for (size_t cpus : {size_t{1}, size_t{2}}) {
        if (cpus > allowed.size()) continue;
        SCOPED_TRACE(std::to_string(cpus) + " CPUs allowed");
        const std::vector<size_t> some(allowed.begin(), allowed.begin() + static_cast<long>(cpus));
        // What this process finds for the same mask: the mask's CPUs, or a
        // quota's fewer.
        cpu_set_t set;
        CPU_ZERO(&set);
        for (size_t c : some) CPU_SET(c, &set);
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
        const int32_t usable = usableCpuCount();
        ASSERT_EQ(sched_setaffinity(0, sizeof mine, &mine), 0);
        EXPECT_GE(usable, 1);
        EXPECT_LE(usable, static_cast<int32_t>(cpus));

        const fs::path out = *root / "threads-out";
        int status = -1;
        const int32_t starts =
            tracedStarts(some, {"--check", (*root / "base").string(), edits.string(), out.string()}, *root, status);
        ASSERT_GE(starts, 0) << "the process could not be traced";
        EXPECT_EQ(status, 0);
        EXPECT_EQ(starts, usable - 1);
        EXPECT_FALSE(fs::exists(out));
    }
}

// The cgroup files as the kernel writes them: quotas as CPUs (rounded up,
// none where there is no quota or the text is no number), the process's
// cgroups from /proc/self/cgroup, the mounts from /proc/self/mountinfo and
// the folders, own and parents, whose limits apply.
TEST(Cpus, CgroupQuotas) {
    const struct {
        const char* text;
        int32_t cpus;
    } cpuMax[] = {
        {"max 100000\n", 0}, {"100000 100000\n", 1}, {"150000 100000\n", 2}, {"50000 100000\n", 1},
        {"400000 100000", 4}, {"1000 1000000\n", 1}, {"", 0}, {"0 100000\n", 0}, {"200000\n", 0},
    };
    for (const auto& c : cpuMax) EXPECT_EQ(cpuMaxQuota(c.text), c.cpus) << '"' << c.text << '"';
    const struct {
        const char* quota;
        const char* period;
        int32_t cpus;
    } cfs[] = {
        {"-1\n", "100000\n", 0}, {"250000\n", "100000\n", 3}, {"100000\n", "100000\n", 1},
        {"25000\n", "50000\n", 1}, {"", "100000\n", 0}, {"100000\n", "", 0}, {"100000\n", "0\n", 0},
    };
    for (const auto& c : cfs) EXPECT_EQ(cfsQuota(c.quota, c.period), c.cpus) << c.quota << " / " << c.period;
}

TEST(Cpus, CgroupPlaces) {
    // A cgroup v1 host: every controller its own hierarchy, and cgroup2
    // mounted beside them with no controller.
    const char* v1Cgroup =
        "9:name=systemd:/\n8:pids:/\n4:memory:/jobs/a1\n3:cpuset:/\n2:cpuacct:/\n1:cpu:/jobs/a1\n0::/\n";
    const char* v1Mounts =
        "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
        "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
        "34 32 0:31 / /sys/fs/cgroup/cpuacct rw,relatime - cgroup cgroup rw,cpuacct\n"
        "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime shared:9 - cgroup2 cgroup2 rw\n";
    ProcessCgroups groups = parseProcessCgroups(v1Cgroup);
    EXPECT_EQ(groups.cpu, "/jobs/a1");
    EXPECT_EQ(groups.unified, "/");
    CgroupMounts mounts = parseCgroupMounts(v1Mounts);
    EXPECT_EQ(mounts.cpu.point, "/sys/fs/cgroup/cpu");
    EXPECT_EQ(mounts.cpu.root, "/");
    EXPECT_EQ(mounts.unified.point, "/sys/fs/cgroup/unified");
    EXPECT_EQ(cgroupFolders(mounts.cpu, groups.cpu),
              (std::vector<std::string>{"/sys/fs/cgroup/cpu/jobs/a1", "/sys/fs/cgroup/cpu/jobs", "/sys/fs/cgroup/cpu"}));

    // cpu and cpuacct in one hierarchy, seen from a container whose own
    // cgroup is the mount's root.
    groups = parseProcessCgroups("5:cpu,cpuacct:/docker/f00d/inner\n");
    mounts = parseCgroupMounts("60 50 0:40 /docker/f00d /sys/fs/cgroup/cpu,cpuacct ro,nosuid - cgroup cgroup rw,cpu,cpuacct\n");
    EXPECT_EQ(groups.cpu, "/docker/f00d/inner");
    EXPECT_EQ(mounts.cpu.root, "/docker/f00d");
    EXPECT_EQ(cgroupFolders(mounts.cpu, groups.cpu),
              (std::vector<std::string>{"/sys/fs/cgroup/cpu,cpuacct/inner", "/sys/fs/cgroup/cpu,cpuacct"}));
    // A path outside the mount's root, and a root that is only a prefix of
    // the path's first name, name no folder.
    EXPECT_TRUE(cgroupFolders(mounts.cpu, "/other").empty());
    EXPECT_TRUE(cgroupFolders(mounts.cpu, "/docker/f00dd").empty());
    // cpuacct alone does not hold the cpu controller.
    EXPECT_EQ(parseProcessCgroups("2:cpuacct:/x\n").cpu, "");

    // A cgroup v2 host: one line, one mount; a path with a blank, escaped.
    groups = parseProcessCgroups("0::/user.slice/my job.scope\n");
    mounts = parseCgroupMounts("25 30 0:23 / /sys/fs/cgroup rw,nosuid,nodev - cgroup2 cgroup2 rw,nsdelegate\n"
                               "26 30 0:24 / /mnt/my\\040disc rw - ext4 /dev/sdb1 rw\n");
    EXPECT_EQ(groups.unified, "/user.slice/my job.scope");
    EXPECT_EQ(groups.cpu, "");
    EXPECT_EQ(mounts.unified.point, "/sys/fs/cgroup");
    EXPECT_EQ(mounts.cpu.point, "");
    EXPECT_EQ(cgroupFolders(mounts.unified, groups.unified),
              (std::vector<std::string>{"/sys/fs/cgroup/user.slice/my job.scope", "/sys/fs/cgroup/user.slice", "/sys/fs/cgroup"}));
    EXPECT_EQ(parseCgroupMounts("70 1 0:50 / /a\\040b rw - cgroup2 none rw\n").unified.point, "/a b");
    // A container's own namespace: its cgroup is "/".
    EXPECT_EQ(cgroupFolders(mounts.unified, "/"), (std::vector<std::string>{"/sys/fs/cgroup"}));
}

// A packer thread whose memory cannot be had ends the rebuild with the
// error, not the process; with the memory the same rebuild succeeds.
TEST(PackerMemory, APackerThreadOutOfMemoryIsAnError) {
    if (usableCpuCount() < 2) GTEST_SKIP() << "needs two CPUs for a packer thread beside the main one";
    const fs::path disc = freshFolder("room-memory");
    writeFixtureDisc(disc);
    for (bool failing : {true, false}) {
        SCOPED_TRACE(failing ? "the packer threads' memory fails" : "with memory");
        PackWorkspace* pw = new PackWorkspace{};
        ASSERT_TRUE(takePackWorkspace(*pw));
        pw->disc.place = disc;
        ASSERT_TRUE(loadDisc(*pw)) << (pw->errors.empty() ? "" : pw->errors[0]);
        // Entries 0, 1, 2 and 600 edited: one pixel byte of each changed.
        const EditPicture edit = [](PackWorkspace&, int32_t n, const Picture& own, EditedPicture& edited, void*) {
            if (n != 0 && n != 1 && n != 2 && n != 600) return false;
            std::memcpy(edited.palette, own.palette, static_cast<size_t>(2 * own.colourCount));
            std::memcpy(edited.pixels, own.rows, static_cast<size_t>(pictureRowBytes(own) * own.height));
            edited.pixels[100] ^= 1;
            return true;
        };
        if (failing) failOtherThreadsAllocations();
        const bool read = extractDisc(*pw, edit, nullptr, 0);
        const bool built = read && rebuildArchives(*pw);
        serveAllAllocations();
        if (failing) {
            EXPECT_FALSE(read);
            EXPECT_FALSE(built);
            EXPECT_EQ(pw->errors, std::vector<std::string>{"not enough memory"});
        } else {
            EXPECT_TRUE(read);
            EXPECT_TRUE(built);
            EXPECT_TRUE(pw->errors.empty());
        }
        giveBackPackWorkspace(*pw);
        delete pw;
    }
    fs::remove_all(disc);
}

}  // namespace
