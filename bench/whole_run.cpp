// Whole runs of the tool against the I/O floor, Linux only. The two
// programs run one after the other, the order swapped every round, each in
// its own folder: into an empty folder (made afresh before every run) and
// replacing the 670 files of its own earlier run. Before every timed run the
// file system is synced, so that no run pays for the write-back of the one
// before. Prints each median, their ratio, and the peak resident memory of
// the tool's runs (ru_maxrss of the child).
// Usage: whole_run TOOL FLOOR DISC WORK [RUNS]
//        whole_run --busy MICROSECONDS FLOOR DISC WORK [RUNS]
//   TOOL runs as `TOOL Q` with VARD_DRIVE_Q=DISC, FLOOR as `FLOOR DISC`,
//   both with the folder as the current directory and standard output
//   going to /dev/null; WORK is a scratch folder; RUNS (default 11, at
//   least 7) rounds for each of the two cases. With --busy, the floor with
//   that much computation before each file (`FLOOR --busy N DISC`) takes
//   the tool's place: what the same CPU time costs without any decoding.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Program {
    const char* name;
    std::vector<std::string> argv;
};

struct Measure {
    double seconds;
    double userSeconds;
    double systemSeconds;
    long maxRssKiB;
};

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// Runs `program` with `folder` as its current directory; exits if it fails.
Measure runIn(const Program& program, const fs::path& folder, const std::string& disc) {
    std::vector<char*> argv;
    for (const std::string& a : program.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        std::exit(2);
    }
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || chdir(folder.c_str()) != 0 ||
            setenv("VARD_DRIVE_Q", disc.c_str(), 1) != 0)
            _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) {
        std::perror("wait4");
        std::exit(2);
    }
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "whole_run: %s failed in %s (status %d)\n", program.name, folder.c_str(), status);
        std::exit(1);
    }
    return {std::chrono::duration<double>(end - start).count(), seconds(usage.ru_utime), seconds(usage.ru_stime),
            usage.ru_maxrss};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The names and sizes of the files in a folder.
std::map<std::string, uintmax_t> listing(const fs::path& folder) {
    std::map<std::string, uintmax_t> files;
    for (const auto& entry : fs::directory_iterator(folder)) files[entry.path().filename().string()] = entry.file_size();
    return files;
}

void fresh(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
}

struct Case {
    const char* what;
    bool replacing;
    double goal;  // the most that the tool's ratio may be; 0 for none
};

}  // namespace

int main(int argc, char** argv) {
    const bool busy = argc >= 2 && std::string(argv[1]) == "--busy";
    const std::string busyMicroseconds = busy && argc >= 3 ? argv[2] : "";
    if (busy) {
        // MICROSECONDS stands where TOOL would; the rest is read as usual.
        argv += 1;
        argc -= 1;
    }
    if (argc < 5 || argc > 6) {
        std::fprintf(stderr,
                     "usage: whole_run TOOL FLOOR DISC WORK [RUNS]\n"
                     "       whole_run --busy MICROSECONDS FLOOR DISC WORK [RUNS]\n");
        return 2;
    }
    const std::string disc = fs::absolute(argv[3]).string();
    const fs::path work = fs::absolute(argv[4]);
    const int runs = argc == 6 ? std::atoi(argv[5]) : 11;
    if (runs < 7) {
        std::fprintf(stderr, "whole_run: at least 7 runs\n");
        return 2;
    }
    const std::string floorPath = fs::absolute(argv[2]).string();
    const Program programs[2] = {
        busy ? Program{"busy", {floorPath, "--busy", busyMicroseconds, disc}}
             : Program{"tool", {fs::absolute(argv[1]).string(), "Q"}},
        {"floor", {floorPath, disc}},
    };

    // One run of each, to check that both make the same 670 files (and to
    // bring the disc into the page cache).
    for (const Program& p : programs) fresh(work / p.name);
    for (const Program& p : programs) runIn(p, work / p.name, disc);
    const auto toolFiles = listing(work / programs[0].name);
    if (toolFiles.size() != 670 || toolFiles != listing(work / "floor")) {
        std::fprintf(stderr, "whole_run: the %s and the floor do not make the same 670 files\n", programs[0].name);
        return 1;
    }

    // Replacing files is the file system's cost more than the tool's, as
    // the busy control shows: it is measured and has no goal of its own.
    const Case cases[] = {
        {"into an empty folder", false, 1.8},
        {"replacing the files of an earlier run", true, 0},
    };
    long toolRss = 0, floorRss = 0;
    for (const Case& c : cases) {
        std::vector<double> wall[2], user[2], system[2];
        for (int round = 0; round < runs; ++round) {
            for (int k = 0; k < 2; ++k) {
                const int which = (round + k) % 2;  // the order swaps every round
                const fs::path folder = work / programs[which].name;
                if (!c.replacing) fresh(folder);
                sync();
                const Measure m = runIn(programs[which], folder, disc);
                wall[which].push_back(m.seconds);
                user[which].push_back(m.userSeconds);
                system[which].push_back(m.systemSeconds);
                long& rss = which == 0 ? toolRss : floorRss;
                rss = std::max(rss, m.maxRssKiB);
            }
        }
        const double tool = median(wall[0]), floor = median(wall[1]);
        std::printf("whole run %s, median of %d: %s %.1f ms, floor %.1f ms, ratio %.2f", c.what, runs,
                    programs[0].name, tool * 1e3, floor * 1e3, tool / floor);
        // The goals are the tool's; the control only shows where it stands.
        if (!busy && c.goal > 0) std::printf(" (goal <= %.2f)", c.goal);
        std::printf("\n");
        for (int which = 0; which < 2; ++which) {
            std::printf("  %-5s median user %.1f ms, system %.1f ms; each run's ms:", programs[which].name,
                        median(user[which]) * 1e3, median(system[which]) * 1e3);
            for (const double s : wall[which]) std::printf(" %.1f", s * 1e3);
            std::printf("\n");
        }
    }
    std::printf("peak resident memory: %s %ld KiB (%.2f MiB%s), floor %ld KiB\n", programs[0].name, toolRss,
                static_cast<double>(toolRss) / 1024.0, busy ? "" : ", goal < 4 MiB", floorRss);
    fs::remove_all(work);
    return 0;
}
