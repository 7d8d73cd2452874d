// What a run that writes files tells its caller as it goes, since it never
// prints and never installs a signal handler itself: the notes for the
// user (a line "WHAT: what", at the point where it is met), and the
// temporary files and folders it has made, so that the caller's handling of
// interrupts can remove them (a program's main gives the hooks of
// host/interrupts.h; a test or the page may give none).
//
// Every member may be null: that part is then not told.
#pragma once

#include <filesystem>
#include <string>

struct RunHooks {
    void* context = nullptr;
    // A note: not an error, the run goes on.
    void (*note)(void* context, const std::string& line) = nullptr;
    // A temporary file (folder false) or a folder the run made (folder
    // true), from `listed` until `unlisted`: an interrupt meanwhile must
    // remove it (a folder only once it is empty, after the files).
    void (*listed)(void* context, const std::filesystem::path& path, bool folder) = nullptr;
    void (*unlisted)(void* context, const std::filesystem::path& path, bool folder) = nullptr;
    // The steps from `hold` to `release` are done all or not begun: an
    // interrupt that comes meanwhile waits for `release`. Not nested.
    void (*hold)(void* context) = nullptr;
    void (*release)(void* context) = nullptr;
};

// Each calls the hook of that name, if `hooks` and it are there.
void tellNote(const RunHooks* hooks, const std::string& line);
void tellListed(const RunHooks* hooks, const std::filesystem::path& path, bool folder);
void tellUnlisted(const RunHooks* hooks, const std::filesystem::path& path, bool folder);
void tellHold(const RunHooks* hooks);
void tellRelease(const RunHooks* hooks);
