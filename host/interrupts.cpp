#include "host/interrupts.h"

#include <csignal>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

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

namespace {

void listedHook(void*, const std::filesystem::path& path, bool folder) {
    if (folder)
        listMadeFolder(path);
    else
        listTemporaryFile(path);
}

void unlistedHook(void*, const std::filesystem::path& path, bool folder) {
    if (folder)
        unlistMadeFolder(path);
    else
        unlistTemporaryFile(path);
}

void holdHook(void*) {
    holdInterrupts();
}

void releaseHook(void*) {
    releaseInterrupts();
}

}  // namespace

RunHooks interruptHooks(void (*note)(void* context, const std::string& line), void* context) {
    RunHooks hooks;
    hooks.context = context;
    hooks.note = note;
    hooks.listed = listedHook;
    hooks.unlisted = unlistedHook;
    hooks.hold = holdHook;
    hooks.release = releaseHook;
    return hooks;
}
