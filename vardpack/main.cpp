// vardpack's program: the command line parsed, the run called with
// standard output, standard error, the console's count-down and the
// interrupts (host/interrupts.h), and the status given back. The report
// goes to standard output as the run makes it, the errors to standard
// error as "vardpack: WHAT: what is wrong" once it ends.
#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "common/thousands.h"
#include "host/file_state.h"
#include "host/host_path.h"
#include "host/interrupts.h"
#include "vardpack/pack_command.h"
#include "vardpack/pack_run.h"

namespace {

// What the console shows: the count of packed entries on one line, while
// standard output is a console.
struct Console {
    bool counting;
};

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
    printText("vardpack: " + line + "\n", stderr);
}

bool showProgress(void* context, PackStep step, int64_t done, int64_t total) {
    const Console& console = *static_cast<const Console*>(context);
    if (!console.counting) return true;
    if (step == entryPacked) {
        std::printf("packing %s of %s\r", withThousands(done).c_str(), withThousands(total).c_str());
        std::fflush(stdout);
    } else if (step == packingEnded && total > 0) {
        std::printf("%*s\r", 40, "");
        std::fflush(stdout);
    }
    return true;
}

int runCommand(int argc, const char* const* argv) {
    PackRequest request;
    const ParsedCommand parsed = parseCommandLine(argc, argv, request.options);
    int status = packDone;
    if (!parsed.error.empty()) {
        printText(usageText(parsed.error), stderr);
        return packUsage;
    }
    if (parsed.run) {
        Console console{isConsole(stdout)};
        request.sinks.context = &console;
        request.sinks.report = printReport;
        request.sinks.delivered = reportDelivered;
        request.sinks.progress = showProgress;
        request.sinks.hooks = interruptHooks(printNote, nullptr);
        const PackResult result = runPack(request);
        status = result.status;
        std::fflush(stdout);
        if (status == packUsage && !result.errors.empty()) {
            printText(usageText(result.errors.front()), stderr);
        } else {
            for (const std::string& error : result.errors) printText("vardpack: " + error + "\n", stderr);
        }
    } else {
        printText(parsed.said);
    }
    // What was printed last (the file written, --help, --version) must
    // reach standard output too, or the run failed.
    std::string reason;
    if (status == packDone && !stdoutWritten(reason)) {
        printText("vardpack: standard output: " + reason + "\n", stderr);
        status = packFailed;
    }
    return status;
}

// Running out of memory anywhere in the run ends it with one line and
// status 1, never with an abort. The line is written without taking any
// memory.
template <typename Run>
int withinMemory(Run run) {
    try {
        return run();
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fputs("vardpack: not enough memory\n", stderr);
        return packFailed;
    }
}

}  // namespace

#ifdef _WIN32

// The arguments as the wide command line has them, in UTF-8, so that a
// folder of any name can be given whatever the ANSI code page.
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
    // A standard output that nobody reads any more (`vardpack ... | head`)
    // makes the write fail with EPIPE, which the run reports as it does a
    // full disk, with status 1 and nothing half-written, rather than
    // SIGPIPE ending the process wherever it is. (Windows has no SIGPIPE.)
    std::signal(SIGPIPE, SIG_IGN);
    return withinMemory([&] { return runCommand(argc, argv); });
}
#endif
