// File names as the host has them. On Windows a name is UTF-16 and every
// file is opened through the wide-character interfaces, so that any name
// that Windows itself can open works whatever the ANSI code page; messages
// carry such a name as UTF-8 and show it on a console as wide characters.
// Elsewhere a name is the bytes it has, and nothing is converted.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

// The value of environment variable `name` as a path; empty if it is not set
// or empty. Read as wide characters on Windows.
std::filesystem::path environmentPath(const char* name);

// std::fopen for a path of any name (`mode` as for fopen: "rb", "wb").
std::FILE* openHostFile(const std::filesystem::path& path, const char* mode);

// The path as a message shows it, in UTF-8: on Windows with backslashes
// only; elsewhere its bytes as they are.
std::string shownPath(const std::filesystem::path& path);

// A file name written in a text file (a cue sheet's FILE): on Windows read as
// UTF-8 where it is valid UTF-8, else in the ANSI code page; elsewhere its
// bytes as they are.
std::filesystem::path pathFromText(const std::string& text);

// Writes UTF-8 text to `stream` (standard output or standard error), after
// what the stream holds: on a Windows console as wide characters, else
// through the stream as bytes (a line feed becomes the host's line end).
void printText(const std::string& text, std::FILE* stream = stdout);

// True if `stream` is a console or terminal rather than a file or pipe.
bool isConsole(std::FILE* stream);

// Writes out the stream's buffer and has the system put the file's data on
// the disk (fsync; FlushFileBuffers on Windows). False if either fails.
bool flushToDisk(std::FILE* file);

// Renames `from` to `to`, replacing a file of that name in one step
// (rename; MoveFileExW with MOVEFILE_REPLACE_EXISTING on Windows).
bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file; false if it is still there.
bool removeFile(const std::filesystem::path& path);

// The name beside `target` under which its new contents are written before
// they replace it: ".vardpack-PID-N.tmp", N counting the names this process
// has asked for from 1. It names neither the target nor anything of its
// length, so that it is a valid name beside any target of a valid name
// (at most 255 characters).
std::filesystem::path temporaryBeside(const std::filesystem::path& target);

// The name under which a replacement keeps the old file while the new one
// takes its place: the temporary's name with ".old" for ".tmp".
std::filesystem::path backupBeside(const std::filesystem::path& temporary);

// True if `name` (a file name, no folder) is one that temporaryBeside or
// backupBeside gives; then `process` is the PID it carries and `backup`
// tells which of the two kinds it is.
bool isVardpackFileName(const std::filesystem::path& name, unsigned long& process, bool& backup);

// True if process `process` is running (it may be another vardpack whose
// files these are).
bool processRunning(unsigned long process);

// Writes bytes[0, count) as the whole of the file `path` and has the system
// put them on the disk; false if any step fails, with `reason`, if given,
// set to what the system said.
bool writeFileToDisk(const std::filesystem::path& path, const void* bytes, size_t count, std::string* reason = nullptr);

// Temporary files that an interrupt (Ctrl+C, SIGTERM, SIGHUP; on Windows
// Ctrl+C, Ctrl+Break and the console closing) must not leave behind: while
// a path is listed, an interrupt removes it and ends the process with status
// 130. At most maxTemporaryFiles at a time. Listing the first one also has a
// file size limit (SIGXFSZ) make the write fail rather than end the process.
constexpr int maxTemporaryFiles = 16;
void listTemporaryFile(const std::filesystem::path& path);
void unlistTemporaryFile(const std::filesystem::path& path);

// Folders the run made for its files, which an interrupt removes too, after
// the temporary files, if they are then empty. They share the list above:
// at most maxMadeFolders of them, so that there is room left for the files.
constexpr int maxMadeFolders = 8;
void listMadeFolder(const std::filesystem::path& path);
void unlistMadeFolder(const std::filesystem::path& path);

// Holds off the interrupts above until releaseInterrupts: one that comes
// meanwhile is acted on when they are released, so that the steps between
// are done all or not begun. Not nested.
void holdInterrupts();
void releaseInterrupts();

// True if the last part of `entry` is the name `wanted`, ASCII letters
// matched without regard to case; with `versionSuffix` also when `entry`
// ends in the ";1" that CD file systems add. Compares the host's own form of
// the names, so it never fails on a name the code page cannot show.
bool sameFileName(const std::filesystem::path& entry, const std::filesystem::path& wanted, bool versionSuffix);
