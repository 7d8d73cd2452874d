// Runs a program as a child process, the way a user starts it from a shell,
// and captures what it prints and how it ends. For the end-to-end tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ProcessResult {
    int status = -1;          // exit status, or -1 if the process did not exit normally
    int signal = 0;           // the signal that ended it, if one did (SIGABRT for an abort)
    std::string out;          // every byte written to standard output
    std::string err;          // every byte written to standard error
};

// Bounds for a child, set in it before the program starts: the bytes of
// address space it may take (RLIMIT_AS), and the seconds after which it is
// ended by SIGALRM, so that a program that hangs fails its test instead of
// hanging the suite. 0 is no bound.
struct ProcessLimits {
    unsigned long long addressSpace = 0;
    unsigned seconds = 0;
};

// Runs `program` with `arguments` (argv[1] on) in `folder`, with the
// variables of `environment` set (name, value) on top of this process's own
// and those in `unset` removed, within `limits`.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& folder,
                         const std::vector<std::pair<std::string, std::string>>& environment = {},
                         const std::vector<std::string>& unset = {}, const ProcessLimits& limits = {});

// The program `name` as the shell finds it on PATH, or nothing.
std::optional<std::string> onPath(const std::string& name);

// Runs the helper program `name`, found on PATH, with `arguments` in
// `folder`; a fatal test failure with its output if it is missing or does
// not succeed (the caller checks HasFatalFailure).
void runTool(const std::string& name, const std::vector<std::string>& arguments, const std::filesystem::path& folder);

// A CPU that this process may run on, for `taskset -c`: a run pinned to it
// may use one CPU, and so starts no worker thread of its own.
std::string oneCpu();
