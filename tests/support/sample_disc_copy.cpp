#include "tests/support/sample_disc_copy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#ifndef MKDISC_BINARY
#error "MKDISC_BINARY must name the mkdisc program"
#endif
#ifndef VARD_TEST_CACHE
#error "VARD_TEST_CACHE must name the folder of the discs made for the build"
#endif

namespace fs = std::filesystem;

namespace {

// What tells one build of mkdisc from the next: its size and modification time.
std::string programStamp() {
    std::error_code error;
    const auto size = fs::file_size(MKDISC_BINARY, error);
    const auto time = fs::last_write_time(MKDISC_BINARY, error);
    std::ostringstream stamp;
    stamp << size << " " << time.time_since_epoch().count() << "\n";
    return stamp.str();
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

// The cache's folder for `options`: "seed-1" for none, else the options
// joined by "_" without their dashes ("drawn", "seed_2").
std::string cacheName(const std::vector<std::string>& options) {
    if (options.empty()) return "seed-1";
    std::string name;
    for (const std::string& option : options) {
        if (!name.empty()) name += "_";
        name += option.substr(option.find_first_not_of('-'));
    }
    return name;
}

}  // namespace

ProcessResult copySampleDisc(const fs::path& folder, const std::vector<std::string>& options) {
    const fs::path cache = fs::path(VARD_TEST_CACHE) / cacheName(options);
    const fs::path disc = cache / "disc", stampFile = cache / "made-by";
    fs::create_directories(cache);
    // One process makes the disc; the others wait for it here, and each
    // copies under the lock, so that none copies a disc being made anew.
    const int lock = open((cache / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        if (lock >= 0) close(lock);
        ProcessResult failed;
        failed.err = "cannot lock " + (cache / "lock").string();
        return failed;
    }
    ProcessResult result;
    const std::string stamp = programStamp();
    if (readText(stampFile) != stamp || !fs::is_directory(disc)) {
        fs::remove(stampFile);
        fs::remove_all(disc);
        std::vector<std::string> arguments = {disc.string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        result = runProcess(MKDISC_BINARY, arguments, cache.string());
        if (result.status == 0) writeText(stampFile, stamp);
    } else {
        result.status = 0;
    }
    if (result.status == 0) {
        std::error_code error;
        fs::create_directories(folder, error);
        if (!error) fs::copy(disc, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
        if (error) {
            result.status = -1;
            result.err = "cannot copy " + disc.string() + " into " + folder.string() + ": " + error.message();
        }
    }
    flock(lock, LOCK_UN);
    close(lock);
    return result;
}
