// What an interrupt of the run does: it removes the temporary files and the
// folders the run made, so that none is left half written, and ends the
// process; and the steps that must be done all or not begun hold it off.
//
// This is process-wide state and belongs to a program's main: it gives
// the run the hooks of interruptHooks, and the run tells its temporary
// files through them (host/run_hooks.h). The handler is installed when the
// first file is listed or the interrupts are first held.
#pragma once

#include <filesystem>
#include <string>

#include "host/run_hooks.h"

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

// The hooks that list a run's temporary files and folders above and hold
// the interrupts off, with `note` (and `context`) for its notes.
RunHooks interruptHooks(void (*note)(void* context, const std::string& line), void* context);
