// Temporary folders for tests that write files, one per test, removed and
// made anew on every use so that no run sees an earlier run's files; all
// of a process's folders go when it ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A new, empty folder under the system's temporary directory, named after
// `name` and this process, so that tests running in parallel do not meet.
std::filesystem::path freshFolder(const std::string& name);

// Every regular file of `folder`, by name, in name order.
std::string listFiles(const std::filesystem::path& folder);

// Every byte of `file` (none if it cannot be read).
std::vector<uint8_t> readBytes(const std::filesystem::path& file);

// Writes `bytes` as the whole of `path`; gives back `path`.
std::filesystem::path writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// The little-endian number of `count` bytes at `offset` of `bytes`.
uint32_t littleEndian(const std::vector<uint8_t>& bytes, size_t offset, int count);
