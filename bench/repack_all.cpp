// A vardpack run that packs every picture of the disc anew, as if all 670
// were edited, against a vard run over the same disc, Linux only. The
// repack is vardpack's own procedures in this process: the disc read and
// extracted in memory, every entry packed on as many threads as the machine
// has, the new archives assembled and extracted again to check them. The
// vard run is the real program as a child, into an empty folder. The two
// alternate; each median is of RUNS rounds.
// Usage: repack_all VARD DISC WORK [RUNS]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "vardpack/disc_entries.h"
#include "vardpack/disc_load.h"
#include "vardpack/rebuild.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One repack of every entry; false if it did not come out whole.
bool repackAll(const fs::path& disc, double& seconds, int32_t& packed) {
    const auto start = std::chrono::steady_clock::now();
    PackWorkspace* pw = new PackWorkspace{};
    pw->disc.place = disc;
    // Every entry edited to its own picture: each packed anew.
    const EditPicture same = [](PackWorkspace&, int32_t, const Picture& own, EditedPicture& edited, void*) {
        std::memcpy(edited.palette, own.palette, static_cast<size_t>(2 * own.colourCount));
        std::memcpy(edited.pixels, own.rows, static_cast<size_t>(pictureRowBytes(own) * own.height));
        return true;
    };
    bool done = takePackWorkspace(*pw) && loadDisc(*pw) && extractDisc(*pw, same, nullptr, 0) &&
                rebuildArchives(*pw);
    packed = countEntries(*pw, entryEdited);
    for (const std::string& error : pw->errors) std::fprintf(stderr, "%s\n", error.c_str());
    giveBackPackWorkspace(*pw);
    delete pw;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return done;
}

// vard over the disc into an empty folder.
bool vardRun(const std::string& vard, const fs::path& disc, const fs::path& folder, double& seconds) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string variable = "VARD_DRIVE_Q=" + disc.string();
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(const_cast<char*>(variable.c_str()));
    env.push_back(nullptr);
    const std::string command = "cd '" + folder.string() + "' && exec '" + vard + "' q >/dev/null";
    char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(command.c_str()), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, "/bin/sh", nullptr, nullptr, argv, env.data()) != 0) return false;
    int status = 0;
    waitpid(child, &status, 0);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: repack_all VARD DISC WORK [RUNS]\n");
        return 2;
    }
    const std::string vard = fs::absolute(argv[1]).string();
    const fs::path disc = fs::absolute(argv[2]);
    const fs::path work = fs::absolute(argv[3]);
    const int runs = argc > 4 ? std::max(3, std::atoi(argv[4])) : 7;
    std::vector<double> repack, extract;
    int32_t packed = 0;
    for (int r = 0; r < runs; ++r) {
        double a = 0, b = 0;
        if (!repackAll(disc, a, packed) || !vardRun(vard, disc, work / "vard-run", b)) {
            std::fprintf(stderr, "repack_all: a run failed\n");
            return 1;
        }
        repack.push_back(a);
        extract.push_back(b);
    }
    fs::remove_all(work / "vard-run");
    const double ratio = median(repack) / median(extract);
    std::printf("repack of all %d pictures on %u threads, median of %d: %.0f ms; vard run %.0f ms; ratio %.2f (goal <= 5)\n",
                packed, std::thread::hardware_concurrency(), runs, median(repack) * 1e3, median(extract) * 1e3, ratio);
    return 0;
}
