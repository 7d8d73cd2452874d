// vard as a program: the run's messages on standard output as they come
// (the count-down shown at once), its files in the current directory, its
// status the exit status.
#include <cstdio>
#include <string>
#include <vector>

#include "driver/extract.h"
#include "host/host_path.h"

namespace {

void putOnStandardOutput(void*, const std::string& text) {
    printText(text);
    std::fflush(stdout);
}

int runVard(int argc, const char* const* argv) {
    const MessageSink standardOutput = {putOnStandardOutput, nullptr};
    return runCommandLine(argc, argv, FileSink{}, standardOutput);
}

}  // namespace

#ifdef _WIN32
#include <windows.h>

// The arguments as the wide command line has them, in UTF-8, so that a disc
// or a pictures folder of any name can be given whatever the ANSI code page.
int wmain(int argc, wchar_t** argv) {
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
    return runVard(argc, pointers.data());
}
#else
int main(int argc, char** argv) {
    return runVard(argc, argv);
}
#endif
