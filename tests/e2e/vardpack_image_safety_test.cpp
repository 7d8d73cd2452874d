// The real vardpack binary against what else happens to the files that its
// image output reads and writes: another program that changes the image
// while vardpack works (another run in place, an append, a byte patched
// with the times set back, a file renamed over it); outputs that are no
// regular files, links, and the user's own cue sheet as NEW; read-only
// images and devices for --in-place; and the status and the messages of
// the faults that are not the command line's. Run as root and, for what
// permissions decide, with the privileges dropped to nobody.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/binaries.h"
#include "tests/support/folders.h"
#include "tests/support/pictures.h"
#include "tests/support/run_process.h"
#include "tests/support/sample_disc_copy.h"
#include "tests/support/test_image.h"
#include "vardpack/image_output.h"

#ifndef RAW_IMAGE_SCRIPT
#error "RAW_IMAGE_SCRIPT must name raw_image.py"
#endif

namespace fs = std::filesystem;

namespace {

constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

bool asRoot() {
    return geteuid() == 0;
}

std::string readText(const fs::path& path) {
    const Bytes bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

void writeText(const fs::path& path, const std::string& text) {
    writeFile(path, Bytes(text.begin(), text.end()));
}

// How a child vardpack is started.
struct Launch {
    bool dropPrivileges = false;  // as root, run as nobody
    std::string standardOutput;   // a file for standard output instead of a pipe
    int pipeBytes = 0;            // the capacity of the standard output's pipe; 0 for the system's
    bool outputUnread = false;    // standard output a pipe whose read end is closed before the child starts
};

struct Child {
    pid_t pid = -1;
    int out = -1;  // the read ends of its standard output (unless a file) and standard error
    int err = -1;
};

// Starts vardpack with `arguments` in `folder`.
Child start(const std::vector<std::string>& arguments, const fs::path& folder, const Launch& launch = Launch{}) {
    Child child;
    int out[2] = {-1, -1}, err[2];
    if ((launch.standardOutput.empty() && pipe(out) != 0) || pipe(err) != 0) return child;
    if (launch.pipeBytes > 0 && fcntl(out[1], F_SETPIPE_SZ, launch.pipeBytes) < 0) return child;
    // Nobody reads it from the first byte on, as when `vardpack ... | head`
    // has gone: every write to it fails.
    if (launch.outputUnread) {
        close(out[0]);
        out[0] = -1;
    }
    child.pid = fork();
    if (child.pid == 0) {
        // SIGPIPE as a shell leaves it, whatever the test's runner does
        // with it: an ignored signal stays ignored across execv.
        signal(SIGPIPE, SIG_DFL);
        const int to = launch.standardOutput.empty() ? out[1] : open(launch.standardOutput.c_str(), O_WRONLY);
        if (to < 0 || dup2(to, STDOUT_FILENO) < 0 || dup2(err[1], STDERR_FILENO) < 0) _exit(126);
        if (chdir(folder.c_str()) != 0) _exit(126);
        if (launch.dropPrivileges && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(nogroup) != 0 || setuid(nobody) != 0))
            _exit(126);
        std::vector<char*> argv{const_cast<char*>(vardpack.c_str())};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(vardpack.c_str(), argv.data());
        _exit(127);
    }
    if (out[1] >= 0) close(out[1]);
    close(err[1]);
    child.out = out[0];
    child.err = err[0];
    return child;
}

// The first bytes that the child writes to its standard output.
std::string firstOutput(const Child& child) {
    char chunk[4096];
    const ssize_t n = read(child.out, chunk, sizeof chunk);
    return n > 0 ? std::string(chunk, static_cast<size_t>(n)) : std::string();
}

// Reads the rest of the child's output and waits for its end.
ProcessResult finish(Child& child, std::string out = std::string()) {
    ProcessResult result;
    result.out = out;
    pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = (child.out >= 0 ? 1 : 0) + 1;
    char chunk[65536];
    while (open > 0 && poll(fds, 2, -1) >= 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    if (waitpid(child.pid, &status, 0) == child.pid) {
        if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    }
    return result;
}

ProcessResult run(const std::vector<std::string>& arguments, const fs::path& folder, const Launch& launch = Launch{}) {
    Child child = start(arguments, folder, launch);
    return finish(child);
}

// `file`'s status, a link not followed.
struct stat linkStatus(const fs::path& file) {
    struct stat status {};
    lstat(file.c_str(), &status);
    return status;
}

// Every name in `folder`, whatever its kind: a temporary file left behind
// shows here.
std::string allNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string list;
    for (const std::string& name : names) list += name + "\n";
    return list;
}

class VardpackImageSafety : public ::testing::Test {
protected:
    // The sample disc as an ISO image and as a raw MODE1/2352 image with its
    // cue sheet (plain/disc.bin, plain/disc.cue); two folders of one edited
    // picture each (edits/, other/); and what vardpack makes of the edits
    // as a copy of either image, for the runs that write through a link.
    static void SetUpTestSuite() {
        root = new fs::path(freshFolder("vardpack-safety"));
        const ProcessResult made = copySampleDisc(*root / "disc");
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        runTool("xorriso", {"-as", "mkisofs", "-quiet", "-V", "VARD_SAMPLE", "-iso-level", "1", "--norock", "-o",
                            "disc.iso", "disc"}, *root);
        if (HasFatalFailure()) return;
        fs::create_directories(*root / "plain");
        runTool("python3", {RAW_IMAGE_SCRIPT, "disc.iso", "plain/disc.bin", "mode1-2352", "--cue", "plain/disc.cue"},
                *root);
        if (HasFatalFailure()) return;

        const fs::path pictures = *root / "pictures";
        fs::create_directories(pictures);
        const ProcessResult vard = runProcess(VARD_BINARY, {"q"}, pictures.string(), {{"VARD_DRIVE_Q", (*root / "disc").string()}});
        ASSERT_EQ(vard.status, 0) << vard.out;
        fs::create_directories(*root / "edits");
        fs::create_directories(*root / "other");
        writeFile(*root / "edits" / "EVEGR_1A.BMP", withBand(readBytes(pictures / "EVEGR_1A.BMP"), 20, 59));
        writeFile(*root / "other" / "FGTGR_59.BMP", withBand(readBytes(pictures / "FGTGR_59.BMP"), 100, 139));
        fs::remove_all(pictures);
        // Whatever the umask, a run as nobody may reach and read the
        // pictures, and the folders of its cases.
        fs::permissions(root->parent_path(), fs::perms::others_exec, fs::perm_options::add);
        for (const fs::path& folder : {*root, *root / "edits", *root / "other"}) {
            fs::permissions(folder, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
            for (const auto& file : fs::directory_iterator(folder))
                if (file.is_regular_file()) fs::permissions(file.path(), fs::perms::others_read, fs::perm_options::add);
        }

        ProcessResult r = runProcess(vardpack, {"disc.iso", "edits", "--image", "copy.iso"}, *root);
        ASSERT_EQ(r.status, 0) << r.err;
        isoCopy = new Bytes(readBytes(*root / "copy.iso"));
        r = runProcess(vardpack, {"plain/disc.cue", "edits", "--image", "copy.cue"}, *root);
        ASSERT_EQ(r.status, 0) << r.err;
        rawCopy = new Bytes(readBytes(*root / "copy.bin"));
        ASSERT_NE(*isoCopy, readBytes(*root / "disc.iso"));
    }
    static void TearDownTestSuite() {
        fs::remove_all(*root);
        delete root;
        delete isoCopy;
        delete rawCopy;
    }
    void SetUp() override { ASSERT_TRUE(rawCopy != nullptr) << "the sample disc or its images failed"; }

    // A folder of its own for a case, holding disc.iso and the raw image
    // with its sheet (disc.bin, disc.cue); with `forNobody` it and its
    // files belong to nobody, as they would to a user who runs vardpack.
    static fs::path caseFolder(bool forNobody = false) {
        const fs::path work = freshFolder("vardpack-safety-case");
        fs::copy_file(*root / "disc.iso", work / "disc.iso");
        fs::copy_file(*root / "plain" / "disc.bin", work / "disc.bin");
        fs::copy_file(*root / "plain" / "disc.cue", work / "disc.cue");
        if (forNobody && asRoot()) {
            for (const char* name : {"", "disc.iso", "disc.bin", "disc.cue"})
                EXPECT_EQ(chown((work / name).c_str(), nobody, nogroup), 0);
        }
        return work;
    }

    static fs::path* root;
    static Bytes* isoCopy;
    static Bytes* rawCopy;
};

fs::path* VardpackImageSafety::root = nullptr;
Bytes* VardpackImageSafety::isoCopy = nullptr;
Bytes* VardpackImageSafety::rawCopy = nullptr;

// The ways another program changes the image while vardpack works on it.
using Change = void (*)(const fs::path& image, const fs::path& edited);

// Another vardpack run in place, with other edits: its copy renamed over
// the image.
void runInPlace(const fs::path& image, const fs::path& edited) {
    const ProcessResult r = runProcess(vardpack, {image.filename().string(), edited.string(), "--in-place"},
                                       image.parent_path().string());
    ASSERT_EQ(r.status, 0) << r.err;
}

void appendByte(const fs::path& image, const fs::path&) {
    std::ofstream(image, std::ios::binary | std::ios::app) << 'x';
}

// A byte patched where it lies, then the modification time set back to
// the nanosecond: the size and that time are as they were.
void patchKeepingTimes(const fs::path& image, const fs::path&) {
    struct stat before {};
    ASSERT_EQ(stat(image.c_str(), &before), 0);
    std::fstream file(image, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(20 * 2048 + 7);
    file.put('\x5A');
    file.close();
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, image.c_str(), times, 0), 0);
}

// A file of the very same bytes, size and modification time renamed over
// the image, as a program that saves by renaming does: another file.
void renameSameOver(const fs::path& image, const fs::path&) {
    struct stat before {};
    ASSERT_EQ(stat(image.c_str(), &before), 0);
    const fs::path saved = image.parent_path() / "saved.tmp";
    fs::copy_file(image, saved);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, saved.c_str(), times, 0), 0);
    fs::rename(saved, image);
}

// vardpack is held where it has read the image and packed the edits and
// prints its report: its standard output is a pipe of one page that the
// test stops reading after the first bytes, and the report of every entry
// (--all) is many pages long. There the image is changed; then the report
// is read to its end. vardpack must then find that the image changed:
// status 1, the reason, the image as the other program left it, and no file
// written, temporary or not.
TEST_F(VardpackImageSafety, AnImageChangedWhileVardpackWorksIsNeitherReplacedNorCopied) {
    const std::string inPlace = "; it is left as it was\n";
    const struct {
        const char* what;
        const char* disc;
        const char* image;  // the file that changes: DISC or its sheet's data file
        bool copy;          // --image new.iso rather than --in-place
        Change change;
        const char* edited;  // the other run's edits
    } cases[] = {
        {"another run in place", "disc.iso", "disc.iso", false, runInPlace, "other"},
        {"an append", "disc.iso", "disc.iso", false, appendByte, ""},
        {"a byte patched, the times set back", "disc.iso", "disc.iso", false, patchKeepingTimes, ""},
        {"the same bytes and times renamed over it", "disc.iso", "disc.iso", false, renameSameOver, ""},
        {"a byte patched, the times set back, to a copy", "disc.iso", "disc.iso", true, patchKeepingTimes, ""},
        {"another run in place on the sheet's data file", "disc.cue", "disc.bin", false, runInPlace, "other"},
        {"the sheet's data file renamed over, to a copy", "disc.cue", "disc.bin", true, renameSameOver, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path work = caseFolder();
        std::vector<std::string> arguments = {"--all", c.disc, (*root / "edits").string()};
        if (c.copy) {
            arguments.insert(arguments.end(), {"--image", c.disc == std::string("disc.cue") ? "new.cue" : "new.iso"});
        } else {
            arguments.push_back("--in-place");
        }
        Launch held;
        held.pipeBytes = 4096;
        Child child = start(arguments, work, held);
        ASSERT_GT(child.pid, 0);
        const std::string first = firstOutput(child);
        if (first.empty()) {
            const ProcessResult early = finish(child);
            FAIL() << "vardpack ended before its report: " << early.status << "\n" << early.err;
        }
        // Held in its report: still running, nothing written yet.
        EXPECT_EQ(waitpid(child.pid, nullptr, WNOHANG), 0);
        EXPECT_EQ(allNames(work), "disc.bin\ndisc.cue\ndisc.iso\n");

        struct stat before {};
        stat((work / c.image).c_str(), &before);
        c.change(work / c.image, *root / c.edited);
        struct stat after {};
        stat((work / c.image).c_str(), &after);
        // Whatever the clock's grain, the change leaves its trace in the
        // change time or in the file's identity.
        ASSERT_TRUE(after.st_ino != before.st_ino || after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
                    after.st_ctim.tv_nsec != before.st_ctim.tv_nsec);
        const Bytes changed = readBytes(work / c.image);
        const std::string names = allNames(work);

        const ProcessResult r = finish(child, first);
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string shown = c.image;
        EXPECT_EQ(r.err, "vardpack: " + shown + ": the image changed while vardpack worked" +
                             (c.copy ? std::string("; ") + arguments.back() + " was not written\n" : inPlace));
        EXPECT_EQ(r.out.find("written: "), std::string::npos);
        EXPECT_NE(r.out.find("1 picture changed, 669 kept\n"), std::string::npos);
        EXPECT_TRUE(readBytes(work / c.image) == changed) << "the other program's change is lost";
        EXPECT_EQ(allNames(work), names);
    }
}

// NEW, or the data file beside a new sheet, that is there already: a
// regular file is replaced, and a link to one is followed and the file it
// leads to replaced; anything else is a usage error that writes nothing.
// So is NEW when it is a cue sheet that names DISC's image: the user's own
// sheet would be overwritten by the copy.
TEST_F(VardpackImageSafety, AnOutputThatIsNoRegularFileOrIsTheUsersSheetIsRefused) {
    using Prepare = void (*)(const fs::path& work);
    using Check = void (*)(const fs::path& work);
    const struct {
        const char* what;
        std::vector<std::string> arguments;  // after DISC and PICTURES
        const char* disc;
        Prepare prepare;
        std::string reason;  // the usage error; empty where the run writes
        Check check;         // what is there after the run
        bool needsRoot;      // for mknod
    } cases[] = {
        {"NEW a FIFO", {"--image", "new.iso"}, "disc.iso",
         [](const fs::path& w) { ASSERT_EQ(mkfifo((w / "new.iso").c_str(), 0644), 0); },
         "new.iso: is not a regular file",
         [](const fs::path& w) { EXPECT_TRUE(fs::is_fifo(w / "new.iso")); }, false},
        {"NEW a device (a copy of /dev/null's node)", {"--image", "new.iso"}, "disc.iso",
         [](const fs::path& w) { ASSERT_EQ(mknod((w / "new.iso").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); },
         "new.iso: is not a regular file",
         [](const fs::path& w) { EXPECT_TRUE(fs::is_character_file(w / "new.iso")); }, true},
        {"NEW a link to a regular file", {"--image", "new.iso"}, "disc.iso",
         [](const fs::path& w) {
             fs::create_directories(w / "images");
             writeText(w / "images" / "old.iso", "old");
             fs::create_symlink("images/old.iso", w / "new.iso");
         },
         "",
         [](const fs::path& w) {
             std::error_code notALink;
             EXPECT_EQ(fs::read_symlink(w / "new.iso", notALink), "images/old.iso");
             EXPECT_TRUE(readBytes(w / "images" / "old.iso") == *isoCopy);
             EXPECT_EQ(allNames(w / "images"), "old.iso\n");
         }, false},
        {"NEW a link to nothing", {"--image", "new.iso"}, "disc.iso",
         [](const fs::path& w) { fs::create_symlink("images/missing.iso", w / "new.iso"); },
         "new.iso: is a link to a file that is not there",
         [](const fs::path& w) {
             EXPECT_TRUE(fs::is_symlink(w / "new.iso"));
             EXPECT_FALSE(fs::exists(w / "images"));
         }, false},
        {"NEW the sheet that names DISC", {"--image", "disc.cue"}, "disc.bin", nullptr,
         "disc.cue: is a cue sheet that names DISC's image file", nullptr, false},
        {"NEW another sheet of the data file of DISC's sheet", {"--image", "other.cue"}, "disc.cue",
         [](const fs::path& w) { fs::copy_file(w / "disc.cue", w / "other.cue"); },
         "other.cue: is a cue sheet that names DISC's image file",
         [](const fs::path& w) { EXPECT_EQ(readText(w / "other.cue"), readText(w / "disc.cue")); }, false},
        {"the new sheet's data file a FIFO", {"--image", "new.cue"}, "disc.cue",
         [](const fs::path& w) { ASSERT_EQ(mkfifo((w / "new.bin").c_str(), 0644), 0); },
         "new.bin (the new sheet's data file): is not a regular file",
         [](const fs::path& w) {
             EXPECT_TRUE(fs::is_fifo(w / "new.bin"));
             EXPECT_FALSE(fs::exists(w / "new.cue"));
         }, false},
        {"the new sheet's data file a link to a regular file", {"--image", "new.cue"}, "disc.cue",
         [](const fs::path& w) {
             fs::create_directories(w / "images");
             writeText(w / "images" / "old.bin", "old");
             fs::create_symlink("images/old.bin", w / "new.bin");
         },
         "",
         [](const fs::path& w) {
             std::error_code notALink;
             EXPECT_EQ(fs::read_symlink(w / "new.bin", notALink), "images/old.bin");
             EXPECT_TRUE(readBytes(w / "images" / "old.bin") == *rawCopy);
             // The new sheet names the file itself, as a relative name
             // found through the link.
             EXPECT_EQ(readText(w / "new.cue").rfind("FILE \"images/old.bin\" BINARY", 0), 0u) << readText(w / "new.cue");
             EXPECT_EQ(allNames(w / "images"), "old.bin\n");
         }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !asRoot()) continue;
        const fs::path work = caseFolder();
        if (c.prepare != nullptr) c.prepare(work);
        if (HasFatalFailure()) return;
        const std::string sheet = readText(work / "disc.cue");
        std::vector<std::string> arguments = {c.disc, (*root / "edits").string()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const std::string names = allNames(work);
        const ProcessResult r = run(arguments, work);
        if (c.reason.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err.rfind("vardpack: " + c.reason + "\nusage: vardpack ", 0), 0u) << r.err;
            EXPECT_EQ(allNames(work), names);
        }
        EXPECT_EQ(readText(work / "disc.cue"), sheet);
        EXPECT_TRUE(readBytes(work / "disc.iso") == readBytes(*root / "disc.iso"));
        EXPECT_TRUE(readBytes(work / "disc.bin") == readBytes(*root / "plain" / "disc.bin"));
        if (c.check != nullptr) c.check(work);
    }
}

// --in-place leaves alone an image that nobody may write, whoever runs it
// (root may write any file, so the permission bits decide, not access()),
// and a DISC that is a device: such a disc is read, never written. A fault
// of DISC, not of the command line: status 1 and the reason alone.
TEST_F(VardpackImageSafety, InPlaceRefusesAReadOnlyImageAndADevice) {
    const std::string readOnly = ": is read-only; --in-place does not replace a read-only image";
    const struct {
        const char* what;
        const char* disc;
        const char* file;  // made read-only, or a device
        bool device;
        bool dropPrivileges;
    } cases[] = {
        {"a read-only image", "disc.iso", "disc.iso", false, false},
        {"a read-only image, run as nobody", "disc.iso", "disc.iso", false, true},
        {"a sheet's read-only data file", "disc.cue", "disc.bin", false, false},
        {"a sheet's read-only data file, run as nobody", "disc.cue", "disc.bin", false, true},
        {"a read-only CHD", "disc.chd", "disc.chd", false, false},
        {"a block device", "disc.img", "disc.img", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if ((c.device || c.dropPrivileges) && !asRoot()) continue;
        const fs::path work = caseFolder(c.dropPrivileges);
        if (fs::path(c.disc).extension() == ".chd") {
            runTool("chdman", {"createcd", "-i", "disc.cue", "-o", c.disc}, work);
            if (HasFatalFailure()) return;
        }
        if (c.device) {
            // A node of the first loop device, in the case's folder: never
            // opened, let alone written.
            ASSERT_EQ(mknod((work / c.file).c_str(), S_IFBLK | 0644, makedev(7, 0)), 0);
        } else {
            fs::permissions(work / c.file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
        const struct stat before = linkStatus(work / c.file);
        const Bytes bytes = c.device ? Bytes() : readBytes(work / c.file);
        const std::string names = allNames(work);
        Launch launch;
        launch.dropPrivileges = c.dropPrivileges;
        const ProcessResult r = run({c.disc, (*root / "edits").string(), "--in-place"}, work, launch);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        const std::string reason =
            c.file + (c.device ? std::string(": is not a regular file; --in-place replaces only an image file") : readOnly);
        EXPECT_EQ(r.err, "vardpack: " + reason + "\n");
        const struct stat after = linkStatus(work / c.file);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (!c.device) {
            EXPECT_TRUE(readBytes(work / c.file) == bytes);
        }
        EXPECT_EQ(allNames(work), names);
    }
}

// Only the command line's faults are usage errors (status 2, with the
// usage); a DISC that cannot be read as an image is a failure (status 1,
// the reason alone).
TEST_F(VardpackImageSafety, OnlyTheCommandLinesFaultsAreUsageErrors) {
    const std::string unreadable = ": is not a disc image, nor a cue sheet of one, that can be read";
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        int status;
        std::string reason;
    } cases[] = {
        {"--image with an empty name", {"disc.iso", "edits", "--image", ""}, 2, "--image needs the name of the new image"},
        {"--image= with an empty name", {"disc.iso", "edits", "--image="}, 2, "--image needs the name of the new image"},
        {"a file that is no image", {"notes.txt", "edits", "--in-place"}, 1, "notes.txt" + unreadable},
        {"an image whose volume descriptor is damaged", {"damaged.iso", "edits", "--image", "new.iso"}, 1,
         "damaged.iso" + unreadable},
        {"a sheet whose data file is not there", {"lost.cue", "edits", "--in-place"}, 1, "lost.cue" + unreadable},
        {"no file at all", {"nothing.iso", "edits", "--in-place"}, 1, "nothing.iso" + unreadable},
    };
    const fs::path work = caseFolder();
    fs::create_directory_symlink(*root / "edits", work / "edits");
    writeText(work / "notes.txt", "no disc\n");
    writeText(work / "lost.cue", "FILE \"lost.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    Bytes damaged = readBytes(work / "disc.iso");
    std::memcpy(damaged.data() + 16 * 2048 + 1, "CD002", 5);
    writeFile(work / "damaged.iso", damaged);
    const std::string names = allNames(work);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult r = run(c.arguments, work);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        if (c.status == 2) {
            EXPECT_EQ(r.err.rfind("vardpack: " + c.reason + "\nusage: vardpack ", 0), 0u) << r.err;
        } else {
            EXPECT_EQ(r.err, "vardpack: " + c.reason + "\n");
        }
        EXPECT_EQ(allNames(work), names);
    }
}

// A report that cannot be written (standard output on a full device, or a
// pipe that nobody reads) is a failure, found before anything is written; a write that the system
// refuses gives the system's reason.
TEST_F(VardpackImageSafety, FailedWritesSayWhatTheSystemSaid) {
    const std::string full = "vardpack: standard output: cannot be written: No space left on device\n";
    const fs::path work = caseFolder();
    Launch toFull;
    toFull.standardOutput = "/dev/full";
    const std::string picturesFolder = (*root / "edits").string();
    const struct {
        const char* what;
        std::vector<std::string> arguments;
    } reports[] = {
        {"a folder output", {"disc.iso", picturesFolder, "out"}},
        {"in place", {"disc.iso", picturesFolder, "--in-place"}},
        {"a copy", {"disc.cue", picturesFolder, "--image", "new.cue"}},
        {"the version", {"--version"}},
    };
    const std::string names = allNames(work);
    for (const auto& c : reports) {
        SCOPED_TRACE(c.what);
        const ProcessResult r = run(c.arguments, work, toFull);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, full);
        EXPECT_EQ(allNames(work), names);
        EXPECT_TRUE(readBytes(work / "disc.iso") == readBytes(*root / "disc.iso"));
    }

    // Standard output a pipe that nobody reads (the reader gone, as `head`
    // goes after its lines): the same failure, not SIGPIPE's end of the
    // process.
    Launch toNobody;
    toNobody.outputUnread = true;
    for (const auto& c : reports) {
        SCOPED_TRACE(std::string(c.what) + ", into a pipe that nobody reads");
        const ProcessResult r = run(c.arguments, work, toNobody);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vardpack: standard output: cannot be written: Broken pipe\n");
        EXPECT_EQ(allNames(work), names);
        EXPECT_TRUE(readBytes(work / "disc.iso") == readBytes(*root / "disc.iso"));
    }

    // A copy into a folder that the user may not write: the system's
    // reason, not a guess at a full disk.
    const fs::path shut = freshFolder("vardpack-safety-shut");
    fs::copy_file(*root / "disc.iso", shut / "disc.iso");
    fs::permissions(shut / "disc.iso", fs::perms::others_read, fs::perm_options::add);
    const fs::perms readable = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(shut, readable);
    Launch asNobody;
    asNobody.dropPrivileges = true;
    const ProcessResult r = run({"disc.iso", picturesFolder, "--image", "new.iso"}, shut, asNobody);
    EXPECT_EQ(r.status, 1);
    const std::string prefix = "vardpack: .vardpack-";
    const std::string reason = ".tmp: the copy cannot be written: Permission denied\n";
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    EXPECT_GE(r.err.size(), prefix.size() + reason.size());
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), reason.size())), reason) << r.err;
    EXPECT_EQ(allNames(shut), "disc.iso\n");
    fs::permissions(shut, fs::perms::owner_write, fs::perm_options::add);
}

// The small disc of tests/support/test_image.h with one byte of EVEGRAPH.BIN
// changed, and the three new files as the plan reads them (the overlays
// point into `files`, so an EditedDisc stays where it is made).
struct EditedDisc {
    TestDisc disc = makeDisc();
    Bytes files[3] = {disc.files[0], disc.files[1], disc.files[2]};
    FileOverlay overlays[3];
    EditedDisc() {
        files[0][10] ^= 0xFF;
        for (int32_t i = 0; i < 3; ++i) overlays[i] = {files[i].data(), static_cast<int64_t>(files[i].size()), {}};
    }
    EditedDisc(const EditedDisc&) = delete;
    EditedDisc& operator=(const EditedDisc&) = delete;
};

// The last check, just before the rename, on the small images of
// tests/support/test_image.h: a change made after the plan, while the copy is
// written, that keeps the image's size and modification time to the
// nanosecond, in place and to a copy. Nothing is replaced or written.
TEST(ImageOutputState, TheCheckBeforeTheRenameSeesWhatSizeAndTimeMiss) {
    const EditedDisc edited;
    const TestDisc& disc = edited.disc;
    const FileOverlay(&overlays)[3] = edited.overlays;
    const struct {
        const char* what;
        bool inPlace;
        Change change;
    } cases[] = {
        {"a byte patched, the times set back, in place", true, patchKeepingTimes},
        {"a byte patched, the times set back, to a copy", false, patchKeepingTimes},
        {"the same bytes and times renamed over it, in place", true, renameSameOver},
        {"the same bytes and times renamed over it, to a copy", false, renameSameOver},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = freshFolder("image-output-state");
        const fs::path image = writeFile(folder / "disc.iso", disc.iso);
        const ImageTarget target{image, c.inPlace ? fs::path() : folder / "new.iso", c.inPlace};
        ImagePlan plan;
        std::vector<std::string> errors;
        ASSERT_TRUE(planImageOutput(target, overlays, plan, errors)) << errors.front();
        c.change(image, fs::path());
        if (HasFatalFailure()) return;
        const Bytes changed = readBytes(image);
        std::vector<std::string> failed;
        EXPECT_FALSE(writeImageOutput(target, plan, nullptr, failed));
        EXPECT_EQ(failed, std::vector<std::string>{image.string() + ": the image changed while vardpack worked; " +
                                                   (c.inPlace ? std::string("it is left as it was")
                                                              : (folder / "new.iso").string() + " was not written")});
        EXPECT_TRUE(readBytes(image) == changed);
        EXPECT_EQ(allNames(folder), "disc.iso\n");
    }
}

// The same changes to an image that the run holds open (target.source),
// as vardpack holds it from its check on: made after the check, the plan
// refuses; made after the plan, the writer does, though the copy is read
// from the file opened before the change. Nothing is replaced or written.
TEST(ImageOutputState, AnImageHeldOpenIsStillComparedWithItsStateWhenOpened) {
    const EditedDisc edited;
    const TestDisc& disc = edited.disc;
    const FileOverlay(&overlays)[3] = edited.overlays;
    const struct {
        const char* what;
        bool inPlace;
        Change change;
        bool beforePlan;  // else between the plan and the writing
    } cases[] = {
        {"a byte patched, the times set back, before the plan, in place", true, patchKeepingTimes, true},
        {"the same bytes and times renamed over it, before the plan, to a copy", false, renameSameOver, true},
        {"a byte patched, the times set back, in place", true, patchKeepingTimes, false},
        {"a byte patched, the times set back, to a copy", false, patchKeepingTimes, false},
        {"the same bytes and times renamed over it, in place", true, renameSameOver, false},
        {"the same bytes and times renamed over it, to a copy", false, renameSameOver, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = freshFolder("image-output-held");
        const fs::path image = writeFile(folder / "disc.iso", disc.iso);
        ImageSource source;
        ImageTarget target{image, c.inPlace ? fs::path() : folder / "new.iso", c.inPlace};
        target.source = &source;
        std::vector<std::string> reasons;
        bool usage = false;
        ASSERT_TRUE(checkImageTarget(target, reasons, usage)) << reasons.front();
        ASSERT_EQ(source.image.kind, &isoImageKind);
        const std::string changed = image.string() + ": the image changed while vardpack worked; " +
                                    (c.inPlace ? std::string("it is left as it was")
                                               : (folder / "new.iso").string() + " was not written");
        Bytes left;  // the image as the other program left it
        if (c.beforePlan) c.change(image, fs::path());
        if (HasFatalFailure()) return;
        if (c.beforePlan) left = readBytes(image);
        ImagePlan plan;
        std::vector<std::string> errors;
        const bool planned = planImageOutput(target, overlays, plan, errors);
        if (c.beforePlan) {
            EXPECT_FALSE(planned);
            EXPECT_EQ(errors, std::vector<std::string>{changed});
        } else {
            ASSERT_TRUE(planned) << errors.front();
            EXPECT_EQ(plan.changedSectors, 1);
            c.change(image, fs::path());
            if (HasFatalFailure()) return;
            left = readBytes(image);
            std::vector<std::string> failed;
            EXPECT_FALSE(writeImageOutput(target, plan, nullptr, failed));
            EXPECT_EQ(failed, std::vector<std::string>{changed});
            // The copy was read from the held image, which is closed by now.
            EXPECT_EQ(source.image.kind, nullptr);
        }
        closeDiscImage(source.image);
        EXPECT_TRUE(readBytes(image) == left) << "the other program's change is lost";
        EXPECT_EQ(allNames(folder), "disc.iso\n");
    }
}

}  // namespace
