// The inverse of unpackBlock: packs bytes into one LZSS block of the same
// format (4-byte little-endian size, flag groups from bit 0, absolute 12-bit
// ring positions, lengths 3 to 18, first byte at ring position 4,078, a ring
// of zeros when the block begins). Used to make test discs; the extractor
// does not link it.
#pragma once

#include <cstdint>

// The most bytes that packBlock can write for `size` input bytes: the size
// field, and every byte a literal with one flag byte per eight.
constexpr int32_t packBound(int32_t size) {
    return 4 + size + (size + 7) / 8;
}

// Packs data[0, size) into `block` (room for packBound(size) bytes) with a
// greedy longest match over the 4,096-byte window, including the zeros of the
// not yet written ring. Gives back the block's length, the position just after
// its last token.
int32_t packBlock(const uint8_t* data, int32_t size, uint8_t* block);

// The same greedy longest match with only the block's own output as its
// history: no reference reaches back before the block's first byte, so the
// block unpacks the same whatever the ring held when it began. The yardstick
// of packBlockOptimal (encode/lzss_optimal.h).
int32_t packBlockGreedyNoRing(const uint8_t* data, int32_t size, uint8_t* block);
