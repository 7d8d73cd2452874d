// What both packers share of the block format of decode/lzss.h: the size
// field, the tokens with their flag bytes, and the hash of a match's first
// three bytes that their match finders index by. Inline, so that each
// packer's inner loop keeps it in registers as if written out there.
#pragma once

#include <cstdint>

#include "common/little_endian.h"
#include "decode/lzss.h"

constexpr int32_t blockSizeFieldBytes = 4;
constexpr int32_t tokensPerGroup = 8;

static_assert(maxReference - minReference == 0x0F, "a reference's length takes the low 4 bits of its second byte");
static_assert(ringSize - 1 <= 0xFFF, "a ring position takes 12 bits");
static_assert(minReference == 3, "a match is found by the hash of its first three bytes");

// A block being written: `out` is where its next byte goes, `flagAt` the
// flag byte of the current group, whose bit `tokenInGroup` the next token
// takes.
struct TokenWriter {
    uint8_t* block;
    int32_t out;
    int32_t flagAt;
    int32_t tokenInGroup;
};

// Writes the size field of a block that unpacks to `size` bytes; its tokens
// follow it.
inline TokenWriter startBlock(uint8_t* block, int32_t size) {
    storeLittle32(block, static_cast<uint32_t>(size));
    return TokenWriter{block, blockSizeFieldBytes, 0, tokensPerGroup};
}

// Each token begins with this, before the packer looks for its match: every
// eighth one opens a group with a flag byte of its own, all zero until
// literals set their bits. (Done once at the top of the packer's loop rather
// than in each kind of token: the greedy packer is a tenth faster so.)
inline void openToken(TokenWriter& w) {
    if (w.tokenInGroup == tokensPerGroup) {
        w.flagAt = w.out;
        w.block[w.out++] = 0;
        w.tokenInGroup = 0;
    }
}

// The token that openToken began: a literal, or a reference.
inline void putLiteral(TokenWriter& w, uint8_t byte) {
    w.block[w.flagAt] = static_cast<uint8_t>(w.block[w.flagAt] | 1 << w.tokenInGroup);
    w.block[w.out++] = byte;
    ++w.tokenInGroup;
}

// A reference to `length` bytes (3 to 18) from ring position `ringPosition`
// (0 to 4,095): the position's low 8 bits, then its high 4 bits above the
// length less 3.
inline void putReference(TokenWriter& w, int32_t ringPosition, int32_t length) {
    w.block[w.out++] = static_cast<uint8_t>(ringPosition);
    w.block[w.out++] = static_cast<uint8_t>((ringPosition >> 4 & 0xF0) | (length - minReference));
    ++w.tokenInGroup;
}

// The hash of the three bytes at `at`, in `bits` bits: Fibonacci hashing of
// the bytes taken as one 24-bit number.
template <int32_t bits>
inline int32_t hashOfThree(const uint8_t* at) {
    static_assert(bits > 0 && bits <= 24, "a hash of three bytes");
    const uint32_t value = static_cast<uint32_t>(at[0]) << 16 | static_cast<uint32_t>(at[1]) << 8 | at[2];
    return static_cast<int32_t>((value * 2654435761u) >> (32 - bits));
}
