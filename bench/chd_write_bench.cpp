// The pieces of writing a patched CHD, each on its own: SHA-1 over the
// logical bytes (which the writer hashes whole for the header), a changed
// hunk of eight MODE1 frames in the CD Deflate layout, and the hunk map of
// a CD's CHD (1,810 hunks, as chdman makes of the sample disc) encoded and
// decoded. Throughput in bytes of input.
// Usage: chd_write_bench [benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/sha1.h"
#include "image/cd_sector.h"
#include "image/chd_codecs.h"
#include "image/chd_map.h"
#include "image/chd_write.h"
#include "image/sector_ecc.h"

namespace {

constexpr uint32_t framesPerHunk = 8;
constexpr uint32_t hunkBytes = framesPerHunk * subchannelSectorBytes;
constexpr uint32_t mapHunks = 1810;

void Sha1OfLogicalBytes(benchmark::State& state) {
    std::vector<uint8_t> bytes(size_t{1} << 20);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    uint8_t digest[sha1Bytes];
    for (auto _ : state) {
        Sha1 hash;
        startSha1(hash);
        addSha1(hash, bytes.data(), bytes.size());
        finishSha1(hash, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

// Eight MODE1 sectors of varied user data with their EDC and parity, and
// zero subcode: a hunk that the writer makes anew.
void CdDeflateHunk(benchmark::State& state) {
    std::vector<uint8_t> hunk(hunkBytes, 0);
    uint32_t noise = 1;
    for (uint32_t f = 0; f < framesPerHunk; ++f) {
        uint8_t* sector = hunk.data() + size_t{f} * subchannelSectorBytes;
        std::copy(std::begin(syncPattern), std::end(syncPattern), sector);
        sector[sectorModeAt] = 1;
        for (int32_t i = 0; i < imageSectorSize; ++i) {
            noise = noise * 1664525u + 1013904223u;
            sector[sectorHeaderEnd + i] = static_cast<uint8_t>(i % 64 < 40 ? noise >> 28 : noise >> 24);
        }
        encodeMode1Sector(sector);
    }
    std::vector<uint8_t> compressed;
    ChdCompressor* compressor = takeChdCompressor();
    for (auto _ : state) {
        if (!compressCdHunk(*compressor, chdCodecCdDeflate, hunk.data(), hunkBytes, compressed))
            state.SkipWithError("zlib failed");
        benchmark::DoNotOptimize(compressed.data());
    }
    giveBackChdCompressor(compressor);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * hunkBytes);
    state.counters["bytes"] = static_cast<double>(compressed.size());
}

ChdHeader mapHeader() {
    ChdHeader header{};
    header.compressors[0] = chdCodecCdLzma;
    header.compressors[1] = chdCodecCdDeflate;
    header.compressors[2] = chdCodecCdFlac;
    header.hunkBytes = hunkBytes;
    header.unitBytes = subchannelSectorBytes;
    header.hunkCount = mapHunks;
    header.logicalBytes = uint64_t{mapHunks} * hunkBytes;
    return header;
}

// Mostly LZMA, some Deflate and FLAC, a few references, as chdman mixes them.
std::vector<ChdMapEntry> mapOfACd() {
    std::vector<ChdMapEntry> map;
    uint64_t offset = 232;
    uint32_t noise = 9;
    for (uint32_t h = 0; h < mapHunks; ++h) {
        noise = noise * 1664525u + 1013904223u;
        const uint32_t pick = noise >> 24;
        if (h > 4 && pick < 6) {
            map.push_back({ChdHunkType::self, 0, h % 4, 0});
            continue;
        }
        const ChdHunkType type = pick < 200 ? ChdHunkType::codec0 : pick < 240 ? ChdHunkType::codec1 : ChdHunkType::codec2;
        const uint32_t length = 9000 + (noise >> 8) % 9000;
        map.push_back({type, length, offset, static_cast<uint16_t>(noise)});
        offset += length;
    }
    return map;
}

void EncodeMap(benchmark::State& state) {
    const ChdHeader header = mapHeader();
    const std::vector<ChdMapEntry> map = mapOfACd();
    std::vector<uint8_t> encoded;
    std::string reason;
    for (auto _ : state) {
        if (!encodeChdMap(header, map, encoded, reason)) state.SkipWithError(reason.c_str());
        benchmark::DoNotOptimize(encoded.data());
    }
    state.counters["bytes"] = static_cast<double>(encoded.size());
}

void DecodeMap(benchmark::State& state) {
    const ChdHeader header = mapHeader();
    std::vector<uint8_t> encoded;
    std::string reason;
    if (!encodeChdMap(header, mapOfACd(), encoded, reason)) {
        state.SkipWithError(reason.c_str());
        return;
    }
    std::vector<ChdMapEntry> map;
    for (auto _ : state) {
        if (!decodeChdMap(header, encoded.data(), encoded.data() + chdMapHeaderBytes, encoded.size() - chdMapHeaderBytes,
                          map, reason))
            state.SkipWithError(reason.c_str());
        benchmark::DoNotOptimize(map.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(encoded.size()));
}

BENCHMARK(Sha1OfLogicalBytes);
BENCHMARK(CdDeflateHunk);
BENCHMARK(EncodeMap);
BENCHMARK(DecodeMap);

}  // namespace

BENCHMARK_MAIN();
