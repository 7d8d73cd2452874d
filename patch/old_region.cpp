#include "patch/old_region.h"

#include <algorithm>
#include <cstring>

#include "common/thousands.h"
#include "host/file_seek.h"

uint32_t farHash(const uint8_t* at, int32_t bits) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return static_cast<uint32_t>((word * 0x9E3779B97F4A7C15u) >> (64 - bits));
}

bool readOldRegion(std::FILE* source, const ChangedBytes& changes, int64_t imageSize, OldRegion& region,
                   std::string& reason) {
    region = OldRegion{};
    if (changes.runs.empty()) return true;
    const ChangedRun& last = changes.runs.back();
    region.start = std::max<int64_t>(0, changes.runs.front().offset - nearReach);
    const int64_t end = std::min({imageSize, last.offset + last.count + nearReach, region.start + regionMost});
    region.bytes.resize(static_cast<size_t>(end - region.start));
    if (!seekFile(source, region.start) ||
        std::fread(region.bytes.data(), 1, region.bytes.size(), source) != region.bytes.size()) {
        reason = "the image cannot be read from byte " + withThousands(region.start) + " to " + withThousands(end - 1);
        return false;
    }
    // About one head for each two samples: the chains stay short, and the
    // heads take a quarter of the region's own bytes.
    const int64_t samples = (static_cast<int64_t>(region.bytes.size()) - farBytes) / farStep + 1;
    if (samples <= 0) return true;
    region.hashBits = 10;
    while (region.hashBits < 24 && (int64_t{1} << region.hashBits) < samples / 2) ++region.hashBits;
    region.heads.assign(size_t{1} << region.hashBits, -1);
    region.chain.resize(static_cast<size_t>(samples));
    for (int32_t s = 0; s < samples; ++s) {
        const uint32_t h = farHash(region.bytes.data() + static_cast<size_t>(s) * farStep, region.hashBits);
        region.chain[static_cast<size_t>(s)] = region.heads[h];
        region.heads[h] = s;
    }
    return true;
}
