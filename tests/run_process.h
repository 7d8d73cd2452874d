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
    std::string out;          // every byte written to standard output
    std::string err;          // every byte written to standard error
};

// Runs `program` with `arguments` (argv[1] on) in `folder`, with the
// variables of `environment` set (name, value) on top of this process's own
// and those in `unset` removed.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& folder,
                         const std::vector<std::pair<std::string, std::string>>& environment = {},
                         const std::vector<std::string>& unset = {});

// The program `name` as the shell finds it on PATH, or nothing.
std::optional<std::string> onPath(const std::string& name);

// Runs the helper program `name`, found on PATH, with `arguments` in
// `folder`; a fatal test failure with its output if it is missing or does
// not succeed (the caller checks HasFatalFailure).
void runTool(const std::string& name, const std::vector<std::string>& arguments, const std::filesystem::path& folder);
