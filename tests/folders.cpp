/*
 * Process ids keep the paths apart, and listings pass through a set because directory iteration
 * has no fixed order.
 */
#include "tests/folders.h"

#include <unistd.h>

#include <set>

std::filesystem::path freshFolder(const std::string& name) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vard-test-" + std::to_string(getpid())) / name;
    // Leftovers of an earlier call with the same name must go first, since create_directories
    // would keep them.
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
