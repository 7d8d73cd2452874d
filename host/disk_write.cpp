/*
 * Creates, fills, flushes and closes files through stdio, and renames or removes them by path.
 * Both whole-file writers open with createHostFile and end in finishWrittenFile, which closes the
 * stream on success and failure alike. Reasons come from the system's last-error state, so it is
 * cleared ahead of a step and read straight after a failure, before another call can change it.
 */
#include "host/disk_write.h"

#include <algorithm>
#include <cstdint>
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
    // fsync covers only what the system already holds, so the stream's own buffer has to go down
    // first.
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
    std::FILE* file = createHostFile(path, failure);
    // With a null file nothing is written, and the reason createHostFile stored passes through
    // untouched.
    const bool written = finishWrittenFile(file, file != nullptr && std::fwrite(bytes, 1, count, file) == count, failure);
    if (reason != nullptr) *reason = failure;
    return written;
}

std::FILE* createHostFile(const std::filesystem::path& path, std::string& reason, const char* mode) {
    // The reason of a failure from here on is this file's, not one left
    // from before.
    clearSystemError();
    std::FILE* file = openHostFile(path, mode);
    if (file == nullptr) reason = systemErrorText();
    return file;
}

bool finishWrittenFile(std::FILE* file, bool written, std::string& reason) {
    if (file == nullptr) return false;
    if (!written) reason = systemErrorText();
    const bool flushed = written && flushToDisk(file);
    if (written && !flushed) reason = systemErrorText();
    // Any earlier reason is already stored; clearing here keeps a failed fclose from reporting a
    // stale one.
    clearSystemError();
    const bool closed = std::fclose(file) == 0;
    if (written && flushed && !closed) reason = systemErrorText();
    return written && flushed && closed;
}

bool writeOverlayToDisk(const std::filesystem::path& path, const FileOverlay& file, std::string& reason) {
    std::FILE* out = createHostFile(path, reason);
    if (out == nullptr) return false;
    // The zeros of a range without bytes go from here, a piece at a time.
    static const uint8_t zeros[64 * 1024] = {};
    bool written = true;
    int64_t at = 0;
    // After one failed write the later pieces are skipped, so the error state still belongs to
    // that first failure.
    auto put = [&](const uint8_t* bytes, int64_t count) {
        written = written && std::fwrite(bytes, 1, static_cast<size_t>(count), out) == static_cast<size_t>(count);
    };
    // Output is sequential, so ranges must ascend without overlapping. With size 10 and one range
    // of 2 bytes at offset 4: base bytes 0 to 3, the range, then base bytes 6 to 9.
    for (const ByteRange& range : file.ranges) {
        if (range.offset > at) put(file.base + at, range.offset - at);
        if (range.bytes != nullptr) {
            put(range.bytes, range.count);
        } else {
            for (int64_t done = 0; done < range.count; done += static_cast<int64_t>(sizeof zeros))
                put(zeros, std::min<int64_t>(static_cast<int64_t>(sizeof zeros), range.count - done));
        }
        at = range.offset + range.count;
    }
    if (file.size > at) put(file.base + at, file.size - at);
    return finishWrittenFile(out, written, reason);
}

bool removeFile(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // present.
    return !std::filesystem::exists(std::filesystem::symlink_status(path, error));
}
