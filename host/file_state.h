// What a file is and whether it changed: the file that a path names (its
// volume and its number there), its size and its times, as the system
// keeps them. vardpack records them for a disc image when it first reads it
// and compares them again just before it puts a copy in the image's place
// or beside it, so that another program's edit in between is neither lost
// nor copied in part.
//
// Size and modification time alone do not tell: a file patched in place
// keeps its size, and two writes within one tick of a coarse clock keep
// its modification time; a file replaced by a rename is another file with
// perhaps the same size and time. The change time catches what those miss:
// the system sets it at every write and every change of the other times,
// and no program can set it back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

enum FileKind : int {
    fileMissing = 0,  // nothing there, or its state cannot be read
    fileRegular = 1,
    fileFolder = 2,
    fileOther = 3,  // a device, a pipe, a socket
};

struct FileState {
    FileKind kind;
    uint64_t volume;    // st_dev; on Windows the volume serial number
    uint64_t number;    // st_ino; on Windows the file index
    int64_t size;       // bytes
    int64_t modified;   // modification time: nanoseconds since 1970; on Windows 100-nanosecond ticks since 1601
    int64_t changed;    // change time (of the data or of the file's own record), in the same units
    bool readOnly;      // no write permission for anybody; on Windows the read-only attribute
};

// The state of the file at `path`, a link followed to the file it leads
// to. False, with state.kind fileMissing, if there is no such file or its
// state cannot be read.
bool readFileState(const std::filesystem::path& path, FileState& state);

// True if `a` and `b` are states of one file with nothing changed between
// them: the same volume and number, size, modification and change times.
bool sameFileState(const FileState& a, const FileState& b);

// The reason the system gave for the last call that failed, as text in
// UTF-8: errno's, or on Windows the Win32 error's where errno gives none.
// clearSystemError() just before the call makes sure that the reason is
// that call's.
void clearSystemError();
std::string systemErrorText();
