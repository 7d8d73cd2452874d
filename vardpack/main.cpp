#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "vardpack/pack_run.h"

namespace {

constexpr int statusFailed = 1;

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
        return statusFailed;
    }
}

}  // namespace

#ifdef _WIN32
#include <windows.h>

// The arguments as the wide command line has them, in UTF-8, so that a
// folder of any name can be given whatever the ANSI code page.
int wmain(int argc, wchar_t** argv) {
    return withinMemory([&] {
        std::vector<std::string> arguments;
        for (int i = 0; i < argc; ++i) {
            const int length = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
            std::string text(length > 0 ? static_cast<size_t>(length) : 1u, '\0');
            if (length > 0) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, &text[0], length, nullptr, nullptr);
            text.resize(text.size() - 1);
            arguments.push_back(text);
        }
        std::vector<const char*> pointers;
        for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
        return runPack(argc, pointers.data());
    });
}
#else
int main(int argc, char** argv) {
    // A standard output that nobody reads any more (`vardpack ... | head`)
    // makes the write fail with EPIPE, which the run reports as it does a
    // full disk, with status 1 and nothing half-written, rather than
    // SIGPIPE ending the process wherever it is. (Windows has no SIGPIPE.)
    std::signal(SIGPIPE, SIG_IGN);
    return withinMemory([&] { return runPack(argc, argv); });
}
#endif
