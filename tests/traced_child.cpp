/*
 * Forks a child that prepares itself and stops just before execv, while the parent waits for that
 * stop. A failure before it ends the child, which the parent sees as no stop and reports as -1.
 */
#include "tests/traced_child.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

pid_t startTracedChild(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                       const std::vector<std::pair<std::string, std::string>>& environment,
                       const std::vector<size_t>& cpus) {
    // execv wants writable, null-terminated arrays, so the strings are copied and must outlive
    // args.
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (std::string& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (!cpus.empty()) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (size_t c : cpus) CPU_SET(c, &set);
            // _exit skips the exit handlers and stream buffers inherited from the test.
            if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
        }
        const int null = open("/dev/null", O_WRONLY);
        if (chdir(folder.c_str()) != 0 || null < 0 || ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
        dup2(null, 1);
        dup2(null, 2);
        for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
        // The leak checker stops the world with a tracer of its own, which a
        // traced process cannot have.
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        // Being traced, the child has this stop reported to a plain waitpid, without WUNTRACED.
        raise(SIGSTOP);
        execv(args[0], args.data());
        _exit(127);
    }
    int wait = 0;
    if (child < 0 || waitpid(child, &wait, 0) != child || !WIFSTOPPED(wait)) return -1;
    return child;
}
