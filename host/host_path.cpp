#include "host/host_path.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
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

void printText(const std::string& text) {
#ifdef _WIN32
    HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (console != INVALID_HANDLE_VALUE && console != nullptr && GetConsoleMode(console, &mode)) {
        std::fflush(stdout);
        const std::wstring wide = toWide(text, CP_UTF8, false);
        DWORD written = 0;
        WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
#endif
    std::fputs(text.c_str(), stdout);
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
