#include "patch/adler32.h"

namespace {

constexpr uint32_t adlerModulus = 65521;
// The most bytes whose sums cannot overflow 32 bits before the modulo is
// taken: 255 n (n + 1) / 2 + (n + 1) (65,521 - 1) < 2^32 for n = 5,552.
constexpr size_t adlerBlock = 5552;
constexpr size_t groupBytes = 16;

}  // namespace

uint32_t adler32Of(uint32_t adler, const uint8_t* bytes, size_t count) {
    uint32_t low = adler & 0xFFFFu;
    uint32_t high = adler >> 16;
    while (count > 0) {
        const size_t block = count < adlerBlock ? count : adlerBlock;
        size_t i = 0;
        // Sixteen bytes at a time: the high sum gains the low one sixteen
        // times and each byte as often as the low sums that hold it, the
        // first byte 16 times, the last once. The compiler runs the sums
        // of a group side by side.
        for (; i + groupBytes <= block; i += groupBytes) {
            uint32_t plain = 0, weighted = 0;
            for (size_t k = 0; k < groupBytes; ++k) {
                plain += bytes[i + k];
                weighted += static_cast<uint32_t>(groupBytes - k) * bytes[i + k];
            }
            high += low * static_cast<uint32_t>(groupBytes) + weighted;
            low += plain;
        }
        for (; i < block; ++i) {
            low += bytes[i];
            high += low;
        }
        low %= adlerModulus;
        high %= adlerModulus;
        bytes += block;
        count -= block;
    }
    return high << 16 | low;
}
