// The real vardpack binary replacing the files of its outputs all or none:
// the three archives of a folder output and the data file and sheet of a
// cue sheet output. A target that cannot be replaced, a signal between the
// renames, a file size limit or a kill must leave every target wholly old or
// wholly new, all of them alike, and only named whole files beside them,
// which the next run reports; no output may lead, through links, to the
// disc's own files.
//
// The moments that matter last microseconds, so the runs are stopped there
// exactly rather than at a time: the test traces the process (ptrace) and
// holds it at the entry of a chosen system call, the n-th rename or link or the
// n-th opening of a temporary file, sends its signal or changes a file,
// and lets it go.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "driver/disc_layout.h"
#include "tests/support/binaries.h"
#include "tests/support/folders.h"
#include "tests/support/run_process.h"
#include "tests/support/sample_disc_copy.h"

#ifndef RAW_IMAGE_SCRIPT
#error "RAW_IMAGE_SCRIPT must name raw_image.py"
#endif

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void writeBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string readText(const fs::path& path) {
    const Bytes bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Every name in `folder`, dot files too, in name order, one a line; a
// folder with "/" after it and a link with " -> " and where it leads.
std::string entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (entry.is_symlink()) {
            name += " -> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            name += "/";
        }
        names.insert(name);
    }
    std::string list;
    for (const std::string& name : names) list += name + "\n";
    return list;
}

// Bytes as a failure shows them: their count and a digest, not the
// megabytes themselves.
std::string digest(const std::string& bytes) {
    return std::to_string(bytes.size()) + " bytes, digest " + std::to_string(std::hash<std::string>{}(bytes));
}

// Every file under `folder`, walked without following links: by path
// from `folder`, the digest of its bytes, "/" for a folder, or for a link
// where it leads.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string path = entry.path().lexically_relative(folder).string();
        if (entry.is_symlink()) {
            files[path] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            files[path] = digest(readText(entry.path()));
        } else if (entry.is_directory()) {
            files[path] = "/";
        }
    }
    return files;
}

// How a traced run ended.
struct TracedRun {
    bool stopped = false;  // the stop point was reached
    pid_t pid = 0;
    int status = -1;       // the exit status, or -1
    int signal = 0;        // the signal that ended it, or 0
    std::string out, err;
};

// Where a traced run is held: at the entry of the `occurrence`-th system
// call (from 1) that `counts` takes, where `act` runs.
struct Stop {
    std::function<bool(pid_t, const user_regs_struct&)> counts;
    int occurrence = 0;  // 0: not traced
    std::function<void(pid_t)> act;
};

// How the child is started besides: a file size limit (bytes, 0 for none)
// and SIGXFSZ ignored, as a shell's "trap '' XFSZ" leaves it.
struct Limits {
    rlim_t fileSize = 0;
    bool ignoreSizeSignal = false;
};

// The string at `address` of the traced process.
std::string tracedString(pid_t pid, unsigned long long address) {
    const int memory = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
    if (memory < 0) return std::string();
    char text[4096] = {};
    const ssize_t n = pread(memory, text, sizeof text - 1, static_cast<off_t>(address));
    close(memory);
    return n > 0 ? std::string(text, strnlen(text, static_cast<size_t>(n))) : std::string();
}

// A step of replacing files: a rename, or a second name (hard link) given
// to a file.
bool isReplacementStep(pid_t, const user_regs_struct& regs) {
    return regs.orig_rax == SYS_rename || regs.orig_rax == SYS_renameat || regs.orig_rax == SYS_renameat2 ||
           regs.orig_rax == SYS_link || regs.orig_rax == SYS_linkat;
}

// An open of a temporary file of vardpack: its name has ".vardpack-" and
// ends in ".tmp".
bool opensTemporary(pid_t pid, const user_regs_struct& regs) {
    unsigned long long address = 0;
    if (regs.orig_rax == SYS_openat) address = regs.rsi;
    if (regs.orig_rax == SYS_open) address = regs.rdi;
    if (address == 0) return false;
    const std::string name = tracedString(pid, address);
    return name.find(".vardpack-") != std::string::npos && name.size() > 4 && name.substr(name.size() - 4) == ".tmp";
}

// Runs vardpack with `arguments` in `folder`, held at `stop` if it has an
// occurrence, with standard output and error caught in files.
TracedRun runVardpack(const std::vector<std::string>& arguments, const fs::path& folder, const Stop& stop = Stop{},
                      const Limits& limits = Limits{}) {
    TracedRun run;
    const fs::path caught = freshFolder("caught");
    const std::string outFile = (caught / "out").string(), errFile = (caught / "err").string();
    const bool traced = stop.occurrence > 0;
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(folder.c_str()) != 0) _exit(127);
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) _exit(127);
        if (limits.fileSize > 0) {
            const rlimit limit{limits.fileSize, limits.fileSize};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
        }
        if (limits.ignoreSizeSignal) std::signal(SIGXFSZ, SIG_IGN);
        if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(vardpack.c_str()));
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(vardpack.c_str(), argv.data());
        _exit(127);
    }
    run.pid = child;
    int status = 0;
    if (child < 0) return run;
    if (traced) {
        // Stopped after the exec; from there on at every system call.
        waitpid(child, &status, 0);
        ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
        int pass = 0;  // a signal the process got, passed on to it
        int seen = 0;
        for (;;) {
            ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void*>(static_cast<long>(pass)));
            pass = 0;
            if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) break;
            if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
                pass = WSTOPSIG(status);
                continue;
            }
            user_regs_struct regs{};
            ptrace(PTRACE_GETREGS, child, nullptr, &regs);
            // At a call's entry its result is not there yet: -ENOSYS.
            if (static_cast<long long>(regs.rax) != -ENOSYS) continue;
            if (!stop.counts(child, regs) || ++seen < stop.occurrence) continue;
            run.stopped = true;
            stop.act(child);
            ptrace(PTRACE_DETACH, child, nullptr, nullptr);
            waitpid(child, &status, 0);
            break;
        }
    } else {
        waitpid(child, &status, 0);
    }
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.out = readText(outFile);
    run.err = readText(errFile);
    return run;
}

// The two outputs that replace more than one file, as run from the
// fixture's root with nothing edited: the new files are then the disc's.
struct Output {
    const char* name;
    std::vector<std::string> arguments;
    fs::path folder;                  // where the targets are, from the root
    std::vector<std::string> targets;  // their names, in the order vardpack replaces them
};

const Output outputs[] = {
    {"folder", {"disc", "none", "out"}, "out/OLM", {"EVEGRAPH.BIN", "FGTGRAPH.BIN", "SD.BIN"}},
    {"cue sheet", {"images/disc.cue", "none", "--image", "copies/new.cue"}, "copies", {"new.bin", "new.cue"}},
};

class VardpackFolderSafety : public ::testing::Test {
protected:
    // The sample disc, its ISO image and a raw image with its sheet, an
    // empty folder of pictures, one with a sheet edited, and what each
    // output's run gives when nothing stands in its way.
    static void SetUpTestSuite() {
        root = new fs::path(freshFolder("vardpack-folder-safety"));
        const ProcessResult made = copySampleDisc(*root / "disc");
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        runTool("xorriso", {"-as", "mkisofs", "-quiet", "-V", "VARD_SAMPLE", "-iso-level", "1", "--norock", "-o",
                            "disc.iso", "disc"}, *root);
        if (HasFatalFailure()) return;
        fs::create_directories(*root / "images");
        runTool("python3", {RAW_IMAGE_SCRIPT, "disc.iso", "images/disc.bin", "mode1-2352", "--cue", "images/disc.cue"},
                *root);
        if (HasFatalFailure()) return;
        fs::create_directories(*root / "none");

        // One sheet edited in one pixel: SD.BIN changes.
        const fs::path pictures = freshFolder("vardpack-folder-safety-pictures");
        const ProcessResult extracted = runProcess(vard, {"q"}, pictures.string(), {{"VARD_DRIVE_Q", (*root / "disc").string()}});
        ASSERT_EQ(extracted.status, 0) << extracted.out;
        Bytes sheet = readBytes(pictures / "SDDAT_00.BMP");
        const size_t pixels = littleEndian(sheet, 10, 4);
        sheet[pixels] = static_cast<uint8_t>(sheet[pixels] ^ 0x01);
        fs::create_directories(*root / "edits");
        writeBytes(*root / "edits" / "SDDAT_00.BMP", sheet);
        fs::remove_all(pictures);

        cleanRuns = new std::vector<CleanRun>;
        for (const Output& o : outputs) {
            CleanRun clean;
            fs::remove_all(*root / o.folder);
            fs::create_directories(*root / o.folder);
            const TracedRun r = runVardpack(o.arguments, *root);
            ASSERT_EQ(r.status, 0) << o.name << ": " << r.err;
            ASSERT_EQ(r.err, "");
            clean.out = r.out;
            for (const std::string& target : o.targets) {
                clean.newFiles.push_back(readText(*root / o.folder / target));
                clean.oldFiles.push_back("the old " + target + " of this test, not vardpack's\n");
            }
            cleanRuns->push_back(clean);
            fs::remove_all(*root / o.folder);
        }
    }
    static void TearDownTestSuite() {
        fs::remove_all(*root);
        delete root;
        delete cleanRuns;
    }

    void SetUp() override {
        ASSERT_TRUE(cleanRuns != nullptr && cleanRuns->size() == std::size(outputs)) << "the fixture could not be made";
    }

    // The output's folder anew, holding the old files.
    static void putOldFiles(size_t o) {
        const fs::path folder = *root / outputs[o].folder;
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (size_t t = 0; t < outputs[o].targets.size(); ++t)
            writeFile(folder / outputs[o].targets[t], (*cleanRuns)[o].oldFiles[t]);
    }

    // What `bytes` are of output o: "old NAME" or "new NAME" for a target's
    // old or new file, else their digest.
    static std::string contents(size_t o, const std::string& bytes) {
        for (size_t t = 0; t < outputs[o].targets.size(); ++t) {
            if (bytes == (*cleanRuns)[o].oldFiles[t]) return "old " + outputs[o].targets[t];
            if (bytes == (*cleanRuns)[o].newFiles[t]) return "new " + outputs[o].targets[t];
        }
        return digest(bytes);
    }

    // What target t of output o holds now.
    static std::string targetHolds(size_t o, size_t t) {
        return contents(o, readText(*root / outputs[o].folder / outputs[o].targets[t]));
    }

    // Every target wholly old, or every target wholly new.
    static void expectAllOldOrAllNew(size_t o) {
        const CleanRun& clean = (*cleanRuns)[o];
        bool allOld = true, allNew = true;
        std::string held;
        for (size_t t = 0; t < outputs[o].targets.size(); ++t) {
            const std::string now = readText(*root / outputs[o].folder / outputs[o].targets[t]);
            allOld = allOld && now == clean.oldFiles[t];
            allNew = allNew && now == clean.newFiles[t];
            held += outputs[o].targets[t] + ": " + contents(o, now) + "\n";
        }
        EXPECT_TRUE(allOld || allNew) << "the targets are neither all old nor all new:\n" << held;
    }

    // The names of the targets, as entries() lists them.
    static std::string targetEntries(size_t o) {
        std::set<std::string> names(outputs[o].targets.begin(), outputs[o].targets.end());
        std::string list;
        for (const std::string& name : names) list += name + "\n";
        return list;
    }

    struct CleanRun {
        std::string out;                    // its standard output
        std::vector<std::string> newFiles;  // each target as it writes it
        std::vector<std::string> oldFiles;  // what the tests put there before
    };

    static fs::path* root;
    static std::vector<CleanRun>* cleanRuns;
};

fs::path* VardpackFolderSafety::root = nullptr;
std::vector<VardpackFolderSafety::CleanRun>* VardpackFolderSafety::cleanRuns = nullptr;

// A target that cannot be replaced, because it is a folder, fails the run
// with every other target as it was, byte for byte, and no temporary or
// backup file beside them: whether the folder was there from the start or
// came in the target's place while vardpack renamed the files.
TEST_F(VardpackFolderSafety, ATargetThatCannotBeReplacedLeavesEveryTargetAsItWas) {
    const struct {
        const char* what;
        size_t output;
        size_t target;       // the one that becomes a folder
        bool atFirstRename;  // else before the run
        std::string error;
    } cases[] = {
        {"SD.BIN a folder", 0, 2, false,
         "vardpack: out/OLM/SD.BIN: cannot be replaced (it is a folder); no file of out/OLM was replaced\n"},
        {"FGTGRAPH.BIN made a folder at the first step", 0, 1, true,
         "vardpack: out/OLM/FGTGRAPH.BIN: cannot be replaced (it is a folder); no file of out/OLM was replaced\n"},
        {"the sheet made a folder at the first step", 1, 1, true, "vardpack: copies/new.cue: cannot be written\n"},
        {"the data file made a folder at the first step", 1, 0, true, "vardpack: copies/new.bin: cannot be written\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Output& o = outputs[c.output];
        putOldFiles(c.output);
        const fs::path blocked = *root / o.folder / o.targets[c.target];
        auto makeFolder = [blocked](pid_t) {
            fs::remove(blocked);
            fs::create_directory(blocked);
            writeFile(blocked / "keep.txt", "kept\n");
        };
        Stop stop;
        if (c.atFirstRename) {
            stop = Stop{isReplacementStep, 1, makeFolder};
        } else {
            makeFolder(0);
        }
        const TracedRun r = runVardpack(o.arguments, *root, stop);
        EXPECT_EQ(r.stopped, c.atFirstRename);
        EXPECT_EQ(r.status, 1);
        const std::string& clean = (*cleanRuns)[c.output].out;
        EXPECT_EQ(r.out, clean.substr(0, clean.rfind("written: ")));
        EXPECT_EQ(r.err, c.error);
        for (size_t t = 0; t < o.targets.size(); ++t) {
            if (t == c.target) continue;
            EXPECT_EQ(targetHolds(c.output, t), "old " + o.targets[t]);
        }
        EXPECT_EQ(entries(blocked), "keep.txt\n");
        EXPECT_EQ(readText(blocked / "keep.txt"), "kept\n");
        std::string listed = targetEntries(c.output);
        listed.insert(listed.find(o.targets[c.target] + "\n") + o.targets[c.target].size(), "/");
        EXPECT_EQ(entries(*root / o.folder), listed);
    }
}

// A target that the system will not let be replaced, marked immutable
// (which even root may not rename over or link): the run fails with what the
// system said, every target as it was and nothing else beside them.
TEST_F(VardpackFolderSafety, AnImmutableTargetLeavesEveryTargetAsItWas) {
    const struct {
        size_t output;
        size_t target;
        std::string error;
    } cases[] = {
        {0, 1,
         "vardpack: out/OLM/FGTGRAPH.BIN: cannot be replaced (Operation not permitted); no file of out/OLM was "
         "replaced\n"},
        {1, 1, "vardpack: copies/new.cue: cannot be written\n"},
    };
    for (const auto& c : cases) {
        const Output& o = outputs[c.output];
        SCOPED_TRACE(o.name);
        putOldFiles(c.output);
        const std::string marked = "'" + (*root / o.folder / o.targets[c.target]).string() + "'";
        if (std::system(("chattr +i " + marked + " 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "no immutable files here";
        const TracedRun r = runVardpack(o.arguments, *root);
        const bool cleared = std::system(("chattr -i " + marked).c_str()) == 0;
        ASSERT_TRUE(cleared);
        EXPECT_EQ(r.status, 1);
        const std::string& clean = (*cleanRuns)[c.output].out;
        EXPECT_EQ(r.out, clean.substr(0, clean.rfind("written: ")));
        EXPECT_EQ(r.err, c.error);
        for (size_t t = 0; t < o.targets.size(); ++t) EXPECT_EQ(targetHolds(c.output, t), "old " + o.targets[t]);
        EXPECT_EQ(entries(*root / o.folder), targetEntries(c.output));
    }
}

// An interrupt (SIGTERM, SIGHUP, SIGINT) at any step of the replacement
// ends the run with status 130 and every target old, or every target new,
// and nothing else beside them.
TEST_F(VardpackFolderSafety, AnInterruptAmongTheRenamesLeavesAllOldOrAllNew) {
    const int signals[] = {SIGTERM, SIGHUP, SIGINT};
    for (size_t o = 0; o < std::size(outputs); ++o) {
        for (const int signal : signals) {
            int reached = 0;
            for (int n = 1;; ++n) {
                SCOPED_TRACE(std::string(outputs[o].name) + ", signal " + std::to_string(signal) + " at step " +
                             std::to_string(n));
                putOldFiles(o);
                const TracedRun r =
                    runVardpack(outputs[o].arguments, *root, Stop{isReplacementStep, n, [signal](pid_t pid) { kill(pid, signal); }});
                if (!r.stopped) break;
                ++reached;
                EXPECT_EQ(r.status, 130);
                EXPECT_EQ(r.signal, 0);
                expectAllOldOrAllNew(o);
                EXPECT_EQ(entries(*root / outputs[o].folder), targetEntries(o));
            }
            EXPECT_GE(reached, static_cast<int>(outputs[o].targets.size())) << outputs[o].name << ": too few steps";
        }
    }
}

// A kill (SIGKILL) at any step of the replacement leaves, beside the targets, only files
// named for the process, each whole: an old file or a new one; no target's
// old contents are lost unless it holds its new ones. The next run says
// what each of those files is and leaves it, as it leaves the files of a
// running process and names that are not its own.
TEST_F(VardpackFolderSafety, AKillLeavesNamedWholeFilesThatTheNextRunReports) {
    for (size_t o = 0; o < std::size(outputs); ++o) {
        const Output& output = outputs[o];
        const CleanRun& clean = (*cleanRuns)[o];
        const fs::path folder = *root / output.folder;
        int reached = 0;
        for (int n = 1;; ++n) {
            SCOPED_TRACE(std::string(output.name) + ", killed at step " + std::to_string(n));
            putOldFiles(o);
            const TracedRun r = runVardpack(output.arguments, *root, Stop{isReplacementStep, n, [](pid_t pid) { kill(pid, SIGKILL); }});
            if (!r.stopped) break;
            ++reached;
            EXPECT_EQ(r.signal, SIGKILL);

            std::set<std::string> whole(clean.oldFiles.begin(), clean.oldFiles.end());
            whole.insert(clean.newFiles.begin(), clean.newFiles.end());
            std::set<std::string> contents;
            const std::regex named("\\.vardpack-" + std::to_string(r.pid) + "-[0-9]+\\.(tmp|old)");
            std::vector<std::string> leftovers;
            for (const auto& entry : fs::directory_iterator(folder)) {
                const std::string name = entry.path().filename().string();
                const std::string bytes = readText(entry.path());
                EXPECT_TRUE(entry.is_regular_file()) << name;
                EXPECT_EQ(whole.count(bytes), 1u) << name << " is not a whole old or new file: " << digest(bytes);
                contents.insert(bytes);
                if (std::find(output.targets.begin(), output.targets.end(), name) != output.targets.end()) continue;
                EXPECT_TRUE(std::regex_match(name, named)) << name << " is not named for the process";
                leftovers.push_back(name);
            }
            for (size_t t = 0; t < output.targets.size(); ++t) {
                const bool replaced = readText(folder / output.targets[t]) == clean.newFiles[t];
                EXPECT_TRUE(replaced || contents.count(clean.oldFiles[t]) == 1) << output.targets[t] << ": its old file is lost";
            }

            // Not of a stopped run: a file of this running process, and
            // names of another form.
            const std::string running = ".vardpack-" + std::to_string(getpid()) + "-1.old";
            const std::string pid = std::to_string(r.pid);
            const std::string others[] = {".vardpack-" + pid + ".tmp", "x.vardpack-" + pid + "-1.old",
                                          ".vardpack-" + pid + "-1.tmp~", ".vardpack-" + pid + "-.old"};
            writeFile(folder / running, "running\n");
            for (const std::string& other : others) writeFile(folder / other, "other\n");

            std::sort(leftovers.begin(), leftovers.end());
            std::string report;
            for (const std::string& name : leftovers) {
                const bool backup = name.substr(name.size() - 4) == ".old";
                report += "vardpack: " + (output.folder / name).string() + ": left by vardpack process " +
                          std::to_string(r.pid) +
                          (backup ? ", stopped while it replaced files: an old file, whole, kept as it is\n"
                                  : ", stopped before it finished: a new file, perhaps not whole, kept as it is\n");
            }
            const std::string before = entries(folder);
            const TracedRun next = runVardpack(output.arguments, *root);
            EXPECT_EQ(next.status, 0);
            EXPECT_EQ(next.out, clean.out);
            EXPECT_EQ(next.err, report);
            for (size_t t = 0; t < output.targets.size(); ++t)
                EXPECT_EQ(targetHolds(o, t), "new " + output.targets[t]);
            std::string now = entries(folder);
            for (const std::string& target : output.targets)
                if (before.find(target + "\n") == std::string::npos) now.erase(now.find(target + "\n"), target.size() + 1);
            EXPECT_EQ(now, before) << "the next run removed or added a file beside the targets";
        }
        EXPECT_GE(reached, static_cast<int>(output.targets.size())) << output.name << ": too few steps";
    }
}

// A signal while the new files are written, held as the second temporary
// file is opened: the temporary files go, and the old files stay, or where
// the run made OUTPUT, OUTPUT goes too.
TEST_F(VardpackFolderSafety, AnInterruptWhileWritingRemovesTheTemporaryFiles) {
    for (const bool made : {false, true}) {
        for (const int signal : {SIGHUP, SIGTERM}) {
            SCOPED_TRACE(std::string(made ? "OUTPUT made by the run" : "OUTPUT/OLM holding the old files") + ", signal " +
                         std::to_string(signal));
            std::vector<std::string> arguments = outputs[0].arguments;
            fs::remove_all(*root / "made");
            if (made) {
                arguments.back() = "made/out";
            } else {
                putOldFiles(0);
            }
            const TracedRun r =
                runVardpack(arguments, *root, Stop{opensTemporary, 2, [signal](pid_t pid) { kill(pid, signal); }});
            EXPECT_TRUE(r.stopped);
            EXPECT_EQ(r.status, 130);
            EXPECT_EQ(r.signal, 0);
            if (made) {
                EXPECT_FALSE(fs::exists(*root / "made"));
                continue;
            }
            EXPECT_EQ(entries(*root / outputs[0].folder), targetEntries(0));
            for (size_t t = 0; t < outputs[0].targets.size(); ++t)
                EXPECT_EQ(targetHolds(0, t), "old " + outputs[0].targets[t]);
        }
    }
}

// A file size limit below EVEGRAPH.BIN's size: a write error with what the
// system says, status 1, no temporary file, and of the folders only those
// that were there before the run. (The signal of the limit is ignored in
// the cases about the folders, as a shell's trap leaves it, so that they
// do not depend on vardpack ignoring it.)
TEST_F(VardpackFolderSafety, AFileSizeLimitIsAWriteErrorThatLeavesOnlyWhatWasThere) {
    const rlim_t limit = 1 << 20;
    const std::string report = (*cleanRuns)[0].out.substr(0, (*cleanRuns)[0].out.rfind("written: "));
    const struct {
        const char* what;
        std::string output;
        bool ignoreSignal;
        std::function<void(const fs::path&)> before;  // makes what is there before the run
    } cases[] = {
        {"OUTPUT/OLM holding the old files, the signal as it comes", "out", false,
         [](const fs::path& out) {
             fs::create_directories(out / "OLM");
             writeFile(out / "OLM" / "EVEGRAPH.BIN", "old\n");
             writeFile(out / "OLM" / "notes.txt", "notes\n");
         }},
        {"OUTPUT and its folder not there", "made/out", true, [](const fs::path&) {}},
        {"OUTPUT there and empty", "empty", true, [](const fs::path& out) { fs::create_directories(out); }},
        {"OUTPUT/OLM there with another file", "kept", true,
         [](const fs::path& out) {
             fs::create_directories(out / "OLM");
             writeFile(out / "OLM" / "notes.txt", "notes\n");
         }},
    };
    const fs::path work = *root / "limited";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(work);
        fs::create_directories(work);
        c.before(work / c.output);
        const std::map<std::string, std::string> was = snapshot(work);
        const TracedRun r = runVardpack({"../disc", "../none", c.output}, work, Stop{}, Limits{limit, c.ignoreSignal});
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, report);
        EXPECT_EQ(r.err, "vardpack: " + c.output + "/OLM/EVEGRAPH.BIN: cannot be written (" + c.output +
                             "/OLM/.vardpack-" + std::to_string(r.pid) + "-1.tmp: File too large)\n");
        EXPECT_EQ(snapshot(work), was);
    }
}

// No output leads to the disc's files through a link, either way: the run
// fails with status 1 before anything is written, and every file of the
// disc and of OUTPUT is as it was.
TEST_F(VardpackFolderSafety, NoLinkLetsTheOutputReplaceTheDiscsFiles) {
    const fs::path work = *root / "linked";
    const std::string refusal = ", which OUTPUT may not replace; nothing was written\n";
    auto refused = [&refusal](const std::string& target, const std::string& read) {
        return "vardpack: out/OLM/" + target + ": is the disc's file " + read + refusal;
    };
    const struct {
        const char* what;
        std::string disc;
        std::function<void()> make;
        std::string error;
    } cases[] = {
        {"OUTPUT/OLM a link to the disc's OLM", "disc",
         [&work] {
             fs::create_directories(work / "out");
             fs::create_directory_symlink(fs::absolute(work / "disc" / "OLM"), work / "out" / "OLM");
         },
         refused("EVEGRAPH.BIN", "disc/OLM/EVEGRAPH.BIN") + refused("FGTGRAPH.BIN", "disc/OLM/FGTGRAPH.BIN") +
             refused("SD.BIN", "disc/OLM/SD.BIN")},
        {"the disc's OLM a link into OUTPUT", "other",
         [&work] {
             fs::create_directories(work / "other");
             fs::rename(work / "disc" / "OLM", work / "out" / "OLM");
             fs::create_directory_symlink(fs::absolute(work / "out" / "OLM"), work / "other" / "OLM");
         },
         refused("EVEGRAPH.BIN", "other/OLM/EVEGRAPH.BIN") + refused("FGTGRAPH.BIN", "other/OLM/FGTGRAPH.BIN") +
             refused("SD.BIN", "other/OLM/SD.BIN")},
        {"OUTPUT/OLM/SD.BIN a link to the disc's SD.BIN", "disc",
         [&work] {
             fs::create_directories(work / "out" / "OLM");
             fs::create_symlink(fs::absolute(work / "disc" / "OLM" / "SD.BIN"), work / "out" / "OLM" / "SD.BIN");
         },
         refused("SD.BIN", "disc/OLM/SD.BIN")},
        {"OUTPUT/OLM/SD.BIN a link to the disc's image", "disc.iso",
         [&work] {
             fs::copy_file(*root / "disc.iso", work / "disc.iso");
             fs::create_directories(work / "out" / "OLM");
             fs::create_symlink(fs::absolute(work / "disc.iso"), work / "out" / "OLM" / "SD.BIN");
         },
         refused("SD.BIN", "disc.iso")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(work);
        fs::create_directories(work / "out");
        fs::copy(*root / "disc", work / "disc", fs::copy_options::recursive);
        fs::copy(*root / "edits", work / "edits", fs::copy_options::recursive);
        c.make();
        const std::map<std::string, std::string> was = snapshot(work);
        const ProcessResult clean = runProcess(vardpack, {c.disc, "edits", "clean"}, work.string());
        ASSERT_EQ(clean.status, 0) << clean.err;
        fs::remove_all(work / "clean");
        const ProcessResult r = runProcess(vardpack, {c.disc, "edits", "out"}, work.string());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, clean.out.substr(0, clean.out.rfind("written: ")));
        EXPECT_EQ(r.err, c.error);
        EXPECT_EQ(snapshot(work), was);
    }
}

// A NEW of 249 characters, as a plain image and as a sheet whose data file
// has a name as long: the temporary names stay within the system's 255.
TEST_F(VardpackFolderSafety, ANewImageOfALongNameIsWritten) {
    const struct {
        const char* what;
        std::string disc;
        std::string extension;
        std::string dataExtension;  // the data file beside a new sheet; empty for a plain image
        fs::path data;              // what it must hold
    } cases[] = {
        {"ISO", "disc.iso", ".iso", "", "disc.iso"},
        {"cue sheet", "images/disc.cue", ".cue", ".bin", "images/disc.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = std::string(249 - c.extension.size(), 'n') + c.extension;
        ASSERT_EQ(name.size(), 249u);
        fs::remove_all(*root / "long");
        fs::create_directories(*root / "long");
        const ProcessResult r = runProcess(vardpack, {c.disc, "none", "--image", "long/" + name}, root->string());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "0 pictures changed, 670 kept\nno sector changed\nwritten: long/" + name + "\n");
        if (c.dataExtension.empty()) {
            EXPECT_EQ(entries(*root / "long"), name + "\n");
            EXPECT_TRUE(readBytes(*root / "long" / name) == readBytes(*root / c.data)) << "not the image byte for byte";
        } else {
            const std::string data = std::string(249 - c.extension.size(), 'n') + c.dataExtension;
            EXPECT_EQ(entries(*root / "long"), data + "\n" + name + "\n");
            EXPECT_TRUE(readBytes(*root / "long" / data) == readBytes(*root / c.data)) << "not the image byte for byte";
            EXPECT_NE(readText(*root / "long" / name).find("\"" + data + "\""), std::string::npos);
        }
    }
}

}  // namespace
