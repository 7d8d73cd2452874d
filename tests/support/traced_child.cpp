/*
 * Starts a program under ptrace, held stopped before its exec, and can run it to its end while
 * noting its peak resident memory. startTracedChild prepares the child and returns once it has
 * seen it stop; runTracedToExit then sets the trace options and resumes the child from stop to
 * stop. The tracer is the thread that forked, so later ptrace calls for the child must come from
 * that same thread.
 */
#include "tests/support/traced_child.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

pid_t startTracedChild(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                       const std::vector<std::pair<std::string, std::string>>& environment,
                       const std::vector<size_t>& cpus) {
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    // args points into copy, so copy must not change from here until execv.
    for (std::string& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (!cpus.empty()) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (size_t c : cpus) CPU_SET(c, &set);
            if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
        }
        const int null = open("/dev/null", O_WRONLY);
        if (chdir(folder.c_str()) != 0 || null < 0 || ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
        dup2(null, 1);
        dup2(null, 2);
        // An ASAN_OPTIONS given by the caller is replaced by the setenv that follows this loop.
        for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
        // The leak checker stops the world with a tracer of its own, which a
        // traced process cannot have.
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        // Holds the child here until the parent resumes it, so trace options can be set before the
        // program runs.
        raise(SIGSTOP);
        execv(args[0], args.data());
        _exit(127);
    }
    int wait = 0;
    // A child whose setup failed has exited instead of stopping; this call reaps it and the result
    // is -1.
    if (child < 0 || waitpid(child, &wait, 0) != child || !WIFSTOPPED(wait)) return -1;
    return child;
}

TracedEnd runTracedToExit(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                          const std::vector<std::pair<std::string, std::string>>& environment) {
    TracedEnd end;
    const pid_t child = startTracedChild(argv, folder, environment);
    if (child < 0) return end;
    ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
    // Signal 0 resumes without delivering anything, so the first round drops the child's own
    // SIGSTOP.
    for (int signal = 0;;) {
        ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(signal)));
        signal = 0;
        int wait = 0;
        if (waitpid(child, &wait, 0) != child) return end;
        if (WIFEXITED(wait) || WIFSIGNALED(wait)) {
            end.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
            return end;
        }
        if (!WIFSTOPPED(wait)) continue;
        // The exit event carries its number above SIGTRAP: 6 << 8 | 5 = 0x605. The process still
        // has its memory at this stop, so its peak can be read; after the exit it would be gone.
        if (wait >> 8 == (SIGTRAP | PTRACE_EVENT_EXIT << 8)) {
            std::ifstream status("/proc/" + std::to_string(child) + "/status");
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("VmHWM:", 0) == 0) end.peakResidentKib = std::stoll(line.substr(6));
            }
            continue;
        }
        // A signal for the process (not the stop of the exec): pass it on.
        if (WSTOPSIG(wait) != SIGTRAP) signal = WSTOPSIG(wait);
    }
}
