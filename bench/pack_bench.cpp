// The optimal packer over every picture of the sample disc (seed 1, the one
// mkdisc makes by default): its speed on one thread in MB/s of input, and
// the total size of its blocks against the greedy coder's under the same
// rule (packBlockGreedyNoRing: no reference before the block's first byte),
// and for comparison the disc's own blocks (packBlock, with the zero ring).
// Every block of both coders is first checked to unpack to its picture, so
// the figures are of correct blocks.
// Usage: pack_bench [benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/median_reporter.h"
#include "decode/lzss.h"
#include "encode/lzss_optimal.h"
#include "encode/lzss_pack.h"
#include "mkdisc/disc.h"

namespace {

using Packer = int32_t (*)(OptimalPacker&, const uint8_t*, int32_t, uint8_t*);

int32_t greedyNoRing(OptimalPacker&, const uint8_t* data, int32_t size, uint8_t* block) {
    return packBlockGreedyNoRing(data, size, block);
}

struct Pictures {
    std::vector<std::vector<uint8_t>> bytes;  // what each entry of the disc unpacks to
    int64_t total = 0;
    int32_t largest = 0;
    int64_t discBlocks = 0;  // the disc's own blocks: packBlock, which takes matches from the zero ring
};

Pictures samplePictures() {
    const SampleDisc disc = makeSampleDisc(1);
    Pictures pictures;
    auto add = [&pictures](const PackedEntry& entry) {
        pictures.bytes.push_back(entry.unpacked);
        pictures.discBlocks += static_cast<int64_t>(entry.block.size());
    };
    for (const auto& archive : disc.tiled) std::for_each(archive.begin(), archive.end(), add);
    std::for_each(disc.sheets.begin(), disc.sheets.end(), add);
    for (const auto& picture : pictures.bytes) {
        pictures.total += static_cast<int64_t>(picture.size());
        pictures.largest = std::max(pictures.largest, static_cast<int32_t>(picture.size()));
    }
    return pictures;
}

// The total length of the blocks that `pack` makes of every picture, or -1
// if one of them does not unpack to its picture.
int64_t checkedTotal(const Pictures& pictures, Packer pack, OptimalPacker& packer, std::vector<uint8_t>& block,
                     std::vector<uint8_t>& unpacked) {
    int64_t total = 0;
    for (const auto& picture : pictures.bytes) {
        const int32_t size = static_cast<int32_t>(picture.size());
        const int32_t length = pack(packer, picture.data(), size, block.data());
        Workspace ws{};
        ws.inputBuffer = block.data();
        ws.unpackBuffer = unpacked.data();
        if (length < 0 || unpackBlock(ws, 0, length) != length ||
            !std::equal(picture.begin(), picture.end(), unpacked.begin()))
            return -1;
        total += length;
    }
    return total;
}

void packAll(benchmark::State& state, const Pictures& pictures, Packer pack, OptimalPacker& packer,
             std::vector<uint8_t>& block) {
    for (auto _ : state) {
        for (const auto& picture : pictures.bytes) {
            benchmark::DoNotOptimize(pack(packer, picture.data(), static_cast<int32_t>(picture.size()), block.data()));
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(state.iterations() * pictures.total);
}

constexpr int repetitions = 9;

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc != 1) {
        std::fprintf(stderr, "usage: pack_bench [benchmark flags]\n");
        return 2;
    }
    const Pictures pictures = samplePictures();
    OptimalPacker packer{};
    if (!takeOptimalPacker(packer)) {
        std::fprintf(stderr, "pack_bench: no memory for the packer\n");
        return 1;
    }
    std::vector<uint8_t> block(static_cast<size_t>(packBound(pictures.largest)));
    std::vector<uint8_t> unpacked(unpackBufferSize, 0);
    const int64_t optimalBytes = checkedTotal(pictures, packBlockOptimal, packer, block, unpacked);
    const int64_t greedyBytes = checkedTotal(pictures, greedyNoRing, packer, block, unpacked);
    if (optimalBytes < 0 || greedyBytes < 0) {
        std::fprintf(stderr, "pack_bench: a block does not unpack to its picture\n");
        return 1;
    }
    std::printf("%zu pictures, %lld bytes; every block of both coders unpacks to its picture\n", pictures.bytes.size(),
                static_cast<long long>(pictures.total));

    registerRepeated(
        "optimal", [&](benchmark::State& state) { packAll(state, pictures, packBlockOptimal, packer, block); },
        repetitions);
    registerRepeated(
        "greedy_no_ring", [&](benchmark::State& state) { packAll(state, pictures, greedyNoRing, packer, block); },
        repetitions);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    giveBackOptimalPacker(packer);

    // Either benchmark may be left out with --benchmark_filter.
    const double optimalSeconds = reporter.medianSeconds["optimal"];
    const double greedySeconds = reporter.medianSeconds["greedy_no_ring"];
    if (optimalSeconds > 0)
        std::printf("optimal packer on one thread, median of %d: %.1f MB/s of input (goal >= 20)\n", repetitions,
                    static_cast<double>(pictures.total) / optimalSeconds / 1e6);
    if (greedySeconds > 0)
        std::printf("greedy coder without the ring on one thread, median of %d: %.1f MB/s of input\n", repetitions,
                    static_cast<double>(pictures.total) / greedySeconds / 1e6);
    std::printf("blocks: optimal %lld bytes, greedy without the ring %lld bytes: %.2f %% smaller (goal >= 1 %%)\n",
                static_cast<long long>(optimalBytes), static_cast<long long>(greedyBytes),
                100.0 * static_cast<double>(greedyBytes - optimalBytes) / static_cast<double>(greedyBytes));
    std::printf("(the disc's own blocks, greedy with the zero ring: %lld bytes)\n",
                static_cast<long long>(pictures.discBlocks));
    return 0;
}
