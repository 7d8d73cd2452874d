// vard as a program: the run's messages on standard output as they come
// (the count-down shown at once), its files in the current directory, its
// status the exit status.
#include <cstdio>
#include <string>

#include "driver/extract.h"
#include "host/host_path.h"

namespace {

void putOnStandardOutput(void*, const std::string& text) {
    printText(text);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const MessageSink standardOutput = {putOnStandardOutput, nullptr};
    return runCommandLine(argc, argv, FileSink{}, standardOutput);
}
