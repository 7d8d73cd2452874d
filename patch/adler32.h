// Adler-32 (RFC 1950): two sums modulo 65,521, the low one of the bytes
// started at 1 and the high one of the low one's values, packed as
// high << 16 | low. VCDIFF patches carry one of each target window.
#pragma once

#include <cstddef>
#include <cstdint>

// The Adler-32 of `count` bytes, continued from `adler`, the Adler-32 of
// what came before them (1 for none).
uint32_t adler32Of(uint32_t adler, const uint8_t* bytes, size_t count);
