#include "patch/adler32.h"

namespace {

constexpr uint32_t adlerModulus = 65521;
// The most bytes whose sums cannot overflow 32 bits before the modulo is
// taken: 255 n (n + 1) / 2 + (n + 1) (65,521 - 1) < 2^32 for n = 5,552.
constexpr size_t adlerBlock = 5552;

}  // namespace

uint32_t adler32Of(uint32_t adler, const uint8_t* bytes, size_t count) {
    uint32_t low = adler & 0xFFFFu;
    uint32_t high = adler >> 16;
    while (count > 0) {
        const size_t block = count < adlerBlock ? count : adlerBlock;
        for (size_t i = 0; i < block; ++i) {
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
