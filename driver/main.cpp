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

// The arguments as the wide command line has them, in UTF-8, so that a disc
// or a pictures folder of any name can be given whatever the ANSI code page.
int wmain(int argc, wchar_t** argv) {
    const std::vector<std::string> arguments = utf8Arguments(argc, argv);
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    return runVard(argc, pointers.data());
}
#else
int main(int argc, char** argv) {
    return runVard(argc, argv);
}
#endif
