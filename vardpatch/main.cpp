// vardpatch's program: the command line parsed, the run called with
// standard output, standard error and the interrupts (host/interrupts.h),
// and the status given back. The report goes to standard output as the run
// makes it, the errors to standard error as "vardpatch: WHAT: what is
// wrong" once it ends.
#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "host/file_state.h"
#include "host/host_path.h"
#include "host/interrupts.h"
#include "vardpatch/apply_command.h"
#include "vardpatch/apply_run.h"

namespace {

void printReport(void*, const std::string& text) {
    printText(text);
}

// True if all that was printed has reached standard output.
bool stdoutWritten(std::string& reason) {
    clearSystemError();
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return true;
    reason = "cannot be written: " + systemErrorText();
    return false;
}

bool reportDelivered(void*, std::string& reason) {
    return stdoutWritten(reason);
}

void printNote(void*, const std::string& line) {
    std::fflush(stdout);
    printText("vardpatch: " + line + "\n", stderr);
}

int runCommand(int argc, const char* const* argv) {
    ApplyRequest request;
    const ParsedApply parsed = parseApplyCommand(argc, argv, request.options);
    int status = vardpatchDone;
    if (!parsed.error.empty()) {
        printText(applyUsageText(parsed.error), stderr);
        return vardpatchUsage;
    }
    if (parsed.run) {
        request.sinks.report = printReport;
        request.sinks.delivered = reportDelivered;
        request.sinks.hooks = interruptHooks(printNote, nullptr);
        const ApplyResult result = runApply(request);
        status = result.status;
        std::fflush(stdout);
        if (status == vardpatchUsage && !result.errors.empty()) {
            printText(applyUsageText(result.errors.front()), stderr);
        } else {
            for (const std::string& error : result.errors) printText("vardpatch: " + error + "\n", stderr);
        }
    } else {
        printText(parsed.said);
    }
    // What was printed last (the file written, --help, --version) must
    // reach standard output too, or the run failed.
    std::string reason;
    if (status == vardpatchDone && !stdoutWritten(reason)) {
        printText("vardpatch: standard output: " + reason + "\n", stderr);
        status = vardpatchFailed;
    }
    return status;
}

// Running out of memory anywhere ends the run with one line and status 1,
// never with an abort. The line is written without taking any memory.
template <typename Run>
int withinMemory(Run run) {
    try {
        return run();
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fputs("vardpatch: not enough memory\n", stderr);
        return vardpatchFailed;
    }
}

}  // namespace

#ifdef _WIN32

// The arguments as the wide command line has them, in UTF-8, so that a
// file of any name can be given whatever the ANSI code page.
int wmain(int argc, wchar_t** argv) {
    return withinMemory([&] {
        const std::vector<std::string> arguments = utf8Arguments(argc, argv);
        std::vector<const char*> pointers;
        for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
        return runCommand(argc, pointers.data());
    });
}
#else
int main(int argc, char** argv) {
    // A standard output that nobody reads any more fails the write with
    // EPIPE, reported as a full disk is, rather than SIGPIPE ending the
    // process wherever it is. (Windows has no SIGPIPE.)
    std::signal(SIGPIPE, SIG_IGN);
    return withinMemory([&] { return runCommand(argc, argv); });
}
#endif
