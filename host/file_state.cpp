#include "host/file_state.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

#ifdef _WIN32
int64_t ticks(const FILETIME& time) {
    return static_cast<int64_t>(static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime);
}

std::string toUtf8(const wchar_t* wide) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return std::string();
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &text[0], length, nullptr, nullptr);
    text.resize(static_cast<size_t>(length - 1));
    return text;
}

// The system's text for a Win32 error, in the language of the system.
std::string win32ErrorText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const DWORD length =
        FormatMessageW(flags, nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length > 0 && text != nullptr ? toUtf8(text) : std::string();
    if (text != nullptr) LocalFree(text);
    // The system's messages end in a line end, which a message of ours
    // goes on after.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(error) : message;
}
#endif

}  // namespace

bool readFileState(const std::filesystem::path& path, FileState& state) {
    state = FileState{};
#ifdef _WIN32
    // Read attributes only, sharing everything, so that a file that another
    // program holds open is still looked at; a folder needs backup semantics.
    const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information{};
    FILE_BASIC_INFO basic{};
    const DWORD type = GetFileType(file);
    const bool read = GetFileInformationByHandle(file, &information) != 0 &&
                      GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) != 0;
    CloseHandle(file);
    if (type != FILE_TYPE_DISK || !read) {
        // A console, a pipe or a device such as NUL: there, but no file.
        state.kind = fileOther;
        return true;
    }
    const DWORD attributes = information.dwFileAttributes;
    state.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? fileFolder
                 : (attributes & FILE_ATTRIBUTE_DEVICE) != 0  ? fileOther
                                                               : fileRegular;
    state.volume = information.dwVolumeSerialNumber;
    state.number = static_cast<uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
    state.size = static_cast<int64_t>(static_cast<uint64_t>(information.nFileSizeHigh) << 32 | information.nFileSizeLow);
    state.modified = ticks(information.ftLastWriteTime);
    state.changed = basic.ChangeTime.QuadPart;
    state.readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    return true;
#else
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return false;
    state.kind = S_ISREG(status.st_mode) ? fileRegular : S_ISDIR(status.st_mode) ? fileFolder : fileOther;
    state.volume = static_cast<uint64_t>(status.st_dev);
    state.number = static_cast<uint64_t>(status.st_ino);
    state.size = static_cast<int64_t>(status.st_size);
    constexpr int64_t nanoseconds = 1000000000;
#ifdef __APPLE__
    state.modified = static_cast<int64_t>(status.st_mtimespec.tv_sec) * nanoseconds + status.st_mtimespec.tv_nsec;
    state.changed = static_cast<int64_t>(status.st_ctimespec.tv_sec) * nanoseconds + status.st_ctimespec.tv_nsec;
#else
    state.modified = static_cast<int64_t>(status.st_mtim.tv_sec) * nanoseconds + status.st_mtim.tv_nsec;
    state.changed = static_cast<int64_t>(status.st_ctim.tv_sec) * nanoseconds + status.st_ctim.tv_nsec;
#endif
    // Judged by the permission bits, not by access(): root may write any
    // file, yet a file that nobody may write is one its owner keeps as it is.
    state.readOnly = (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    return true;
#endif
}

bool sameFileState(const FileState& a, const FileState& b) {
    return a.kind == b.kind && a.volume == b.volume && a.number == b.number && a.size == b.size &&
           a.modified == b.modified && a.changed == b.changed;
}

void clearSystemError() {
    errno = 0;
#ifdef _WIN32
    SetLastError(0);
#endif
}

std::string systemErrorText() {
    const int error = errno;
#ifdef _WIN32
    const DWORD win32 = GetLastError();
    if (error == 0 && win32 != 0) return win32ErrorText(win32);
    if (error != 0) return toUtf8(_wcserror(error));
#else
    if (error != 0) return std::strerror(error);
#endif
    return "the system gave no reason";
}
