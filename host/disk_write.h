// Writing files so that they stay: their data put on the disk before the
// run goes on, and a new file put in the place of an old one in one step, so
// that a failure or a crash leaves the old file or the new one, never a mix.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>

// Writes out the stream's buffer and has the system put the file's data on
// the disk (fsync; FlushFileBuffers on Windows). False if either fails.
bool flushToDisk(std::FILE* file);

// Writes bytes[0, count) as the whole of the file `path` and has the system
// put them on the disk; false if any step fails, with `reason`, if given,
// set to what the system said.
bool writeFileToDisk(const std::filesystem::path& path, const void* bytes, size_t count, std::string* reason = nullptr);

// Renames `from` to `to`, replacing a file of that name in one step
// (rename; MoveFileExW with MOVEFILE_REPLACE_EXISTING on Windows).
bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file; false if it is still there.
bool removeFile(const std::filesystem::path& path);
