/*
 * Puts data on the disk in steps that tell of failure by their return value. writeFileToDisk
 * opens, writes, flushes through flushToDisk and closes; replaceFile can then move such a finished
 * file over an old one.
 */
#include "host/disk_write.h"

#include <cstdio>
#include <system_error>

#include "host/file_state.h"
#include "host/host_path.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

bool flushToDisk(std::FILE* file) {
    // The stream's buffer goes to the system first: the system can only put on the disk what it
    // has been handed.
    if (std::fflush(file) != 0) return false;
#ifdef _WIN32
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
#else
    return fsync(fileno(file)) == 0;
#endif
}

bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The reason of a failure is the call's own, not one left from before.
    clearSystemError();
#ifdef _WIN32
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

bool writeFileToDisk(const std::filesystem::path& path, const void* bytes, size_t count, std::string* reason) {
    std::string failure;
    clearSystemError();
    std::FILE* file = openHostFile(path, "wb");
    if (file == nullptr) {
        if (reason != nullptr) *reason = systemErrorText();
        return false;
    }
    const bool written = std::fwrite(bytes, 1, count, file) == count;
    if (!written) failure = systemErrorText();
    // The flush and the close run even after a short write, so that the stream is always closed.
    // The conditions keep the reason of the first step that failed.
    const bool flushed = flushToDisk(file);
    if (written && !flushed) failure = systemErrorText();
    const bool closed = std::fclose(file) == 0;
    if (written && flushed && !closed) failure = systemErrorText();
    if (reason != nullptr) *reason = failure;
    return written && flushed && closed;
}

bool removeFile(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
    // What is there afterwards decides, not remove's error: a path that never existed counts as
    // removed. symlink_status looks at a link itself, so a link that leads nowhere still counts as
    // there.
    return !std::filesystem::exists(std::filesystem::symlink_status(path, error));
}
