// vardpack on inputs that are not what their names say: archives that are
// devices, pipes or far larger than an archive can be, an image whose
// directory gives a file more bytes than the image holds, a block device
// read as an image, pictures that are not files, and runs that run out of
// memory. Every run is the real binary, ended if it hangs and, where a
// fault would take memory without end, held to a bound of address space,
// so that a fault fails its test instead of hanging the suite or the
// machine.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/thousands.h"
#include "driver/disc_layout.h"
#include "image/disc_image.h"
#include "tests/support/binaries.h"
#include "tests/support/folders.h"
#include "tests/support/pictures.h"
#include "tests/support/run_process.h"
#include "tests/support/sample_disc_copy.h"
#include "tests/support/test_image.h"

namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, Bytes>;


// A run over the sample disc takes a second or two, ten under the
// sanitizers; one still going after this has hung.
constexpr unsigned hangSeconds = 120;

// Far more than any run here needs (a run over the sample disc takes about
// 220 MiB), far less than /dev/zero read whole or a 4 GiB reservation.
constexpr unsigned long long memoryBound = 1ull << 30;
constexpr unsigned long long mebibyte = 1ull << 20;

// The sanitizers' shadow memory does not live within a bound of address
// space: the cases that need one are left out of those builds.
#ifdef VARD_SANITIZED
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// The bounds of the archives, as the messages give them: four times the
// bytes of each tiled archive's sector table (13,174 and 1,077 sectors),
// and 16 MiB for SD.BIN.
constexpr int64_t evegraphTable = 13174 * 2048;
constexpr int64_t fgtgraphTable = 1077 * 2048;
constexpr int64_t evegraphBound = 4 * evegraphTable;
constexpr int64_t fgtgraphBound = 4 * fgtgraphTable;
constexpr int64_t sheetPackBound = 16 * 1024 * 1024;

void makeFifo(const fs::path& path) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
}

// The bytes of a file from `offset` on.
Bytes tail(const fs::path& file, int64_t offset) {
    const Bytes bytes = readBytes(file);
    return Bytes(bytes.begin() + std::min<int64_t>(offset, static_cast<int64_t>(bytes.size())), bytes.end());
}

// A file grown to `size` bytes without writing the gap (a sparse file, as
// truncate makes it), with `marks` written at its last bytes so that what
// follows the first part is not all zeros.
void growTo(const fs::path& file, int64_t size, const Bytes& marks = {}) {
    fs::resize_file(file, static_cast<uintmax_t>(size));
    if (marks.empty()) return;
    std::FILE* out = std::fopen(file.c_str(), "r+b");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(fseeko(out, static_cast<off_t>(size) - static_cast<off_t>(marks.size()), SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(marks.data(), 1, marks.size(), out), marks.size());
    std::fclose(out);
}

// Where the directory record of `path` ("OLM/SD.BIN") lies in the ISO
// image `iso`: the record whose identifier is the name with ";1" and whose
// extent is the one the reader finds.
size_t recordOf(const fs::path& image, const Bytes& iso, const char* path) {
    Opened opened(image);
    ImageFile file{};
    EXPECT_TRUE(opened.file != nullptr && findImageFile(opened.image, path, file)) << path;
    const std::string name = std::string(std::strrchr(path, '/') + 1) + ";1";
    for (size_t at = 33; at + name.size() <= iso.size(); ++at) {
        const size_t record = at - 33;
        if (iso[record + 32] == name.size() && std::memcmp(iso.data() + at, name.data(), name.size()) == 0 &&
            littleEndian(iso, record + 2, 4) == static_cast<uint32_t>(file.firstSector))
            return record;
    }
    ADD_FAILURE() << "no record of " << path;
    return 0;
}

class VardpackInput : public ::testing::Test {
protected:
    // The sample disc, vard's pictures of it, and two of them edited: the
    // first and the last entry of FGTGRAPH.BIN.
    static void SetUpTestSuite() {
        root = new fs::path(freshFolder("vardpack-input"));
        const ProcessResult made = copySampleDisc(*root / "disc");
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        const fs::path pictures = freshFolder("vardpack-input-pictures");
        const ProcessResult run = runProcess(vard, {"q"}, pictures.string(), {{"VARD_DRIVE_Q", (*root / "disc").string()}});
        ASSERT_EQ(run.status, 0) << run.out;
        original = new Files(readFolder(pictures));
        ASSERT_EQ(original->size(), 670u);
        fs::remove_all(pictures);
        fs::create_directories(*root / "edits");
        fs::create_directories(*root / "none");
        for (const char* name : {"FGTGR_00.BMP", "FGTGR_59.BMP"}) writeFile(*root / "edits" / name, withBand(original->at(name), 20, 59));
    }
    static void TearDownTestSuite() {
        fs::remove_all(*root);
        delete root;
        delete original;
        root = nullptr;
        original = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(original != nullptr && original->size() == 670u) << "the sample disc failed"; }

    static fs::path disc() { return *root / "disc"; }
    static fs::path discFile(const fs::path& folder, int32_t f) { return folder / "OLM" / sourceFileName(f); }

    // A copy of the sample disc in a new folder, its files linked to the
    // disc's: a case removes a file before it puts its own in its place.
    static fs::path discCopy(const std::string& name) {
        const fs::path folder = freshFolder(name);
        fs::create_directories(folder / "OLM");
        for (int32_t f = 0; f < sourceFileCount; ++f) fs::create_hard_link(discFile(disc(), f), discFile(folder, f));
        return folder;
    }

    // A disc file replaced by a copy of the disc's own that it may change.
    static fs::path ownCopy(const fs::path& folder, int32_t f) {
        fs::remove(discFile(folder, f));
        fs::copy_file(discFile(disc(), f), discFile(folder, f));
        return discFile(folder, f);
    }

    static ProcessResult pack(const std::vector<std::string>& arguments, unsigned long long memory = 0) {
        return runProcess(vardpack, arguments, root->string(), {}, {}, {memory, hangSeconds});
    }

    // vard's pictures of the disc in `folder` (an image too).
    static Files extract(const fs::path& folder) { return extractPictures(vard, folder); }

    // A run that must fail before it writes anything: status 1, the lines
    // `err` on standard error and nothing else, and no OUTPUT.
    static void expectRefused(const ProcessResult& r, const fs::path& out, const std::string& err) {
        EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal << "\n" << r.err;
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(out));
    }

    // The ISO image of the sample disc, made once.
    static const Bytes& iso() {
        if (isoBytes == nullptr) {
            runTool("xorriso", {"-as", "mkisofs", "-quiet", "-V", "VARD_SAMPLE", "-iso-level", "1", "--norock", "-o",
                                "disc.iso", "disc"}, *root);
            if (::testing::Test::HasFatalFailure()) return *(isoBytes = new Bytes());
            isoBytes = new Bytes(readBytes(*root / "disc.iso"));
        }
        return *isoBytes;
    }

    static fs::path* root;
    static Files* original;
    static Bytes* isoBytes;
};

fs::path* VardpackInput::root = nullptr;
Files* VardpackInput::original = nullptr;
Bytes* VardpackInput::isoBytes = nullptr;

// An archive is read whole, so it must be a regular file of a bounded
// size; anything else is refused with the figures before it is read (a
// pipe before it is even opened), and every archive that fails is named.
TEST_F(VardpackInput, ArchivesThatAreNotFilesOrTooLargeAreRefusedWithTheFigures) {
    using Make = std::function<void(const fs::path& folder)>;
    auto linkToZero = [](int32_t f) {
        return [f](const fs::path& folder) {
            fs::remove(discFile(folder, f));
            fs::create_symlink("/dev/zero", discFile(folder, f));
        };
    };
    auto grown = [](int32_t f, int64_t size) {
        return [f, size](const fs::path& folder) { growTo(ownCopy(folder, f), size); };
    };
    const Make pipe = [](const fs::path& folder) {
        fs::remove(discFile(folder, 1));
        makeFifo(discFile(folder, 1));
    };
    const Make sheetFolder = [](const fs::path& folder) {
        fs::remove(discFile(folder, 2));
        fs::create_directory(discFile(folder, 2));
    };
    const std::string notEvegraph = ": not a regular file; EVEGRAPH.BIN is read whole and may be at most 107,921,408 bytes\n";
    const std::string notFgtgraph = ": not a regular file; FGTGRAPH.BIN is read whole and may be at most 8,822,784 bytes\n";
    const std::string notSheets = ": not a regular file; SD.BIN is read whole and may be at most 16,777,216 bytes\n";
    const struct {
        const char* what;
        std::vector<Make> make;
        std::vector<std::pair<int32_t, std::string>> errors;  // the file named, and the rest of its line
        bool needsBound;  // a fault would read without end
    } cases[] = {
        {"SD.BIN a link to /dev/zero", {linkToZero(2)}, {{2, notSheets}}, true},
        {"EVEGRAPH.BIN a link to /dev/zero", {linkToZero(0)}, {{0, notEvegraph}}, true},
        {"FGTGRAPH.BIN a pipe that nothing writes", {pipe}, {{1, notFgtgraph}}, false},
        {"SD.BIN a folder", {sheetFolder}, {{2, notSheets}}, false},
        {"EVEGRAPH.BIN a byte longer than four times its table", {grown(0, evegraphBound + 1)},
         {{0, ": is 107,921,409 bytes, more than the 107,921,408 that EVEGRAPH.BIN may be (four times the 26,980,352 "
              "bytes of its sector table)\n"}},
         false},
        {"FGTGRAPH.BIN of 2 GiB", {grown(1, 2 * 1024 * 1024 * 1024LL)},
         {{1, ": is 2,147,483,648 bytes, more than the 8,822,784 that FGTGRAPH.BIN may be (four times the 2,205,696 "
              "bytes of its sector table)\n"}},
         true},
        {"SD.BIN a byte longer than 16 MiB", {grown(2, sheetPackBound + 1)},
         {{2, ": is 16,777,217 bytes, more than the 16,777,216 that SD.BIN may be\n"}}, false},
        {"all three at once", {linkToZero(0), pipe, grown(2, sheetPackBound + 1)},
         {{0, notEvegraph}, {1, notFgtgraph}, {2, ": is 16,777,217 bytes, more than the 16,777,216 that SD.BIN may be\n"}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (sanitized && c.needsBound) continue;
        const fs::path folder = discCopy("archive-case");
        for (const Make& make : c.make) make(folder);
        if (HasFatalFailure()) return;
        std::string err;
        for (const auto& [f, rest] : c.errors) err += "vardpack: " + discFile(folder, f).string() + rest;
        const fs::path out = *root / "archive-case-out";
        expectRefused(pack({folder.string(), (*root / "edits").string(), out.string()}, sanitized ? 0 : memoryBound), out, err);
        fs::remove_all(folder);
        fs::remove_all(out);
    }
}

// An archive exactly at its bound is read and written whole: what follows
// a tiled archive's table keeps its bytes, the last entry edited included,
// and SD.BIN stays as it was.
TEST_F(VardpackInput, AnArchiveAtItsBoundIsReadAndWhatFollowsItsTableKept) {
    const fs::path folder = discCopy("archive-at-bound");
    Bytes marks(5000);
    for (size_t i = 0; i < marks.size(); ++i) marks[i] = static_cast<uint8_t>(i * 7 + 1);
    growTo(ownCopy(folder, 1), fgtgraphBound, marks);
    growTo(ownCopy(folder, 2), sheetPackBound, marks);
    ASSERT_FALSE(HasFatalFailure());
    // The first bytes after the table are not zeros either.
    {
        std::FILE* out = std::fopen(discFile(folder, 1).c_str(), "r+b");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(fseeko(out, fgtgraphTable, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(marks.data(), 1, marks.size(), out), marks.size());
        std::fclose(out);
    }
    const fs::path out = *root / "archive-at-bound-out";
    const ProcessResult r = pack({folder.string(), (*root / "edits").string(), out.string()}, sanitized ? 0 : memoryBound);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("\n2 pictures changed, 668 kept\n"), std::string::npos) << r.out;
    EXPECT_EQ(fs::file_size(discFile(out, 1)), static_cast<uintmax_t>(fgtgraphBound));
    EXPECT_TRUE(tail(discFile(out, 1), fgtgraphTable) == tail(discFile(folder, 1), fgtgraphTable));
    EXPECT_TRUE(readBytes(discFile(out, 2)) == readBytes(discFile(folder, 2)));
    EXPECT_TRUE(readBytes(discFile(out, 0)) == readBytes(discFile(disc(), 0)));
    Files expected = *original;
    for (const char* name : {"FGTGR_00.BMP", "FGTGR_59.BMP"}) expected[name] = readBytes(*root / "edits" / name);
    EXPECT_TRUE(extract(out) == expected);
    fs::remove_all(folder);
    fs::remove_all(out);
}

// The size that an image's directory gives a file is not taken on trust:
// more than the file's bound is refused before anything is reserved for
// it, and more than the image holds from the file's first sector on is
// refused with both figures.
TEST_F(VardpackInput, AnImageWhoseDirectoryGivesMoreThanItHoldsIsRefused) {
    const Bytes& image = iso();
    ASSERT_FALSE(image.empty());
    const fs::path plain = *root / "disc.iso";
    const size_t sheetRecord = recordOf(plain, image, "OLM/SD.BIN");
    const size_t eveRecord = recordOf(plain, image, "OLM/EVEGRAPH.BIN");
    ASSERT_FALSE(HasFailure());
    const int64_t eveHeld = static_cast<int64_t>(image.size()) - int64_t{2048} * littleEndian(image, eveRecord + 2, 4);
    const struct {
        const char* what;
        size_t record;
        uint32_t size;
        std::string error;
        bool needsBound;  // a fault would reserve the size
    } cases[] = {
        {"SD.BIN given 4 GiB", sheetRecord, 0xFFFFFFFFu,
         "/OLM/SD.BIN: is 4,294,967,295 bytes by the image's directory, more than the 16,777,216 that SD.BIN may be\n",
         true},
        {"EVEGRAPH.BIN given a byte more than the image holds of it", eveRecord, static_cast<uint32_t>(eveHeld + 1),
         "/OLM/EVEGRAPH.BIN: is " + withThousands(eveHeld + 1) + " bytes by the image's directory, but the image holds only " +
             withThousands(eveHeld) + " of them\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (sanitized && c.needsBound) continue;
        Bytes damaged = image;
        put32Both(damaged, c.record + 10, c.size);
        const fs::path damagedImage = writeFile(*root / "damaged.iso", damaged);
        const fs::path out = *root / "damaged-out";
        expectRefused(pack({damagedImage.string(), (*root / "edits").string(), out.string()}, sanitized ? 0 : memoryBound), out,
                      "vardpack: " + damagedImage.string() + c.error);
        fs::remove_all(out);
    }
}

// The reader's measure of what an image holds of a file whose record
// claims more: exactly what reading it through delivers, in every framing,
// with the image cut at a sector's start, inside its data, and inside its
// EDC and parity.
TEST(ImageFileHeld, IsWhatReadingTheFileThroughDelivers) {
    const fs::path folder = freshFolder("image-held");
    TestDisc disc = makeDisc();
    constexpr uint32_t claimed = 1000000;
    put32Both(disc.iso, disc.fileRecords[0] + 10, claimed);
    put32Both(disc.iso, disc.fileRecords[2] + 10, claimed);
    const int64_t lastSector = disc.fileSectors[2];  // the image's last, SD.BIN's only one
    const int64_t eveSectors = lastSector - disc.fileSectors[0];
    for (const TestFraming& f : framings) {
        SCOPED_TRACE(f.name);
        const Bytes whole = frame(disc.iso, f);
        const int64_t lastStart = lastSector * f.sectorBytes + f.dataOffset;
        const struct {
            const char* what;
            int64_t end;   // of the cut image
            int64_t last;  // bytes of the last sector's user data it holds
        } cuts[] = {
            {"whole", static_cast<int64_t>(whole.size()), 2048},
            {"a byte into the last sector's data", lastStart + 1, 1},
            {"inside the last sector's data", lastStart + 700, 700},
            {"after the last sector's data", lastStart + 2048 + (f.sectorBytes > 2048 ? 10 : 0), 2048},
        };
        for (const auto& cut : cuts) {
            SCOPED_TRACE(cut.what);
            const fs::path path = writeFile(folder / "disc.img", Bytes(whole.begin(), whole.begin() + cut.end));
            Opened opened(path);
            ASSERT_NE(opened.file, nullptr);
            for (const auto& [file, held] : {std::pair<const char*, int64_t>{"OLM/SD.BIN", cut.last},
                                             {"OLM/EVEGRAPH.BIN", eveSectors * 2048 + cut.last}}) {
                SCOPED_TRACE(file);
                ImageFile found{};
                ASSERT_TRUE(findImageFile(opened.image, file, found));
                EXPECT_EQ(found.size, static_cast<int64_t>(claimed));
                EXPECT_EQ(imageFileHeld(opened.image, found), held);
                Bytes all(claimed);
                EXPECT_EQ(readImageFile(opened.image, found, all.data(), static_cast<int32_t>(claimed)), held);
            }
            // A record that claims less than the image holds is taken at its word.
            ImageFile fgtgraph{};
            ASSERT_TRUE(findImageFile(opened.image, "OLM/FGTGRAPH.BIN", fgtgraph));
            EXPECT_EQ(imageFileHeld(opened.image, fgtgraph), fileSizes[1]);
        }
    }
}

// A block device, as a CD drive is, read as the image it holds: its size
// is found by seeking to its end. The loop device is read-only.
TEST_F(VardpackInput, ABlockDeviceIsReadAsAnImage) {
    const std::optional<std::string> losetup = onPath("losetup");
    if (!losetup) GTEST_SKIP() << "no losetup here";
    ASSERT_FALSE(iso().empty());
    const ProcessResult attached = runProcess(*losetup, {"--read-only", "--find", "--show", (*root / "disc.iso").string()}, *root);
    if (attached.status != 0 || attached.out.empty()) GTEST_SKIP() << "no loop device can be made here: " << attached.err;
    const std::string device = attached.out.substr(0, attached.out.find('\n'));
    struct Detach {
        std::string losetup, device;
        ~Detach() { runProcess(losetup, {"--detach", device}, "/"); }
    } detach{*losetup, device};
    ASSERT_TRUE(fs::is_block_file(device)) << device;

    const fs::path fromDevice = *root / "device-out";
    const ProcessResult r = pack({device, (*root / "edits").string(), fromDevice.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\n2 pictures changed, 668 kept\n"), std::string::npos) << r.out;
    const fs::path fromFile = *root / "iso-out";
    ASSERT_EQ(pack({(*root / "disc.iso").string(), (*root / "edits").string(), fromFile.string()}).status, 0);
    for (int32_t f = 0; f < sourceFileCount; ++f)
        EXPECT_TRUE(readBytes(discFile(fromDevice, f)) == readBytes(discFile(fromFile, f))) << sourceFileName(f);
    fs::remove_all(fromDevice);
    fs::remove_all(fromFile);

    // A patched copy of the device is the ISO's patched copy; the device
    // itself is never written.
    const fs::path copyOfDevice = *root / "device-copy.iso", copyOfFile = *root / "file-copy.iso";
    const ProcessResult copied = pack({device, (*root / "edits").string(), "--image", copyOfDevice.string()});
    ASSERT_EQ(copied.status, 0) << copied.out << copied.err;
    ASSERT_EQ(pack({(*root / "disc.iso").string(), (*root / "edits").string(), "--image", copyOfFile.string()}).status, 0);
    EXPECT_TRUE(readBytes(copyOfDevice) == readBytes(copyOfFile));
    EXPECT_FALSE(readBytes(copyOfDevice) == readBytes(*root / "disc.iso"));
    const ProcessResult inPlace = pack({device, (*root / "edits").string(), "--in-place"});
    EXPECT_EQ(inPlace.status, 1) << inPlace.err;
    EXPECT_EQ(inPlace.err, "vardpack: " + device + ": is not a regular file; --in-place replaces only an image file\n");
    fs::remove(copyOfDevice);
    fs::remove(copyOfFile);
}

// Anything in PICTURES named like a picture, in any case, that is not a
// file is an error, each named, rather than a picture left as it was;
// none of them is opened (a pipe would block), none read (a device has no
// end), and nothing is written. A link to a picture file is a file.
TEST_F(VardpackInput, PicturesThatAreNotFilesAreRefused) {
    using Make = std::function<void(const fs::path& folder)>;
    const struct {
        const char* what;
        const char* name;
        Make make;
    } kinds[] = {
        {"a folder", "EVEGR_00.BMP", [](const fs::path& p) { fs::create_directory(p / "EVEGR_00.BMP"); }},
        {"a pipe that nothing writes", "evegr_01.bmp", [](const fs::path& p) { makeFifo(p / "evegr_01.bmp"); }},
        {"a link that leads nowhere", "FGTGR_00.BMP", [](const fs::path& p) { fs::create_symlink("missing.bmp", p / "FGTGR_00.BMP"); }},
        {"a link loop", "Sddat_03.Bmp",
         [](const fs::path& p) {
             fs::create_symlink("loop.bmp", p / "Sddat_03.Bmp");
             fs::create_symlink("Sddat_03.Bmp", p / "loop.bmp");
         }},
        {"a link to /dev/zero", "EVEGR_Z6.BMP", [](const fs::path& p) { fs::create_symlink("/dev/zero", p / "EVEGR_Z6.BMP"); }},
    };
    const fs::path out = *root / "not-files-out";
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.what);
        const fs::path folder = freshFolder("not-files");
        kind.make(folder);
        if (HasFatalFailure()) return;
        expectRefused(pack({disc().string(), folder.string(), out.string()}), out,
                      "vardpack: " + std::string(kind.name) + ": not a file\n");
        fs::remove_all(out);
    }
    // All of them beside a link to an edited picture: every one named, in
    // the order of their names.
    const fs::path folder = freshFolder("not-files");
    for (const auto& kind : kinds) kind.make(folder);
    fs::create_symlink(*root / "edits" / "FGTGR_59.BMP", folder / "FGTGR_59.BMP");
    ASSERT_FALSE(HasFatalFailure());
    expectRefused(pack({disc().string(), folder.string(), out.string()}), out,
                  "vardpack: EVEGR_00.BMP: not a file\nvardpack: EVEGR_Z6.BMP: not a file\n"
                  "vardpack: FGTGR_00.BMP: not a file\nvardpack: Sddat_03.Bmp: not a file\n"
                  "vardpack: evegr_01.bmp: not a file\n");
    // A folder that may be listed but not entered, for a user without
    // privileges: its pictures are out of reach, which is not the same as
    // not being files.
    const std::optional<std::string> setpriv = onPath("setpriv");
    auto othersMayEnter = [](fs::path path) {
        for (; !path.empty() && path != path.root_path(); path = path.parent_path())
            if ((fs::status(path).permissions() & fs::perms::others_exec) == fs::perms::none) return false;
        return true;
    };
    if (setpriv && geteuid() == 0 && othersMayEnter(disc() / "OLM")) {
        const fs::path closed = freshFolder("closed-pictures");
        fs::copy_file(*root / "edits" / "FGTGR_00.BMP", closed / "FGTGR_00.BMP");
        fs::permissions(closed, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        const ProcessResult r = runProcess(*setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", vardpack, "--check",
                                                      disc().string(), closed.string(), "x"},
                                           root->string(), {}, {}, {0, hangSeconds});
        fs::permissions(closed, fs::perms::owner_all);
        expectRefused(r, *root / "x", "vardpack: FGTGR_00.BMP: cannot be opened\n");
    }
    // The link alone is read as the picture it leads to.
    const fs::path linked = freshFolder("linked-picture");
    fs::create_symlink(*root / "edits" / "FGTGR_59.BMP", linked / "fgtgr_59.bmp");
    const ProcessResult r = pack({disc().string(), linked.string(), out.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("fgtgr_59.bmp  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n1 picture changed, 669 kept\n"), std::string::npos) << r.out;
    fs::remove_all(out);
}

// Memory that cannot be had ends the run with one line and status 1 and
// nothing written, wherever it runs out. The disc's EVEGRAPH.BIN is at its
// bound (108 MB), so that each limit falls tens of megabytes inside one
// step of the run: the working storage (three sets of 670 pictures, 146
// MB), the reading of the archives, the building of the new ones.
TEST_F(VardpackInput, RunningOutOfMemoryEndsTheRunWithOneLine) {
    if (sanitized) GTEST_SKIP() << "a bound of address space breaks the sanitizers' shadow memory";
    const fs::path folder = discCopy("large-disc");
    growTo(ownCopy(folder, 0), evegraphBound);
    const fs::path edits = freshFolder("one-edit");
    fs::copy_file(*root / "edits" / "FGTGR_00.BMP", edits / "FGTGR_00.BMP");
    const fs::path out = *root / "memory-out";
    // The run holds the disc's files once (EVEGRAPH.BIN here is 103 MiB)
    // and little beside them: reading the archive takes the most, and the
    // extraction and the packing after it a few MiB.
    const struct {
        const char* what;
        unsigned long long mebibytes;
    } limits[] = {
        {"reading EVEGRAPH.BIN", 64},
        {"reading EVEGRAPH.BIN, most of it had", 100},
        {"building the new archives, the disc read", 116},
    };
    for (const auto& limit : limits) {
        SCOPED_TRACE(limit.what);
        expectRefused(pack({folder.string(), edits.string(), out.string()}, limit.mebibytes * mebibyte), out,
                      "vardpack: not enough memory\n");
        fs::remove_all(out);
    }
    // With room enough the same run is done.
    const ProcessResult r = pack({folder.string(), edits.string(), out.string()}, 600 * mebibyte);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n1 picture changed, 669 kept\n"), std::string::npos) << r.out;
    fs::remove_all(folder);
    fs::remove_all(out);
}

}  // namespace
