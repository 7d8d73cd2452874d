// Temporary folders for tests that write files, one per test, removed and
// made anew on every use so that no run sees an earlier run's files.
#pragma once

#include <filesystem>
#include <string>

// A new, empty folder under the system's temporary directory, named after
// `name` and this process, so that tests running in parallel do not meet.
std::filesystem::path freshFolder(const std::string& name);

// Every regular file of `folder`, by name, in name order.
std::string listFiles(const std::filesystem::path& folder);
