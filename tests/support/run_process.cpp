/*
 * Starts a program with fork and execv, its standard output and error led into two pipes, and
 * gives back what it printed and how it ended. In runProcess the child does its whole setup
 * between fork and execv, while the parent passes the read ends to drain and waits for the child
 * only once drain returns. runTool joins onPath and runProcess into one gtest assertion; oneCpu
 * stands apart and reads this process's affinity mask.
 */
#include "tests/support/run_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

// Polls both pipes at once: reading one to its end first could block forever, with the child stuck
// writing to the other, full one.
void drain(int (&pipes)[2][2], ProcessResult& result) {
    pollfd fds[2] = {{pipes[0][0], POLLIN, 0}, {pipes[1][0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    char chunk[65536];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // A finished pipe is marked by descriptor -1, which poll ignores. POLLHUP must count
            // as readable too, since the end of a pipe may be reported by it alone, and read then
            // returns 0.
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& folder,
                         const std::vector<std::pair<std::string, std::string>>& environment,
                         const std::vector<std::string>& unset, const ProcessLimits& limits) {
    ProcessResult result;
    int pipes[2][2];
    if (pipe(pipes[0]) != 0 || pipe(pipes[1]) != 0) return result;
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipes[0][1], STDOUT_FILENO);
        dup2(pipes[1][1], STDERR_FILENO);
        for (auto& p : pipes) {
            close(p[0]);
            close(p[1]);
        }
        // _exit, not exit, so that the forked copy runs none of the parent's exit handlers and
        // flushes none of its buffered output.
        if (chdir(folder.c_str()) != 0) _exit(127);
        // Removal comes before setting, so a name in both lists ends up set.
        for (const std::string& name : unset) unsetenv(name.c_str());
        for (const auto& variable : environment) setenv(variable.first.c_str(), variable.second.c_str(), 1);
        if (limits.addressSpace > 0) {
            const rlimit space = {static_cast<rlim_t>(limits.addressSpace), static_cast<rlim_t>(limits.addressSpace)};
            if (setrlimit(RLIMIT_AS, &space) != 0) _exit(127);
        }
        // A pending alarm is kept across execv: it ends the program itself.
        if (limits.seconds > 0) alarm(limits.seconds);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // While the parent holds a write end, its pipe never reaches end of file and drain would not
    // return.
    close(pipes[0][1]);
    close(pipes[1][1]);
    drain(pipes, result);
    int status = 0;
    // After a failed fork child is -1, which waitpid would take as any child; the result then
    // keeps status -1.
    if (child > 0 && waitpid(child, &status, 0) == child) {
        if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    }
    return result;
}

std::optional<std::string> onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string list = path != nullptr ? path : "";
    // For a list of 13 characters, "/bin:/usr/bin", start goes 0, 5, 14 and the loop ends. Empty
    // entries are passed over by end > start.
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        const std::filesystem::path candidate = std::filesystem::path(list.substr(start, end - start)) / name;
        std::error_code error;
        if (end > start && std::filesystem::is_regular_file(candidate, error)) return candidate.string();
        start = end + 1;
    }
    return std::nullopt;
}

void runTool(const std::string& name, const std::vector<std::string>& arguments, const std::filesystem::path& folder) {
    const std::optional<std::string> program = onPath(name);
    ASSERT_TRUE(program.has_value()) << name << " is not installed; scripts/test.sh installs it with scripts/deps.sh";
    const ProcessResult r = runProcess(*program, arguments, folder.string());
    ASSERT_EQ(r.status, 0) << name << " failed:\n" << r.out << r.err;
}

// The lowest-numbered CPU in the mask, or "0" if the mask cannot be read.
std::string oneCpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) return std::to_string(cpu);
    return "0";
}
