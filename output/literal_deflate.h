// A raw DEFLATE stream (RFC 1951) of bytes coded as literals alone: no
// match is sought, and each block has the Huffman codes made for its own
// bytes, or is stored where that is smaller. It is what the PNG writer
// (output/png.cpp) makes of rows filtered under noise, where a search for
// matches finds few that pay and costs most of the time: the bytes'
// order-0 entropy, near enough, for one pass of counting and one of coding.
//
// A block with codes (type 2, dynamic) holds: HLIT 0 (the 257 codes of the
// literals and of end-of-block), HDIST 1 (two distance codes of 1 bit each,
// never used: a complete code, as every inflater takes), HCLEN and the code
// lengths' own code, the 259 code lengths run-length coded (16: repeat the
// last 3-6 times, 17: 3-10 zeros, 18: 11-138 zeros), then the literals and
// end-of-block.
#pragma once

#include <cstddef>
#include <cstdint>

// The bytes of each block but the last, which holds what is left: as many
// as a stored block holds, since under noise a longer block's codes cost
// less against its bytes than the codes made for shorter stretches gain.
constexpr size_t literalBlockBytes = 65535;

// The most that literalDeflate writes for `count` bytes: no block is larger
// than it would be stored (3 header bits, at most 7 of alignment, LEN and
// NLEN: under 6 bytes over its data); an empty stream is one empty stored
// block.
constexpr size_t literalDeflateBound(size_t count) {
    return count + 6 * (count / literalBlockBytes + 1);
}

// The least that literalDeflate can write for `count` bytes: each byte is a
// literal of at least one bit.
constexpr size_t literalDeflateLeast(size_t count) {
    return count / 8;
}

// Deflates bytes[0, count) into out[0, room); gives back the stream's
// length, or 0 if it does not fit (nothing of use in `out`).
size_t literalDeflate(const uint8_t* bytes, size_t count, uint8_t* out, size_t room);

// The lengths of a prefix code for `symbols` symbols of the given counts, at
// most `longest` bits each, that codes them in the fewest bits that a code
// can, near enough: a Huffman code, whose codes longer than `longest` are cut
// down and the code made whole again. A symbol of count 0 gets no code
// (length 0); where only one has a count, it and one other get 1 bit, so
// that the code is complete. For `symbols` at most 288 and
// 2^`longest` at least `symbols`.
void prefixCodeLengths(const uint32_t* counts, int32_t symbols, int32_t longest, uint8_t* lengths);
