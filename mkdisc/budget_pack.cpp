#include "mkdisc/budget_pack.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "encode/lzss_pack.h"
#include "mkdisc/keys.h"

namespace {

std::vector<uint8_t> pack(const std::vector<uint8_t>& data) {
    const int32_t size = static_cast<int32_t>(data.size());
    std::vector<uint8_t> block(static_cast<size_t>(packBound(size)));
    block.resize(static_cast<size_t>(packBlock(data.data(), size, block.data())));
    return block;
}

// Bytes after the picture that play no part in it but let a block reach an
// exact length: `runs` groups of four equal bytes (a literal and a
// reference: 3 packed bytes, 2 tokens), then `count` random bytes, nearly all
// literals. Each run moves the flag bytes by one token against the length, so
// a length that one run count skips, another reaches.
void appendTail(std::vector<uint8_t>& data, uint64_t key, int32_t runs, int32_t count) {
    const uint64_t variantKey = mix(key ^ static_cast<uint64_t>(runs));
    for (int32_t r = 0; r < runs; ++r) data.insert(data.end(), 4, static_cast<uint8_t>(hashAt(variantKey, 1u << 30 | static_cast<uint32_t>(r))));
    for (int32_t i = 0; i < count; ++i) data.push_back(static_cast<uint8_t>(hashAt(variantKey, static_cast<uint64_t>(i))));
}

// `content` with a tail that brings its block to a length from `low` to
// `high` (both included), aiming at `goal`.
PackedEntry withTail(const PackedEntry& content, uint64_t key, int32_t goal, int32_t low, int32_t high,
                     const std::string& what) {
    for (int32_t runs = 0; runs < 8; ++runs) {
        int32_t count = std::max(0, (goal - length(content)) * 8 / 9 - 3 * runs);
        int32_t below = -1;       // the longest tail seen that packs short of the goal
        int32_t above = 1 << 30;  // the shortest tail seen that packs past it
        for (int32_t attempt = 0; attempt < 16 && above - below > 1; ++attempt) {
            std::vector<uint8_t> data = content.unpacked;
            appendTail(data, key, runs, count);
            PackedEntry entry = packed(std::move(data));
            const int32_t n = length(entry);
            if (n >= low && n <= high) return entry;
            // A literal adds one byte and, every eighth token, a flag byte.
            const int32_t step = std::max(1, std::abs(goal - n) * 8 / 9);
            if (n < goal) {
                below = std::max(below, count);
                count = std::min(count + step, above - 1);
            } else {
                above = std::min(above, count);
                count = std::max(count - step, below + 1);
            }
        }
    }
    throw std::runtime_error(what + ": no tail gives a block of " + std::to_string(goal) + " bytes");
}

}  // namespace

PackedEntry packed(std::vector<uint8_t> data) {
    PackedEntry entry;
    entry.block = pack(data);
    entry.unpacked = std::move(data);
    return entry;
}

int32_t length(const PackedEntry& entry) {
    return static_cast<int32_t>(entry.block.size());
}

PackedEntry packToBudget(const std::function<std::vector<uint8_t>(int32_t)>& render, int32_t budget, bool exact,
                         uint64_t tailKey, const std::string& what) {
    const int32_t margin = exact ? budget / 32 : 0;
    const int32_t low = budget - budget / 8 - margin;
    const int32_t target = budget - budget / 16 - margin;
    const int32_t high = budget - margin;

    PackedEntry best = packed(render(0));
    if (length(best) > high)
        throw std::runtime_error(what + ": the clean picture packs to " + std::to_string(length(best)) +
                                 " bytes, more than its " + std::to_string(high));
    if (length(best) < low) {
        PackedEntry full = packed(render(maxNoiseLevel));
        if (length(full) <= high) {
            best = std::move(full);
        } else {
            // Regula falsi with the Illinois step: the packed length grows
            // with the level, fast at first and then ever slower.
            int32_t a = 0, b = maxNoiseLevel;
            double lengthA = length(best), lengthB = length(full);
            int32_t kept = 0;  // which end the last step kept: -1 for b, +1 for a
            for (int32_t step = 0; step < 10 && b - a > 1; ++step) {
                const double guess = a + (target - lengthA) * (b - a) / (lengthB - lengthA);
                const int32_t c = std::clamp(static_cast<int32_t>(guess + 0.5), a + 1, b - 1);
                PackedEntry entry = packed(render(c));
                const int32_t n = length(entry);
                if (n >= low && n <= high) {
                    best = std::move(entry);
                    break;
                }
                if (n < low) {
                    a = c;
                    lengthA = n;
                    best = std::move(entry);
                    if (kept == -1) lengthB = target + (lengthB - target) / 2;
                    kept = -1;
                } else {
                    b = c;
                    lengthB = n;
                    if (kept == 1) lengthA = target - (target - lengthA) / 2;
                    kept = 1;
                }
            }
        }
    }
    if (exact) return withTail(best, tailKey, budget, budget, budget, what);
    if (length(best) < low) return withTail(best, tailKey, target, low, high, what);
    return best;
}
