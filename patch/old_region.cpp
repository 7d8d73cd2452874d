#include "patch/old_region.h"

#include <algorithm>
#include <cstring>

#include "common/thousands.h"
#include "host/file_seek.h"

uint64_t farHash(const uint8_t* at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word * 0x9E3779B97F4A7C15u;
}

bool readOldRegion(std::FILE* source, int64_t first, int64_t end, int64_t imageSize, OldRegion& region,
                   std::string& reason) {
    region = OldRegion{};
    if (first >= end) return true;
    region.start = std::max<int64_t>(0, first - nearReach);
    const int64_t last = std::min(imageSize, end + nearReach);
    if (last - region.start > regionMost) {
        reason = "the changed bytes span " + withThousands(end - first) + " bytes of the image, more than " +
                 withThousands(regionMost - 2 * nearReach) + " that a patch with copies can take";
        return false;
    }
    region.bytes.resize(static_cast<size_t>(last - region.start));
    if (!seekFile(source, region.start) ||
        std::fread(region.bytes.data(), 1, region.bytes.size(), source) != region.bytes.size()) {
        reason = "the image cannot be read from byte " + withThousands(region.start) + " to " + withThousands(last - 1);
        return false;
    }
    // One slot for each eight samples, 4 MiB for a region of 30 MB, which
    // stays in the processor's cache. Where samples share a slot, the one
    // of the lowest rank (a hash of its number, not of its bytes) is kept,
    // so that the samples kept are spread evenly over the region: a copy of
    // 128 bytes (16 samples) is found nearly nine times in ten, one of 256
    // bytes 98 times in 100.
    const int64_t samples = (static_cast<int64_t>(region.bytes.size()) - farBytes) / farStep + 1;
    if (samples <= 0) return true;
    region.hashBits = 10;
    while (region.hashBits < 24 && (int64_t{1} << region.hashBits) < samples / 8) ++region.hashBits;
    region.slots.assign(size_t{1} << region.hashBits, FarSlot{-1, 0});
    const auto rank = [](int32_t sample) { return static_cast<uint32_t>(sample) * 0x9E3779B1u; };
    for (int32_t s = 0; s < samples; ++s) {
        const uint64_t h = farHash(region.bytes.data() + static_cast<size_t>(s) * farStep);
        FarSlot& slot = region.slots[static_cast<size_t>(h >> (64 - region.hashBits))];
        if (slot.sample < 0 || rank(s) < rank(slot.sample)) slot = {s, static_cast<uint32_t>(h)};
    }
    return true;
}
