// The real vard binary on disc images of the sample disc, made here at test
// time: ISO 9660 images by xorriso (level 1, Rock Ridge, Joliet) and raw
// images wrapped by raw_image.py, with and without a CUE sheet. Every run
// must leave the same files, print the same bytes and end with the same
// status as the run on the disc's folder. The reader is also held against
// bsdtar extracting the same files, and damaged images against what a run
// must do with them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "driver/disc_layout.h"
#include "driver/sector_tables.h"
#include "image/disc_image.h"
#include "image/iso9660.h"
#include "tests/support/folders.h"
#include "tests/support/pictures.h"
#include "tests/support/run_process.h"
#include "tests/support/sample_disc_copy.h"
#include "tests/support/traced_child.h"

#ifndef VARD_BINARY
#error "VARD_BINARY must name the vard program"
#endif
#ifndef MKDISC_BINARY
#error "MKDISC_BINARY must name the mkdisc program"
#endif
#ifndef VARDPACK_BINARY
#error "VARDPACK_BINARY must name the vardpack program"
#endif
#ifndef RAW_IMAGE_SCRIPT
#error "RAW_IMAGE_SCRIPT must name raw_image.py"
#endif

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;


void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The three files as the reader delivers them from inside `image`, each read
// through in pieces of 13 sectors; an empty optional for one that does not open.
std::vector<std::optional<Bytes>> readerFiles(const fs::path& image) {
    std::vector<std::optional<Bytes>> files(3);
    DiscImage disc{};
    if (!openDiscImage(image.string(), disc)) return files;
    for (int k = 0; k < 3; ++k) {
        ImageFile source{};
        if (!findImageFile(disc, (std::string("OLM/") + sourceFileName(k)).c_str(), source)) continue;
        Bytes all, piece(13 * 2048);
        for (int32_t got; (got = readImageFile(disc, source, piece.data(), 13 * 2048)) > 0;)
            all.insert(all.end(), piece.begin(), piece.begin() + got);
        files[static_cast<size_t>(k)] = all;
    }
    closeDiscImage(disc);
    return files;
}

#if defined(__x86_64__)
// The text at `address` in the memory of the stopped tracee `pid`, up to its
// terminating zero (at most 4 KiB).
std::string traceeText(pid_t pid, unsigned long long address) {
    std::string text;
    for (size_t done = 0; done < 4096; done += sizeof(long)) {
        errno = 0;
        const long word = ptrace(PTRACE_PEEKDATA, pid, reinterpret_cast<void*>(address + done), nullptr);
        if (errno != 0) break;
        const char* bytes = reinterpret_cast<const char*>(&word);
        for (size_t i = 0; i < sizeof word; ++i) {
            if (bytes[i] == '\0') return text;
            text += bytes[i];
        }
    }
    return text;
}
#endif

// Runs `program` with `arguments` in `folder`, with `variable` set to
// `value`, its output thrown away, tracing the system calls of its main
// thread: how many times it opens each of `watched` (an open or openat of
// exactly that path), or nothing where it cannot be traced; `status` its
// exit status.
std::optional<std::vector<int32_t>> countOpens(const std::string& program, const std::vector<std::string>& arguments,
                                               const fs::path& folder, const std::string& variable,
                                               const std::string& value, const std::vector<fs::path>& watched,
                                               int& status) {
#if defined(__x86_64__)
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const pid_t child = startTracedChild(argv, folder, {{variable, value}});
    if (child < 0) return std::nullopt;
    int wait = 0;
    ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    std::vector<int32_t> opens(watched.size(), 0);
    status = -1;
    for (int signal = 0;;) {
        ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(signal)));
        signal = 0;
        if (waitpid(child, &wait, 0) != child) return std::nullopt;
        if (WIFEXITED(wait) || WIFSIGNALED(wait)) {
            status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
            break;
        }
        if (!WIFSTOPPED(wait)) continue;
        if (WSTOPSIG(wait) != (SIGTRAP | 0x80)) {
            // A signal for the process (not the stop of the exec): pass it on.
            if (WSTOPSIG(wait) != SIGTRAP) signal = WSTOPSIG(wait);
            continue;
        }
        user_regs_struct regs{};
        ptrace(PTRACE_GETREGS, child, nullptr, &regs);
        // Entering a call, rax holds -ENOSYS; leaving it, the result.
        if (static_cast<long long>(regs.rax) != -ENOSYS) continue;
        unsigned long long path = 0;
        if (regs.orig_rax == SYS_openat) path = regs.rsi;
        if (regs.orig_rax == SYS_open) path = regs.rdi;
        if (path == 0) continue;
        const std::string opened = traceeText(child, path);
        for (size_t k = 0; k < watched.size(); ++k)
            if (opened == watched[k].string()) ++opens[k];
    }
    return opens;
#else
    (void)program, (void)arguments, (void)folder, (void)variable, (void)value, (void)watched, (void)status;
    return std::nullopt;
#endif
}

class DiscImages : public ::testing::Test {
protected:
    // The sample disc, and one run of vard on its folder as the yardstick.
    static void SetUpTestSuite() {
        root = new fs::path(freshFolder("disc-images"));
        disc = new fs::path(*root / "disc");
        folderRun = new fs::path(*root / "folder-run");
        const ProcessResult made = copySampleDisc(*disc);
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        fs::create_directories(*folderRun);
        reference = new ProcessResult(runProcess(VARD_BINARY, {"q"}, folderRun->string(), {{"VARD_DRIVE_Q", disc->string()}}));
        ASSERT_EQ(reference->status, 0) << reference->out;
        ASSERT_EQ(listFiles(*folderRun).size(), 670u * 13);  // "EVEGR_00.BMP\n" and so on
    }
    static void TearDownTestSuite() {
        fs::remove_all(*root);
        delete root;
        delete disc;
        delete folderRun;
        delete reference;
    }

    void SetUp() override {
        ASSERT_TRUE(reference != nullptr && reference->status == 0) << "the sample disc or its folder run failed";
    }

    // A level-1 ISO 9660 image of the sample disc by xorriso, with `options`.
    static fs::path xorrisoImage(const std::string& name, const std::vector<std::string>& options) {
        std::vector<std::string> arguments = {"-as", "mkisofs", "-quiet", "-V", "VARD_SAMPLE", "-iso-level", "1"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), {"-o", (*root / name).string(), disc->string()});
        runTool("xorriso", arguments, *root);
        return *root / name;
    }

    // vard on the image that drive Q names, in a fresh folder.
    ProcessResult runOn(const fs::path& image, const std::string& outName) {
        out = freshFolder(outName);
        return runProcess(VARD_BINARY, {"q"}, out.string(), {{"VARD_DRIVE_Q", image.string()}});
    }

    // The run must have done exactly what the folder run did.
    void expectLikeTheFolderRun(const ProcessResult& r) {
        EXPECT_EQ(r.status, reference->status);
        EXPECT_EQ(r.out, reference->out);
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(listFiles(out), listFiles(*folderRun));
        for (const auto& entry : fs::directory_iterator(*folderRun)) {
            const fs::path name = entry.path().filename();
            ASSERT_EQ(readBytes(out / name), readBytes(entry.path())) << name;
        }
        fs::remove_all(out);
    }

    static fs::path* root;
    static fs::path* disc;
    static fs::path* folderRun;
    static ProcessResult* reference;
    fs::path out;
};

fs::path* DiscImages::root = nullptr;
fs::path* DiscImages::disc = nullptr;
fs::path* DiscImages::folderRun = nullptr;
ProcessResult* DiscImages::reference = nullptr;

TEST_F(DiscImages, XorrisoImagesRunLikeTheFolderAndReadLikeBsdtar) {
    const struct {
        const char* name;
        std::vector<std::string> options;
    } kinds[] = {
        {"level1.iso", {"--norock"}},
        {"rock-ridge.iso", {"-R"}},
        {"joliet.iso", {"--norock", "-J"}},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const fs::path image = xorrisoImage(kind.name, kind.options);
        if (HasFatalFailure()) return;
        expectLikeTheFolderRun(runOn(image, "run"));

        // bsdtar's reading of the same image, and the disc's own files.
        const fs::path extracted = freshFolder("bsdtar");
        runTool("bsdtar", {"-x", "-f", image.string(), "-C", extracted.string()}, *root);
        if (HasFatalFailure()) return;
        const std::vector<std::optional<Bytes>> read = readerFiles(image);
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(sourceFileName(k));
            ASSERT_TRUE(read[static_cast<size_t>(k)].has_value());
            const Bytes theirs = readBytes(extracted / "OLM" / sourceFileName(k));
            EXPECT_FALSE(theirs.empty());
            EXPECT_TRUE(*read[static_cast<size_t>(k)] == theirs) << "the reader and bsdtar disagree";
            EXPECT_TRUE(theirs == readBytes(*disc / "OLM" / sourceFileName(k))) << "bsdtar and the disc's file disagree";
        }
        fs::remove_all(extracted);
        fs::remove(image);
    }
}

TEST_F(DiscImages, RawImagesRunLikeTheFolderWithAndWithoutACueSheet) {
    const fs::path iso = xorrisoImage("base.iso", {"--norock"});
    if (HasFatalFailure()) return;
    for (const char* kind : {"mode1-2352", "mode2-2352", "mode2-2336", "mode1-2448"}) {
        SCOPED_TRACE(kind);
        // The sheet names the image in upper case, the file is in lower case.
        const fs::path image = *root / "disc.bin";
        const fs::path sheet = *root / "disc.cue";
        runTool("python3",
                {RAW_IMAGE_SCRIPT, iso.string(), image.string(), kind, "--cue", sheet.string(), "--file-name", "DISC.BIN"},
                *root);
        if (HasFatalFailure()) return;
        expectLikeTheFolderRun(runOn(image, "run"));
        expectLikeTheFolderRun(runOn(sheet, "run"));
        fs::remove(image);
    }
}

// Folders and images whose names are not ASCII: the names are the bytes
// they have, and messages show them so.
TEST_F(DiscImages, NamesOutsideAsciiWorkForFoldersImagesAndSheets) {
    const fs::path accented = *root / "\u00e9t\u00e9 disc";    // "été disc"
    const fs::path japanese = *root / "\u30c7\u30a3\u30b9\u30af";  // "ディスク"
    fs::create_directories(accented / "OLM");
    fs::create_directories(japanese);
    for (int32_t k = 0; k < sourceFileCount; ++k) fs::create_symlink(*disc / "OLM" / sourceFileName(k), accented / "OLM" / sourceFileName(k));
    const fs::path iso = xorrisoImage("names.iso", {"--norock"});
    if (HasFatalFailure()) return;
    fs::rename(iso, japanese / "disc.iso");
    // A raw image named in Japanese, and a sheet whose FILE names it so.
    const fs::path raw = japanese / (japanese.filename().string() + ".bin");
    const fs::path sheet = accented / "disc.cue";
    runTool("python3", {RAW_IMAGE_SCRIPT, (japanese / "disc.iso").string(), raw.string(), "mode1-2352"}, *root);
    if (HasFatalFailure()) return;
    writeFile(sheet, [&] {
        const std::string text = "FILE \"../" + japanese.filename().string() + "/" + raw.filename().string() + "\" BINARY\r\n  TRACK 01 MODE1/2352\r\n"
                                 "    INDEX 01 00:00:00\r\n";
        return Bytes(text.begin(), text.end());
    }());

    for (const fs::path& drive : {accented, fs::path(accented.string() + "/"), japanese / "disc.iso", sheet}) {
        SCOPED_TRACE(drive.string());
        expectLikeTheFolderRun(runOn(drive, "names-run"));
    }

    // A folder that is not there, and an image without SD.BIN.
    const fs::path nowhere = *root / "\u00e9t\u00e9 nowhere";
    ProcessResult r = runOn(nowhere, "names-missing");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "file open error.[" + nowhere.string() + "/OLM/EVEGRAPH.BIN]\n");
    const fs::path partial = freshFolder("no-sd-disc");
    fs::create_directories(partial / "OLM");
    for (const TiledArchive& archive : tiledArchives)
        fs::create_symlink(*disc / "OLM" / archive.fileName, partial / "OLM" / archive.fileName);
    runTool("xorriso", {"-as", "mkisofs", "-quiet", "-iso-level", "1", "-follow-links", "-o",
                        (japanese / "no-sd.iso").string(), partial.string()}, *root);
    if (HasFatalFailure()) return;
    r = runOn(japanese / "no-sd.iso", "names-no-sd");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, reference->out + "file open error.[" + (japanese / "no-sd.iso").string() + "/OLM/SD.BIN]\n");
    EXPECT_EQ(listFiles(out).size(), 657u * 13);
    fs::remove_all(accented);
    fs::remove_all(japanese);
    fs::remove_all(partial);
}

// Images of the sample disc with one cut or one change each. A run stops
// where the folder run of a disc with the same damage would: the pictures
// before the damaged entry exactly as in the folder run, then its message.
TEST_F(DiscImages, DamagedImagesStopWithTheirMessage) {
    const fs::path iso = xorrisoImage("damaged-base.iso", {"--norock"});
    if (HasFatalFailure()) return;
    const Bytes good = readBytes(iso);

    // Where each file begins in the image, from the reader itself.
    int64_t firstSector[3] = {};
    {
        DiscImage opened{};
        ASSERT_TRUE(openDiscImage(iso.string(), opened));
        for (int k = 0; k < 3; ++k) {
            ImageFile source{};
            const bool found = findImageFile(opened, (std::string("OLM/") + sourceFileName(k)).c_str(), source);
            if (!found) closeDiscImage(opened);
            ASSERT_TRUE(found);
            firstSector[k] = source.firstSector;
        }
        closeDiscImage(opened);
    }
    // Entry 100 of EVEGRAPH.BIN begins after the sectors of entries 0 to 99.
    int64_t entry100 = 0;
    for (int i = 0; i < 100; ++i) entry100 += evegraphSectorCounts[i];
    const size_t cutInEntry100 = static_cast<size_t>((firstSector[0] + entry100) * 2048 + 10);
    // FGTGRAPH.BIN's directory record: its identifier is at offset 33.
    const std::string identifier = "FGTGRAPH.BIN;1";
    const auto found = std::search(good.begin(), good.end(), identifier.begin(), identifier.end());
    ASSERT_NE(found, good.end());
    const size_t fgtRecord = static_cast<size_t>(found - good.begin()) - 33;

    const std::string countDown = reference->out;
    const struct {
        const char* name;
        std::function<void(Bytes&)> change;
        size_t pictures;      // the first pictures of the folder run that must be there
        size_t countDownBytes;  // of the folder run's console output before the message
        std::string message;    // its last line; "<image>" stands for the image's path
    } cases[] = {
        {"cut inside entry 100 of EVEGRAPH.BIN", [&](Bytes& b) { b.resize(cutInEntry100); }, 100, 101 * 4,
         "file data error.[EVEGR_64.BMP]\n"},
        {"FGTGRAPH.BIN's extent past the end",
         [&](Bytes& b) {
             for (int i = 0; i < 4; ++i) b[fgtRecord + 2 + static_cast<size_t>(i)] = 0x7F;
         },
         567, 567 * 4, "file open error.[<image>/OLM/FGTGRAPH.BIN]\n"},
        {"cut inside SD.BIN's first sector", [&](Bytes& b) { b.resize(static_cast<size_t>(firstSector[2] * 2048 + 100)); },
         657, 657 * 4, "file data error.[SDDAT_00.BMP]\n"},
        {"cut before sector 16", [](Bytes& b) { b.resize(16 * 2048); }, 0, 0,
         "file open error.[<image>/OLM/EVEGRAPH.BIN]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes damaged = good;
        c.change(damaged);
        const fs::path image = *root / "damaged.iso";
        writeFile(image, damaged);
        const ProcessResult r = runOn(image, "damaged-run");
        std::string message = c.message;
        const size_t at = message.find("<image>");
        if (at != std::string::npos) message.replace(at, 7, image.string());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, countDown.substr(0, c.countDownBytes) + message);
        EXPECT_EQ(r.err, "");
        // Exactly the first pictures of the folder run, byte for byte.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(*folderRun)) names.push_back(entry.path().filename().string());
        // In name order, which is the run's order: EVEGR_, FGTGR_, SDDAT_,
        // each by index code (0-9 before A-Z).
        std::sort(names.begin(), names.end());
        std::string expectedList;
        for (size_t i = 0; i < c.pictures; ++i) expectedList += names[i] + "\n";
        EXPECT_EQ(listFiles(out), expectedList);
        for (size_t i = 0; i < c.pictures; ++i) ASSERT_EQ(readBytes(out / names[i]), readBytes(*folderRun / names[i]));
        fs::remove_all(out);
    }

    // A file that is no image and a sheet whose image is missing.
    const fs::path text = *root / "notes.txt";
    writeFile(text, Bytes{'n', 'o', ' ', 'd', 'i', 's', 'c', '\n'});
    const fs::path sheet = *root / "missing.cue";
    writeFile(sheet, Bytes(std::begin("FILE \"missing.bin\" BINARY\n  TRACK 01 MODE1/2352\n"),
                           std::end("FILE \"missing.bin\" BINARY\n  TRACK 01 MODE1/2352\n") - 1));
    for (const fs::path& notAnImage : {text, sheet}) {
        const ProcessResult r = runOn(notAnImage, "no-image-run");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "file open error.[" + notAnImage.string() + "/OLM/EVEGRAPH.BIN]\n");
        EXPECT_EQ(listFiles(out), "");
    }
}

// A run opens the disc image once and reads its three files from that one
// open file: vard at its first source, vardpack as it loads the disc. A cue
// sheet and its data file are each opened once too. (vardpack --check
// into a folder opens the disc for nothing else.)
TEST_F(DiscImages, TheImageIsOpenedOncePerRun) {
    const fs::path iso = xorrisoImage("once.iso", {"--norock"});
    if (HasFatalFailure()) return;
    const fs::path image = *root / "once.bin";
    const fs::path sheet = *root / "once.cue";
    runTool("python3", {RAW_IMAGE_SCRIPT, iso.string(), image.string(), "mode2-2352", "--cue", sheet.string()}, *root);
    if (HasFatalFailure()) return;
    const fs::path pictures = freshFolder("once-pictures");
    const struct {
        const char* name;
        fs::path disc;
        std::vector<fs::path> watched;
    } cases[] = {
        {"an ISO image", iso, {iso}},
        {"a raw image", image, {image}},
        {"a cue sheet", sheet, {sheet, image}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path run = freshFolder("once-run");
        int status = -1;
        const std::optional<std::vector<int32_t>> vard =
            countOpens(VARD_BINARY, {"q"}, run, "VARD_DRIVE_Q", c.disc.string(), c.watched, status);
        if (!vard) GTEST_SKIP() << "the runs cannot be traced here";
        EXPECT_EQ(status, 0);
        EXPECT_EQ(*vard, std::vector<int32_t>(c.watched.size(), 1)) << "vard";
        EXPECT_EQ(listFiles(run), listFiles(*folderRun));

        const std::optional<std::vector<int32_t>> vardpack =
            countOpens(VARDPACK_BINARY, {"--check", c.disc.string(), pictures.string(), (run / "new").string()}, run,
                       "VARD_UNUSED", "", c.watched, status);
        ASSERT_TRUE(vardpack.has_value());
        EXPECT_EQ(status, 0);
        EXPECT_EQ(*vardpack, std::vector<int32_t>(c.watched.size(), 1)) << "vardpack";
        fs::remove_all(run);
    }
    fs::remove(image);
}

// A run that writes into the image opens it once too: its check opens it,
// and the loading of the archives, the plan, the patch and the copy all
// read that one open file. An ISO image, a cue sheet with its data file,
// and a CHD, with a picture edited so that the plan changes sectors, the
// patch has bytes to give and the copy is made, in place or beside.
TEST_F(DiscImages, AnImageOutputOpensTheImageOnce) {
    const fs::path made = freshFolder("output-once");
    const fs::path iso = xorrisoImage("output-once.iso", {"--norock"});
    if (HasFatalFailure()) return;
    runTool("python3", {RAW_IMAGE_SCRIPT, iso.string(), (made / "disc.bin").string(), "mode1-2352", "--cue",
                        (made / "disc.cue").string()}, made);
    if (HasFatalFailure()) return;
    runTool("chdman", {"createcd", "-i", "disc.cue", "-o", "disc.chd"}, made);
    if (HasFatalFailure()) return;
    fs::copy_file(iso, made / "disc.iso");
    const fs::path pictures = freshFolder("output-once-pictures");
    writeFile(pictures / "EVEGR_1A.BMP", withBand(readBytes(*folderRun / "EVEGR_1A.BMP"), 20, 59));
    const struct {
        const char* disc;
        std::vector<const char*> watched;  // DISC and, for a sheet, its data file
        std::vector<std::string> output;   // the options of the image output
        const char* written;               // a file that the run writes
    } cases[] = {
        {"disc.iso", {"disc.iso"}, {"--image", "new.iso"}, "new.iso"},
        {"disc.iso", {"disc.iso"}, {"--in-place"}, "disc.iso"},
        {"disc.iso", {"disc.iso"}, {"--patch", "new.xdelta"}, "new.xdelta"},
        {"disc.iso", {"disc.iso"}, {"--image", "new.iso", "--patch", "new.ppf"}, "new.ppf"},
        {"disc.cue", {"disc.cue", "disc.bin"}, {"--image", "new.cue"}, "new.bin"},
        {"disc.cue", {"disc.cue", "disc.bin"}, {"--in-place", "--patch", "new.bps"}, "new.bps"},
        {"disc.chd", {"disc.chd"}, {"--image", "new.chd"}, "new.chd"},
        {"disc.chd", {"disc.chd"}, {"--in-place"}, "disc.chd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.disc) + " " + c.output.front() + " " + c.output.back());
        const fs::path run = freshFolder("output-once-run");
        for (const char* name : {"disc.iso", "disc.bin", "disc.cue", "disc.chd"}) fs::copy_file(made / name, run / name);
        const Bytes before = fs::exists(run / c.written) ? readBytes(run / c.written) : Bytes();
        std::vector<fs::path> watched;
        for (const char* name : c.watched) watched.push_back(run / name);
        std::vector<std::string> arguments = {(run / c.disc).string(), pictures.string()};
        arguments.insert(arguments.end(), c.output.begin(), c.output.end());
        int status = -1;
        const std::optional<std::vector<int32_t>> opens =
            countOpens(VARDPACK_BINARY, arguments, run, "VARD_UNUSED", "", watched, status);
        if (!opens) GTEST_SKIP() << "the runs cannot be traced here";
        EXPECT_EQ(status, 0);
        EXPECT_EQ(*opens, std::vector<int32_t>(watched.size(), 1));
        // It did write: a new file, or the image patched in place.
        ASSERT_TRUE(fs::exists(run / c.written));
        EXPECT_NE(readBytes(run / c.written), before);
        fs::remove_all(run);
    }
}

}  // namespace
