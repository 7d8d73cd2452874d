/*
 * Gives each test process a folder tree of its own, and the listing and reading that tests compare
 * files with. freshFolder hands out subfolders of a single folder named after the process id,
 * which an exit handler removes. The other functions keep no state and work on any path or bytes.
 */
#include "tests/support/folders.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

namespace {

// The folder of this process's test folders, removed when the process ends
// so that no run leaves its discs and pictures behind. Never destroyed, so
// that the clean-up at exit can still name it.
const std::filesystem::path& processFolder() {
    static const std::filesystem::path* folder =
        new std::filesystem::path(std::filesystem::temp_directory_path() / ("vard-test-" + std::to_string(getpid())));
    // Registered once, through the static, and only after `folder` is set, since the handler reads
    // it. The error_code form keeps a failed removal from throwing while the process exits.
    static const int cleanUp = std::atexit([] {
        std::error_code error;
        std::filesystem::remove_all(*folder, error);
    });
    (void)cleanUp;
    return *folder;
}

}  // namespace

std::filesystem::path freshFolder(const std::string& name) {
    const std::filesystem::path folder = processFolder() / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

std::string listFiles(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file()) names.insert(entry.path().filename().string());
    std::string list;
    for (const std::string& name : names) list += name + "\n";
    return list;
}

std::vector<uint8_t> readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t littleEndian(const std::vector<uint8_t>& bytes, size_t offset, int count) {
    uint32_t value = 0;
    // Goes from the highest byte down, so 36 04 gives 0x0436, which is 1078. A range that runs
    // past the end throws through at().
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes.at(offset + static_cast<size_t>(i));
    return value;
}

std::filesystem::path writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}
