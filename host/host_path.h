// File names as the host has them. On Windows a name is UTF-16 and every
// file is opened through the wide-character interfaces, so that any name
// that Windows itself can open works whatever the ANSI code page; messages
// carry such a name as UTF-8 and show it on a console as wide characters.
// Elsewhere a name is the bytes it has, and nothing is converted.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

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

// The name beside `target` under which its new contents are written before
// they replace it: ".vardpack-PID-N.tmp", N counting from 1 the names asked
// for with the same `named` (which the caller starts at 0 and keeps for
// all the files of one output, so that no two of them share a name). It
// names neither the target nor anything of its length, so that it is a
// valid name beside any target of a valid name (at most 255 characters).
std::filesystem::path temporaryBeside(const std::filesystem::path& target, unsigned long& named);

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

// True if the last part of `entry` is the name `wanted`, ASCII letters
// matched without regard to case; with `versionSuffix` also when `entry`
// ends in the ";1" that CD file systems add. Compares the host's own form of
// the names, so it never fails on a name the code page cannot show.
bool sameFileName(const std::filesystem::path& entry, const std::filesystem::path& wanted, bool versionSuffix);

#ifdef _WIN32
// The arguments of a wide command line (wmain's), each in UTF-8, so that a
// name of any characters reaches a program whatever the ANSI code page.
std::vector<std::string> utf8Arguments(int argc, wchar_t** argv);
#endif
