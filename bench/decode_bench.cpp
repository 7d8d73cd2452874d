// Decoder throughput over every block of a disc: the tool's unpackBlock and
// the plain ring decoder, in one run, in MB/s of unpacked output and as a
// ratio of their median times. Every block is first checked to give the
// same result and the same bytes from both, so the figures are of correct
// decoding.
// Usage: decode_bench DISC [benchmark flags], DISC holding OLM/*.BIN.
// With --benchmark_filter=^fast/ it times the tool's decoder alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/disc_blocks.h"
#include "bench/median_reporter.h"
#include "decode/lzss.h"
#include "mkdisc/tokens.h"
#include "tests/support/reference_lzss.h"

namespace {

using Decoder = int32_t (*)(Workspace&, int32_t, int32_t);

// What kind of disc it is, from its tokens: the share of literals, how
// long the references are and how many repeat their own output, and how
// much of their sectors the tiled blocks fill.
void printCensus(const Disc& disc) {
    TokenCensus census{};
    double leastFill = 1, mostFill = 0, packed = 0, sectors = 0;
    int32_t underHalf = 0, tiled = 0;
    for (const Block& b : disc.blocks) {
        const int32_t end = countTokens(b.input, b.position, b.inputEnd, census);
        if (!b.tiled) continue;
        const double fill = static_cast<double>(end) / b.inputEnd;
        leastFill = std::min(leastFill, fill);
        mostFill = std::max(mostFill, fill);
        packed += end;
        sectors += b.inputEnd;
        underHalf += 2 * end < b.inputEnd;
        ++tiled;
    }
    const double tokens = static_cast<double>(census.literals + census.references);
    const double references = static_cast<double>(census.references);
    std::printf("tokens: %.1f %% literals, %.3f tokens a byte; references: %.1f bytes on average, %.1f %% overlapping "
                "their own output, %.1f %% runs at distance 1, %.1f %% at distances 2 to 17\n",
                100 * static_cast<double>(census.literals) / tokens, tokens / static_cast<double>(disc.unpackedBytes),
                static_cast<double>(census.referencedBytes) / references,
                100 * static_cast<double>(census.overlapping) / references, 100 * static_cast<double>(census.runs) / references,
                100 * static_cast<double>(census.nearReferences) / references);
    std::printf("tiled blocks fill %.1f %% of their sectors (%.1f %% to %.1f %%), %d of %d under half\n",
                100 * packed / sectors, 100 * leastFill, 100 * mostFill, underHalf, tiled);
}

void decodeAll(benchmark::State& state, const Disc& disc, Decoder decoder, uint8_t* unpack) {
    Workspace ws{};
    ws.unpackBuffer = unpack;
    for (auto _ : state) {
        for (const Block& b : disc.blocks) {
            ws.inputBuffer = const_cast<uint8_t*>(b.input);
            benchmark::DoNotOptimize(decoder(ws, b.position, b.inputEnd));
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(state.iterations() * disc.unpackedBytes);
}

}  // namespace

int main(int argc, char** argv) {
    // The repetitions of the two decoders take turns in random order, so
    // that a change in the machine's speed during the run touches both; a
    // flag on the command line still overrides it.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    argc = static_cast<int>(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: decode_bench DISC [benchmark flags]\n");
        return 2;
    }
    Disc disc;
    loadCheckedDisc(disc, argv[1]);
    std::vector<uint8_t> fast(unpackBufferSize, 0);
    printCensus(disc);

    const struct {
        const char* name;
        Decoder decoder;
    } decoders[] = {{"fast", unpackBlock}, {"reference", unpackBlockReference}};
    for (const auto& d : decoders) {
        benchmark::RegisterBenchmark(d.name, [&disc, &fast, d](benchmark::State& state) {
            decodeAll(state, disc, d.decoder, fast.data());
        })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Repetitions(9)
            ->ReportAggregatesOnly(true);
    }
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double fastSeconds = reporter.medianSeconds["fast"];
    const double plainSeconds = reporter.medianSeconds["reference"];
    if (fastSeconds <= 0) return 1;
    if (plainSeconds <= 0) {
        // The ring decoder left out (--benchmark_filter=^fast/), as
        // bench/web.mjs runs it beside the WebAssembly build of the decoder.
        std::printf("decoder, median of 9: fast %.0f MB/s, %.3f ms a pass\n",
                    static_cast<double>(disc.unpackedBytes) / fastSeconds / 1e6, fastSeconds * 1e3);
        return 0;
    }
    std::printf("decoder, median of 9: fast %.0f MB/s, reference %.0f MB/s, ratio %.2f (goal >= 3)\n",
                static_cast<double>(disc.unpackedBytes) / fastSeconds / 1e6,
                static_cast<double>(disc.unpackedBytes) / plainSeconds / 1e6,
                plainSeconds / fastSeconds);
    return 0;
}
