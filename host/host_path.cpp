/*
 * Converts file names between the host's native form and the text of messages, arguments and cue
 * sheets, and forms and recognises the names of temporary and backup files. On Windows text passes
 * through toWide and toUtf8, while elsewhere its bytes go through unchanged. isVardpackFileName
 * takes apart what temporaryBeside and backupBeside form, by the same prefix and extensions, and
 * processRunning can test the PID it yields. No state is kept here: the caller holds the name
 * counter.
 */
#include "host/host_path.h"

#include "common/ascii.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <signal.h>  // kill
#include <unistd.h>
#endif

namespace {

using NativeString = std::filesystem::path::string_type;
using NativeChar = NativeString::value_type;

#ifdef _WIN32
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD rather than an error.
std::string toUtf8(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int wideLength = static_cast<int>(wide.size());
    // With no output buffer the call only measures; as the input length is given explicitly, no
    // terminating zero is counted, and the string gets exactly the size of the text.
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
    // Under MB_ERR_INVALID_CHARS the measuring call gives 0 for malformed bytes, and the length
    // check turns that into the empty result that pathFromText looks for.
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
    // The byte E9 followed by "t" is not valid UTF-8, so such a name is read again in the ANSI
    // code page; an empty name stays empty through both.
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
    // GetConsoleMode succeeds only on a console, so output redirected to a file or pipe falls
    // through to fputs below.
    if (console != INVALID_HANDLE_VALUE && console != nullptr && GetConsoleMode(console, &mode)) {
        // WriteConsoleW bypasses the stream's buffer: without the flush, text written earlier
        // could appear after this one.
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

namespace {

unsigned long thisProcess() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

// The names of temporaryBeside and backupBeside: the prefix, the PID, a
// dash, the count, and one of the two extensions.
constexpr char vardpackNamePrefix[] = ".vardpack-";
constexpr char temporaryExtension[] = ".tmp";
constexpr char backupExtension[] = ".old";

// Reads the decimal digits of `name` from `at` on; false if there are none
// or too many for a PID or count.
bool readNumber(const NativeString& name, size_t& at, unsigned long& value) {
    // Nine digits, at most 999999999, fit a 32-bit unsigned long, so `value` cannot overflow.
    constexpr size_t maxDigits = 9;
    const size_t first = at;
    value = 0;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9' && at - first < maxDigits)
        value = value * 10 + static_cast<unsigned long>(name[at++] - '0');
    // A tenth digit stops the loop but is still a digit here, so an overlong number is refused
    // rather than cut.
    return at > first && (at == name.size() || name[at] < '0' || name[at] > '9');
}

// True if name[at...] is exactly the ASCII text `text`.
bool endsWithText(const NativeString& name, size_t at, const char* text) {
    const size_t length = std::strlen(text);
    if (name.size() - at != length) return false;
    for (size_t i = 0; i < length; ++i)
        if (name[at + i] != static_cast<NativeChar>(text[i])) return false;
    return true;
}

}  // namespace

std::filesystem::path temporaryBeside(const std::filesystem::path& target, unsigned long& named) {
    ++named;
    const std::string name = std::string(vardpackNamePrefix) + std::to_string(thisProcess()) + "-" +
                             std::to_string(named) + temporaryExtension;
    return target.parent_path() / name;
}

std::filesystem::path backupBeside(const std::filesystem::path& temporary) {
    std::filesystem::path backup = temporary;
    backup.replace_extension(backupExtension);
    return backup;
}

bool isVardpackFileName(const std::filesystem::path& name, unsigned long& process, bool& backup) {
    const NativeString& text = name.native();
    const size_t prefix = sizeof vardpackNamePrefix - 1;
    if (text.size() <= prefix) return false;
    for (size_t i = 0; i < prefix; ++i)
        if (text[i] != static_cast<NativeChar>(vardpackNamePrefix[i])) return false;
    size_t at = prefix;
    unsigned long count = 0;
    if (!readNumber(text, at, process) || at >= text.size() || text[at] != '-') return false;
    ++at;
    if (!readNumber(text, at, count)) return false;
    backup = endsWithText(text, at, backupExtension);
    return backup || endsWithText(text, at, temporaryExtension);
}

bool processRunning(unsigned long process) {
#ifdef _WIN32
    const HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process));
    // Being refused access shows that the process exists; any other error counts as not running.
    if (handle == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    // An ended process can still be opened while somebody holds a handle to it, so its exit code
    // decides.
    const bool running = GetExitCodeProcess(handle, &code) != 0 && code == STILL_ACTIVE;
    CloseHandle(handle);
    return running;
#else
    const pid_t pid = static_cast<pid_t>(process);
    // kill takes 0 and negative numbers as process groups, and a number that does not survive the
    // cast would name another process.
    if (pid <= 0 || static_cast<unsigned long>(pid) != process) return false;
    // Signal 0 is not delivered, only checked; EPERM means that the process exists but may not be
    // signalled.
    return kill(pid, 0) == 0 || errno == EPERM;
#endif
}

bool sameFileName(const std::filesystem::path& entry, const std::filesystem::path& wanted, bool versionSuffix) {
    const NativeString name = entry.filename().native();
    const NativeString& want = wanted.native();
    size_t length = name.size();
    // TRACK.BIN;1 has 11 characters, of which the first 9 are then compared.
    if (versionSuffix && length >= 2 && name[length - 2] == ';' && name[length - 1] == '1') length -= 2;
    return sameIgnoringAsciiCase(name.data(), length, want.data(), want.size());
}

#ifdef _WIN32
std::vector<std::string> utf8Arguments(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(toUtf8(std::wstring(argv[i])));
    return arguments;
}
#endif
