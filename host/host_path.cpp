#include "host/host_path.h"

#include "common/ascii.h"
#include "host/file_state.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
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
    // The reason of a failure is the call's own, not one left from before.
    clearSystemError();
#ifdef _WIN32
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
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

unsigned long temporaryCount = 0;

// Reads the decimal digits of `name` from `at` on; false if there are none
// or too many for a PID or count.
bool readNumber(const NativeString& name, size_t& at, unsigned long& value) {
    constexpr size_t maxDigits = 9;
    const size_t first = at;
    value = 0;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9' && at - first < maxDigits)
        value = value * 10 + static_cast<unsigned long>(name[at++] - '0');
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

std::filesystem::path temporaryBeside(const std::filesystem::path& target) {
    ++temporaryCount;
    const std::string name = std::string(vardpackNamePrefix) + std::to_string(thisProcess()) + "-" +
                             std::to_string(temporaryCount) + temporaryExtension;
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
    if (handle == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(handle, &code) != 0 && code == STILL_ACTIVE;
    CloseHandle(handle);
    return running;
#else
    const pid_t pid = static_cast<pid_t>(process);
    if (pid <= 0 || static_cast<unsigned long>(pid) != process) return false;
    return kill(pid, 0) == 0 || errno == EPERM;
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
    return !std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

namespace {

// The listed temporary files and made folders, as the system names them,
// for the interrupt handler: fixed storage, so that the handler only reads,
// unlinks and removes folders.
constexpr size_t temporaryNameSize = 4096;
constexpr std::sig_atomic_t listedFile = 1;
constexpr std::sig_atomic_t listedFolder = 2;
std::filesystem::path::value_type temporaryNames[maxTemporaryFiles][temporaryNameSize];
volatile std::sig_atomic_t temporaryListed[maxTemporaryFiles];  // 0, listedFile or listedFolder

void removeListed() {
    for (int i = 0; i < maxTemporaryFiles; ++i) {
        if (temporaryListed[i] != listedFile) continue;
#ifdef _WIN32
        _wunlink(temporaryNames[i]);
#else
        unlink(temporaryNames[i]);
#endif
    }
    // A folder goes once it is empty: as many rounds as there can be
    // folders, so that each goes after those made in it, in whatever order
    // they were listed.
    for (int round = 0; round < maxTemporaryFiles; ++round) {
        for (int i = 0; i < maxTemporaryFiles; ++i) {
            if (temporaryListed[i] != listedFolder) continue;
#ifdef _WIN32
            _wrmdir(temporaryNames[i]);
#else
            rmdir(temporaryNames[i]);
#endif
        }
    }
}

constexpr int interruptedStatus = 130;
bool handlerInstalled = false;

#ifdef _WIN32
// The console's control events come on a thread of their own: the handler
// takes `listGuard` before it touches the list, so that it waits while the
// list changes or a held replacement runs, and then ends the process at
// once. (Critical sections may be entered again by their own thread:
// unlisting inside a held replacement is allowed.)
CRITICAL_SECTION listGuard;

BOOL WINAPI consoleInterrupt(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            EnterCriticalSection(&listGuard);
            removeListed();
            TerminateProcess(GetCurrentProcess(), interruptedStatus);
            return TRUE;
        default:
            return FALSE;
    }
}

void installHandler() {
    if (handlerInstalled) return;
    handlerInstalled = true;
    InitializeCriticalSection(&listGuard);
    SetConsoleCtrlHandler(consoleInterrupt, TRUE);
}

void lockList() {
    installHandler();
    EnterCriticalSection(&listGuard);
}

void unlockList() {
    LeaveCriticalSection(&listGuard);
}
#else
// The signals that end a run the way Ctrl+C does: from the terminal, from
// kill, and from the terminal going away.
const int interruptSignals[] = {SIGINT, SIGTERM, SIGHUP};
sigset_t heldMask;

extern "C" void interrupted(int) {
    removeListed();
    _exit(interruptedStatus);
}

void interruptSet(sigset_t& set) {
    sigemptyset(&set);
    for (const int signal : interruptSignals) sigaddset(&set, signal);
}

void installHandler() {
    if (handlerInstalled) return;
    handlerInstalled = true;
    struct sigaction action {};
    action.sa_handler = interrupted;
    // One interrupt at a time: a second one waits for the first to end the run.
    interruptSet(action.sa_mask);
    for (const int signal : interruptSignals) sigaction(signal, &action, nullptr);
    // Past a file size limit write() then fails with EFBIG, which the writer
    // reports, instead of the signal ending the process with the temporary
    // file left.
    std::signal(SIGXFSZ, SIG_IGN);
}

// The handler runs on this thread only: changing the list needs no lock.
void lockList() {
    installHandler();
}

void unlockList() {}
#endif

}  // namespace

namespace {

void listPath(const std::filesystem::path& path, std::sig_atomic_t kind) {
    const auto& name = path.native();
    if (name.size() >= temporaryNameSize) return;
    lockList();
    for (int i = 0; i < maxTemporaryFiles; ++i) {
        if (temporaryListed[i]) continue;
        std::memcpy(temporaryNames[i], name.c_str(), (name.size() + 1) * sizeof name[0]);
        temporaryListed[i] = kind;
        break;
    }
    unlockList();
}

void unlistPath(const std::filesystem::path& path, std::sig_atomic_t kind) {
    lockList();
    for (int i = 0; i < maxTemporaryFiles; ++i)
        if (temporaryListed[i] == kind && path.native() == temporaryNames[i]) temporaryListed[i] = 0;
    unlockList();
}

}  // namespace

void listTemporaryFile(const std::filesystem::path& path) {
    listPath(path, listedFile);
}

void unlistTemporaryFile(const std::filesystem::path& path) {
    unlistPath(path, listedFile);
}

void listMadeFolder(const std::filesystem::path& path) {
    listPath(path, listedFolder);
}

void unlistMadeFolder(const std::filesystem::path& path) {
    unlistPath(path, listedFolder);
}

void holdInterrupts() {
#ifdef _WIN32
    lockList();
#else
    installHandler();
    sigset_t set;
    interruptSet(set);
    sigprocmask(SIG_BLOCK, &set, &heldMask);
#endif
}

void releaseInterrupts() {
#ifdef _WIN32
    unlockList();
#else
    sigprocmask(SIG_SETMASK, &heldMask, nullptr);
#endif
}

bool sameFileName(const std::filesystem::path& entry, const std::filesystem::path& wanted, bool versionSuffix) {
    const NativeString name = entry.filename().native();
    const NativeString& want = wanted.native();
    size_t length = name.size();
    if (versionSuffix && length >= 2 && name[length - 2] == ';' && name[length - 1] == '1') length -= 2;
    return sameIgnoringAsciiCase(name.data(), length, want.data(), want.size());
}
