// The tool's decoder compiled to WebAssembly, over every block of a disc:
// the counterpart of bench/decode_bench's fast decoder, built in the web
// preset as a program for Node (web/CMakeLists.txt, target web_decode) and
// run by bench/web.mjs beside the native one. It finds and checks the same
// blocks (bench/disc_blocks) and times them as Google Benchmark times the
// native side: each of 9 repetitions decodes every block, one after
// another, for as many passes as fill half a second, and gives the time of
// one pass; the median of the 9 is the figure.
// Usage: node web_decode.js DISC, DISC holding OLM/*.BIN (read through
// Node's own file system, NODERAWFS).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/disc_blocks.h"
#include "decode/lzss.h"

namespace {

constexpr int repetitions = 9;
constexpr double repetitionSeconds = 0.5;

// What the decoder gave back, summed where the compiler cannot drop it.
volatile int32_t sink;

double secondsOfPasses(const Disc& disc, uint8_t* unpack, int64_t passes) {
    Workspace ws{};
    ws.unpackBuffer = unpack;
    int32_t ends = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int64_t pass = 0; pass < passes; ++pass) {
        for (const Block& b : disc.blocks) {
            ws.inputBuffer = const_cast<uint8_t*>(b.input);
            ends += unpackBlock(ws, b.position, b.inputEnd);
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    sink = ends;
    return elapsed.count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: node web_decode.js DISC\n");
        return 2;
    }
    Disc disc;
    loadCheckedDisc(disc, argv[1]);
    std::vector<uint8_t> unpack(unpackBufferSize, 0);
    // The engine compiles the module first with a quick compiler and then
    // again, optimising, the functions that run long. So the passes of a
    // repetition are counted twice: from passes doubled until they take a
    // tenth of a repetition, and again from half a second of them, untimed,
    // which the optimised code has run.
    int64_t passes = 1;
    double seconds = 0;
    while ((seconds = secondsOfPasses(disc, unpack.data(), passes)) < repetitionSeconds / 10) passes *= 2;
    for (int round = 0; round < 2; ++round) {
        passes = std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(passes) * repetitionSeconds / seconds));
        seconds = secondsOfPasses(disc, unpack.data(), passes);
    }
    passes = std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(passes) * repetitionSeconds / seconds));
    std::vector<double> perPass;
    for (int r = 0; r < repetitions; ++r) perPass.push_back(secondsOfPasses(disc, unpack.data(), passes) / static_cast<double>(passes));
    std::sort(perPass.begin(), perPass.end());
    const double median = perPass[repetitions / 2];
    std::printf("repetitions of %lld passes, ms a pass:", static_cast<long long>(passes));
    for (const double s : perPass) std::printf(" %.3f", s * 1e3);
    std::printf("\ndecoder, median of %d: fast %.0f MB/s, %.3f ms a pass\n", repetitions,
                static_cast<double>(disc.unpackedBytes) / median / 1e6, median * 1e3);
    return 0;
}
