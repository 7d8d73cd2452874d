// Decoder throughput over every block of a disc: the tool's unpackBlock and
// the plain ring decoder, in one run, in MB/s of unpacked output and as a
// ratio of their median times. Every block is first checked to give the
// same result and the same bytes from both, so the figures are of correct
// decoding.
// Usage: decode_bench DISC [benchmark flags], DISC holding OLM/*.BIN.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/median_reporter.h"
#include "decode/lzss.h"
#include "driver/disc_layout.h"
#include "driver/sector_tables.h"
#include "mkdisc/tokens.h"
#include "tests/support/reference_lzss.h"

namespace {

using Decoder = int32_t (*)(Workspace&, int32_t, int32_t);

// One block as the run hands it to the decoder: the bytes that the read
// delivered and the position of the block in them.
struct Block {
    const uint8_t* input;
    int32_t position;
    int32_t inputEnd;
    bool tiled;  // a tiled entry, whose block has the inputEnd bytes of its sectors to itself
};

struct Disc {
    std::vector<uint8_t> files[3];
    std::vector<Block> blocks;
    int64_t unpackedBytes = 0;  // the size fields of all blocks
};

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "decode_bench: cannot read %s\n", path.c_str());
        std::exit(2);
    }
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int32_t sizeField(const Block& b) {
    const uint8_t* at = b.input + b.position;
    return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                                static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24);
}

// The blocks in the order of a run: the entries of both tiled archives by
// their sector counts, then the sheets of SD.BIN one after another.
void findBlocks(Disc& disc, std::vector<uint8_t>& unpack) {
    const uint8_t* counts[2] = {evegraphSectorCounts, fgtgraphSectorCounts};
    const int32_t entries[2] = {evegraphEntryCount, fgtgraphEntryCount};
    for (int a = 0; a < 2; ++a) {
        size_t offset = 0;
        for (int32_t i = 0; i < entries[a]; ++i) {
            const size_t bytes = static_cast<size_t>(counts[a][i]) * imageSectorSize;
            if (offset + bytes > disc.files[a].size()) {
                std::fprintf(stderr, "decode_bench: archive %d is shorter than its table\n", a);
                std::exit(2);
            }
            disc.blocks.push_back({disc.files[a].data() + offset, 0, static_cast<int32_t>(bytes), true});
            offset += bytes;
        }
    }
    const std::vector<uint8_t>& sheets = disc.files[2];
    const int32_t delivered = static_cast<int32_t>(sheets.size() < size_t(sheetPackBytes) ? sheets.size() : size_t(sheetPackBytes));
    Workspace ws{};
    ws.inputBuffer = const_cast<uint8_t*>(sheets.data());
    ws.unpackBuffer = unpack.data();
    int32_t position = 0;
    for (int32_t s = 0; s < sheetCount; ++s) {
        disc.blocks.push_back({sheets.data(), position, delivered, false});
        const int32_t end = unpackBlockReference(ws, position, delivered);
        if (end == damagedBlock) {
            std::fprintf(stderr, "decode_bench: sheet %d is damaged\n", s);
            std::exit(2);
        }
        position = (end + imageSectorSize - 1) & ~(imageSectorSize - 1);
    }
}

// Both decoders on every block: the same result, the same output bytes.
void checkSame(const Disc& disc, std::vector<uint8_t>& fast, std::vector<uint8_t>& plain) {
    for (size_t i = 0; i < disc.blocks.size(); ++i) {
        const Block& b = disc.blocks[i];
        Workspace ws{};
        ws.inputBuffer = const_cast<uint8_t*>(b.input);
        ws.unpackBuffer = fast.data();
        const int32_t fastEnd = unpackBlock(ws, b.position, b.inputEnd);
        ws.unpackBuffer = plain.data();
        const int32_t plainEnd = unpackBlockReference(ws, b.position, b.inputEnd);
        if (fastEnd != plainEnd || plainEnd == damagedBlock || fast != plain) {
            std::fprintf(stderr, "decode_bench: block %zu decodes differently or is damaged\n", i);
            std::exit(1);
        }
    }
}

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
    const std::string olm = std::string(argv[1]) + "/OLM/";
    Disc disc;
    for (int32_t f = 0; f < sourceFileCount; ++f) disc.files[f] = readFile(olm + sourceFileName(f));
    std::vector<uint8_t> fast(unpackBufferSize, 0), plain(unpackBufferSize, 0);
    findBlocks(disc, plain);
    for (const Block& b : disc.blocks) disc.unpackedBytes += sizeField(b);
    checkSame(disc, fast, plain);
    std::printf("%zu blocks, %lld bytes unpacked; both decoders agree on every block\n", disc.blocks.size(),
                static_cast<long long>(disc.unpackedBytes));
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
    if (fastSeconds <= 0 || plainSeconds <= 0) return 1;
    std::printf("decoder, median of 9: fast %.0f MB/s, reference %.0f MB/s, ratio %.2f (goal >= 3)\n",
                static_cast<double>(disc.unpackedBytes) / fastSeconds / 1e6,
                static_cast<double>(disc.unpackedBytes) / plainSeconds / 1e6,
                plainSeconds / fastSeconds);
    return 0;
}
