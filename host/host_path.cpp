#include "host/host_path.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

using NativeString = std::filesystem::path::string_type;
using NativeChar = NativeString::value_type;

NativeChar asciiUpper(NativeChar c) {
    return (c >= 'a' && c <= 'z') ? static_cast<NativeChar>(c - 'a' + 'A') : c;
}

#ifdef _WIN32
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD rather than an error.
std::string toUtf8(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int wideLength = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::string();
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, &text[0], length, nullptr, nullptr);
    return text;
}

// Text in `codePage` to UTF-16; with `strict`, an empty result for bytes that
// are not valid in it.
std::wstring toWide(const std::string& text, UINT codePage, bool strict) {
    if (text.empty()) return std::wstring();
    const int textLength = static_cast<int>(text.size());
    const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
    const int length = MultiByteToWideChar(codePage, flags, text.data(), textLength, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(codePage, flags, text.data(), textLength, &wide[0], length);
    return wide;
}
#endif

}  // namespace

std::filesystem::path environmentPath(const char* name) {
#ifdef _WIN32
    const std::wstring wideName = toWide(name, CP_ACP, false);
    const wchar_t* value = _wgetenv(wideName.c_str());
    if (value == nullptr) return std::filesystem::path();
    return std::filesystem::path(std::wstring(value));
#else
    const char* value = std::getenv(name);
    if (value == nullptr) return std::filesystem::path();
    return std::filesystem::path(std::string(value));
#endif
}

std::FILE* openHostFile(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
    const std::wstring wideMode = toWide(mode, CP_ACP, false);
    return _wfopen(path.c_str(), wideMode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

std::string shownPath(const std::filesystem::path& path) {
#ifdef _WIN32
    std::wstring wide = path.native();
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    return toUtf8(wide);
#else
    return path.native();
#endif
}

std::filesystem::path pathFromText(const std::string& text) {
#ifdef _WIN32
    std::wstring wide = toWide(text, CP_UTF8, true);
    if (wide.empty()) wide = toWide(text, CP_ACP, false);
    return std::filesystem::path(wide);
#else
    return std::filesystem::path(text);
#endif
}

void printText(const std::string& text, std::FILE* stream) {
#ifdef _WIN32
    HANDLE console = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (console != INVALID_HANDLE_VALUE && console != nullptr && GetConsoleMode(console, &mode)) {
        std::fflush(stream);
        const std::wstring wide = toWide(text, CP_UTF8, false);
        DWORD written = 0;
        WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
#endif
    std::fputs(text.c_str(), stream);
}

bool isConsole(std::FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

bool flushToDisk(std::FILE* file) {
    if (std::fflush(file) != 0) return false;
#ifdef _WIN32
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
#else
    return fsync(fileno(file)) == 0;
#endif
}

bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef _WIN32
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

std::filesystem::path temporaryBeside(const std::filesystem::path& target) {
#ifdef _WIN32
    const unsigned long process = GetCurrentProcessId();
#else
    const unsigned long process = static_cast<unsigned long>(getpid());
#endif
    std::filesystem::path name = ".";
    name += target.filename();
    name += ".vardpack-" + std::to_string(process) + ".tmp";
    return target.parent_path() / name;
}

bool writeFileToDisk(const std::filesystem::path& path, const void* bytes, size_t count) {
    std::FILE* file = openHostFile(path, "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes, 1, count, file) == count;
    const bool flushed = flushToDisk(file);
    const bool closed = std::fclose(file) == 0;
    return written && flushed && closed;
}

bool removeFile(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
    return !std::filesystem::exists(path, error);
}

namespace {

// The listed temporary files, as the system names them, for the interrupt
// handler: fixed storage, so that the handler only reads and unlinks.
constexpr size_t temporaryNameSize = 4096;
std::filesystem::path::value_type temporaryNames[maxTemporaryFiles][temporaryNameSize];
volatile std::sig_atomic_t temporaryListed[maxTemporaryFiles];

extern "C" void removeTemporaryFiles(int) {
    for (int i = 0; i < maxTemporaryFiles; ++i) {
        if (!temporaryListed[i]) continue;
#ifdef _WIN32
        _wunlink(temporaryNames[i]);
#else
        unlink(temporaryNames[i]);
#endif
    }
    _exit(130);
}

}  // namespace

void listTemporaryFile(const std::filesystem::path& path) {
    const auto& name = path.native();
    if (name.size() >= temporaryNameSize) return;
    for (int i = 0; i < maxTemporaryFiles; ++i) {
        if (temporaryListed[i]) continue;
        std::memcpy(temporaryNames[i], name.c_str(), (name.size() + 1) * sizeof name[0]);
        temporaryListed[i] = 1;
        std::signal(SIGINT, removeTemporaryFiles);
        std::signal(SIGTERM, removeTemporaryFiles);
        return;
    }
}

void unlistTemporaryFile(const std::filesystem::path& path) {
    for (int i = 0; i < maxTemporaryFiles; ++i)
        if (temporaryListed[i] && path.native() == temporaryNames[i]) temporaryListed[i] = 0;
}

bool sameFileName(const std::filesystem::path& entry, const std::filesystem::path& wanted, bool versionSuffix) {
    const NativeString name = entry.filename().native();
    const NativeString& want = wanted.native();
    size_t length = name.size();
    if (versionSuffix && length >= 2 && name[length - 2] == ';' && name[length - 1] == '1') length -= 2;
    if (length != want.size()) return false;
    for (size_t i = 0; i < length; ++i)
        if (asciiUpper(name[i]) != asciiUpper(want[i])) return false;
    return true;
}
