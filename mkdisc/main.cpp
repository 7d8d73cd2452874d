// mkdisc DIR [--seed N] [--drawn]: writes a sample disc for the tool into DIR/OLM.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "mkdisc/disc.h"

namespace {

void printUsage() {
    std::fprintf(stderr,
                 "usage: mkdisc DIR [--seed N] [--drawn]\n"
                 "Writes DIR/OLM/EVEGRAPH.BIN, FGTGRAPH.BIN and SD.BIN: a disc whose 670 pictures show\n"
                 "their own names, tile numbers and frame numbers. The same seed (default 1) gives the\n"
                 "same bytes. The pictures carry noise that makes their blocks fill their sectors; with\n"
                 "--drawn they are drawn instead (flat areas, outlines, gradients, dithered patches) and\n"
                 "pack into well under half of them.\n");
}

bool parseSeed(const char* text, uint64_t& seed) {
    // strtoull itself skips leading spaces and takes a sign, turning "-1" into the largest value,
    // so the first character must be a digit. This also turns away an empty string.
    if (text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    seed = std::strtoull(text, &end, 10);
    // The number must run up to the terminator: "12x" stops at the x and is refused, though seed
    // already holds 12 by then.
    return *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    const char* folder = nullptr;
    uint64_t seed = 1;
    bool drawn = false;
    for (int i = 1; i < argc; ++i) {
        // As the last argument, "--seed" has no value to read, so it falls through to the final
        // branch and ends in the usage text with status 2.
        if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            if (!parseSeed(argv[++i], seed)) {
                std::fprintf(stderr, "mkdisc: the seed must be a whole number, not \"%s\"\n", argv[i]);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--drawn") == 0) {
            drawn = true;
        } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            printUsage();
            return 0;
        } else if (folder == nullptr && argv[i][0] != '-') {
            folder = argv[i];
        } else {
            // An unknown option or a second folder ends up here.
            printUsage();
            return 2;
        }
    }
    if (folder == nullptr) {
        printUsage();
        return 2;
    }
    try {
        // The disc is made in full before writeSampleDisc is entered. A std::exception from either
        // step ends as one line on stderr and status 1, while 2 is kept for a bad command line.
        writeSampleDisc(folder, drawn ? makeDrawnDisc(seed) : makeSampleDisc(seed));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "mkdisc: %s\n", error.what());
        return 1;
    }
    std::printf("%s disc (seed %llu) written to %s/OLM\n", drawn ? "drawn sample" : "sample",
                static_cast<unsigned long long>(seed), folder);
    return 0;
}
