// Writing files so that they stay: their data put on the disk before the
// run goes on, and a new file put in the place of an old one in one step, so
// that a failure or a crash leaves the old file or the new one, never a mix.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/file_overlay.h"

// Writes out the stream's buffer and has the system put the file's data on
// the disk (fsync; FlushFileBuffers on Windows). False if either fails.
bool flushToDisk(std::FILE* file);

// Writes bytes[0, count) as the whole of the file `path` and has the system
// put them on the disk; false if any step fails, with `reason`, if given,
// set to what the system said.
bool writeFileToDisk(const std::filesystem::path& path, const void* bytes, size_t count, std::string* reason = nullptr);

// Opens `path` as a new file to write (fopen's "wb", or "w+b" for a file
// that is read back as it is written); null with `reason`, what the system
// said, if it cannot be made.
std::FILE* createHostFile(const std::filesystem::path& path, std::string& reason, const char* mode = "wb");

// Ends the writing of `file`, opened by createHostFile: if every write
// succeeded (`written`) has the system put the data on the disk; closes it
// in any case. True if the file is whole on the disk; else false with
// `reason` set to what the system said of the first step that failed (the
// writes' own where `written` is false). With a null `file` false, and
// `reason` as createHostFile left it.
bool finishWrittenFile(std::FILE* file, bool written, std::string& reason);

// Writes the new contents of `file` as the whole of the file `path` in one
// pass, the old bytes and the ranges in turn (zeros for a range without
// bytes), and has the system put them on the disk; false with `reason` if
// any step fails.
bool writeOverlayToDisk(const std::filesystem::path& path, const FileOverlay& file, std::string& reason);

// Renames `from` to `to`, replacing a file of that name in one step
// (rename; MoveFileExW with MOVEFILE_REPLACE_EXISTING on Windows).
bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file; false if it is still there.
bool removeFile(const std::filesystem::path& path);
