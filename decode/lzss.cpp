#include "decode/lzss.h"

#include <cstddef>
#include <cstring>

#include "common/little_endian.h"

// The decoder keeps no ring of its own: it unpacks straight into
// unpackBuffer and takes the output produced so far as its history. Ring
// position p, named when the block has produced k bytes, holds the byte
// d = (k + 4,078 - p) mod 4,096 bytes back (4,096 when that is 0), or zero
// when the block has produced fewer than d bytes: positions that the block
// has not written are zero. Byte by byte, out[k + i] = out[k + i - d]; a
// reference with d smaller than its length repeats what it has itself just
// stored.
//
// Whole groups (a flag byte and its eight tokens) go through a fast loop
// while the input and the output have room for the most that a group can
// take and give, fixed-size moves included: inside it no byte is checked.
// There a run of literals goes in one 8-byte move, and a reference in
// whole moves that never read a byte the reference itself stores: from 18
// bytes back everything it copies is already final, a run at distance 1 is
// its byte spread over a word, and a reference from 2 to 16 bytes back
// repeats the pattern of those bytes, built in words from bytes before it.
// So no reference waits, byte after byte, for what it has just written.
// The moves write past the token's end; the next tokens write those bytes
// again. Groups of eight literals and groups of eight references, the most
// common groups of noisy and of drawn pictures, each have a path of their
// own. The rest of the block goes token by token with every limit checked,
// exactly as the format describes it.

namespace {

// The most a group can use in the fast loop. Input: the flag byte and eight
// references (17 bytes), and the 8-byte load of the (possibly empty) run of
// literals after the last reference, which begins at most 17 bytes into the
// group (at most 25). Output: a reference begins at most 7 x 18 = 126 bytes
// into the group and writes at most 32 bytes from there (and reads no
// further than 15 bytes past its start); the last run of literals begins
// at most 144 bytes in and writes 8.
constexpr int32_t groupInputMargin = 32;
constexpr int32_t groupOutputMargin = 160;

#if defined(__GNUC__) || defined(__clang__)
#define VARD_LIKELY(condition) __builtin_expect(!!(condition), 1)
#else
#define VARD_LIKELY(condition) (condition)
#endif

inline void move8(uint8_t* to, const uint8_t* from) {
    uint8_t bytes[8];
    std::memcpy(bytes, from, 8);
    std::memcpy(to, bytes, 8);
}

// The distance back from output count k that ring position p names.
inline int32_t distanceOf(int32_t k, int32_t p) {
    return ((k + ringStart - 1 - p) & (ringSize - 1)) + 1;
}

// Count of trailing zero bits of a value that is not zero.
inline uint32_t trailingZeros(uint32_t value) {
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<uint32_t>(__builtin_ctz(value));
#else
    uint32_t n = 0;
    while ((value & 1u) == 0) {
        value >>= 1;
        ++n;
    }
    return n;
#endif
}

// One reference of `length` bytes at distance d from output count k, byte by
// byte; a byte from before output 0 is zero.
inline void copyCareful(uint8_t* out, int32_t k, int32_t d, int32_t length) {
    for (int32_t i = 0; i < length; ++i) {
        const int32_t from = k + i - d;
        out[k + i] = from < 0 ? 0 : out[from];
    }
}

// The number of references in the group of each flag byte (its zero bits).
struct ReferenceCounts {
    uint8_t count[256];
};

constexpr ReferenceCounts makeReferenceCounts() {
    ReferenceCounts table{};
    for (int32_t flags = 0; flags < 256; ++flags)
        for (int32_t bit = 0; bit < 8; ++bit)
            if ((flags >> bit & 1) == 0) ++table.count[flags];
    return table;
}

constexpr ReferenceCounts referenceCounts = makeReferenceCounts();

// A run of literals in one 8-byte move.
inline void literalRun(const uint8_t*& ip, uint8_t*& op, uint32_t count) {
    move8(op, ip);
    ip += count;
    op += count;
}

// How a reference at a near distance d (2 to 16) repeats the d bytes
// before it in four 8-byte stores (32 bytes, at least the 18 a reference
// can need), without reading a byte that it writes itself. Up to distance
// 8: the pattern masked out of the word before the reference and spread
// over a word, which is then right at every whole period, so stored at 0
// and at 1, 2 and 3 times the most whole periods in a word. From 9 on:
// the two words before the reference, the second right in its first d - 8
// bytes, stored at the reference and again one period later, which makes
// the first 2d bytes right.
struct NearShape {
    uint64_t mask;    // the d bytes of the pattern in the low bytes of a word (all 8 from distance 8 on)
    uint64_t spread;  // times the masked word: the pattern repeated over the word, the last copy cut short
    uint8_t second, third, fourth;  // where the 2nd, 3rd and 4th word go
};

struct NearShapes {
    NearShape shape[17];  // by distance
};

constexpr NearShapes makeNearShapes() {
    NearShapes table{};
    for (int32_t d = 1; d <= 16; ++d) {
        NearShape& s = table.shape[d];
        if (d <= 8) {
            s.mask = d == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * d)) - 1;
            for (int32_t at = 0; at < 8; at += d) s.spread |= uint64_t{1} << (8 * at);
            const int32_t period = 8 / d * d;  // the most whole periods in a word
            s.second = static_cast<uint8_t>(period);
            s.third = static_cast<uint8_t>(2 * period);
            s.fourth = static_cast<uint8_t>(3 * period);
        } else {
            s.mask = ~uint64_t{0};
            s.spread = 1;
            s.second = 8;
            s.third = static_cast<uint8_t>(d);
            s.fourth = static_cast<uint8_t>(d + 8);
        }
    }
    return table;
}

constexpr NearShapes nearShapes = makeNearShapes();

inline uint64_t load64(const uint8_t* from) {
    uint64_t word;
    std::memcpy(&word, from, 8);
    return word;
}

inline void store64(uint8_t* to, uint64_t word) {
    std::memcpy(to, &word, 8);
}

// One reference in the fast loop. With wholeRing the block has produced at
// least 4,096 bytes before the group, so no distance reaches before its
// first byte. The kinds in the order that drawn pictures need them: a run
// (distance 1) stores its byte spread over whole words; a far reference
// (distance 18 or more) reads all 18 bytes it may need before it stores
// any; a near one (2 to 16) repeats its pattern as NearShape says. The
// rest, distance 17 and references that reach before the block's first
// byte, go byte by byte.
template <bool wholeRing>
inline void fastReference(const uint8_t*& ip, uint8_t*& op, uint8_t* out) {
    const size_t b0 = ip[0];
    const size_t b1 = ip[1];
    ip += 2;
    const size_t length = (b1 & 0x0F) + minReference;
    const size_t k = static_cast<size_t>(op - out);
    // The distance less one: 0 to 4,095.
    const size_t back = (k + ringStart - 1 - (b0 | (b1 & 0xF0) << 4)) & (ringSize - 1);
    const bool inOutput = wholeRing || back < k;
    if (back == 0 && inOutput) {
        const uint64_t word = op[-1] * 0x0101010101010101u;
        store64(op, word);
        store64(op + 8, word);
        store64(op + 16, word);
    } else if (VARD_LIKELY(back >= 17 && inOutput)) {
        const uint8_t* from = op - 1 - back;
        uint8_t first[16], second[16];
        std::memcpy(first, from, 16);
        std::memcpy(second, from + 16, 16);
        std::memcpy(op, first, 16);
        std::memcpy(op + 16, second, 16);
    } else if (back < 16 && inOutput) {
        const size_t d = back + 1;
        const NearShape& shape = nearShapes.shape[d];
        const uint64_t low = load64(op - d);
        const uint64_t high = load64(op - d + 8);
        const uint64_t pattern = (low & shape.mask) * shape.spread;
        const uint64_t next = d <= 8 ? pattern : high;
        store64(op, pattern);
        store64(op + shape.second, next);
        store64(op + shape.third, pattern);
        store64(op + shape.fourth, next);
    } else {
        copyCareful(out, static_cast<int32_t>(k), static_cast<int32_t>(back + 1), static_cast<int32_t>(length));
    }
    op += length;
}

// One group in the fast loop, from its flag byte at ip; the margins are
// checked by the caller.
template <bool wholeRing>
inline void fastGroup(const uint8_t*& ipRef, uint8_t*& opRef, uint8_t* out) {
    const uint8_t* ip = ipRef;
    uint8_t* op = opRef;
    if (*ip == 0xFF) {
        // Eight literals, the most common group of a noisy picture.
        move8(op, ip + 1);
        ipRef = ip + 9;
        opRef = op + 8;
        return;
    }
    if (*ip == 0x00) {
        // Eight references, the most common group of a drawn picture.
        ++ip;
        for (int32_t i = 0; i < 8; ++i) fastReference<wholeRing>(ip, op, out);
        ipRef = ip;
        opRef = op;
        return;
    }
    // Flag bits inverted, so that a literal is 0 and a run of literals is the
    // count of trailing zeros; bit 8 marks the end of the group.
    uint32_t pending = (~static_cast<uint32_t>(*ip) & 0xFFu) | 0x100u;
    // Counted from the flag byte alone, so that the loop's end is known
    // before its tokens are decoded.
    for (int32_t references = referenceCounts.count[*ip++]; references > 0; --references) {
        const uint32_t literals = trailingZeros(pending);
        literalRun(ip, op, literals);
        pending >>= literals + 1;
        fastReference<wholeRing>(ip, op, out);
    }
    literalRun(ip, op, trailingZeros(pending));
    ipRef = ip;
    opRef = op;
}

}  // namespace

int32_t unpackBlock(Workspace& ws, int32_t position, int32_t inputEnd) {
    const uint8_t* in = ws.inputBuffer;
    uint8_t* out = ws.unpackBuffer;
    if (position < 0 || inputEnd - position < 4) return damagedBlock;
    const int32_t size = static_cast<int32_t>(loadLittle32(in + position));
    position += 4;
    int32_t count = 0;

    // Writes of the fast loop stay below both the size and the end of
    // unpackBuffer, so every byte it writes beyond a token's end lies where a
    // later token of the same block writes again: on success the buffer
    // holds exactly what the byte-wise decoder leaves.
    const int32_t outputLimit = size < unpackBufferSize ? size : unpackBufferSize;
    if (inputEnd - position >= groupInputMargin && outputLimit >= groupOutputMargin) {
        const uint8_t* ip = in + position;
        uint8_t* op = out;
        // The last places where a group may begin in the fast loop.
        const uint8_t* const ipLast = in + (inputEnd - groupInputMargin);
        const uint8_t* const opLast = out + (outputLimit - groupOutputMargin);
        // Until 4,096 bytes are out a reference may reach before the first.
        const uint8_t* const ringWritten = out + ringSize;
        while (ip <= ipLast && op <= opLast && op < ringWritten) fastGroup<false>(ip, op, out);
        while (ip <= ipLast && op <= opLast) fastGroup<true>(ip, op, out);
        position = static_cast<int32_t>(ip - in);
        count = static_cast<int32_t>(op - out);
    }

    // The rest, token by token, with the flag state starting empty as every
    // group of the fast loop was taken whole.
    uint32_t flags = 0;  // flag byte in bits 0-7, a marker bit for each unused flag in bits 8-15
    while (count < size) {
        if ((flags & 0xFF00u) == 0) {
            if (position >= inputEnd) return damagedBlock;
            flags = in[position++] | 0xFF00u;
        }
        if (flags & 1u) {
            if (position >= inputEnd || count >= unpackBufferSize) return damagedBlock;
            out[count++] = in[position++];
        } else {
            if (inputEnd - position < 2) return damagedBlock;
            const int32_t b0 = in[position];
            const int32_t b1 = in[position + 1];
            position += 2;
            const int32_t length = (b1 & 0x0F) + minReference;
            // Copied whole even past the size, so it must fit unpackBuffer.
            if (unpackBufferSize - count < length) return damagedBlock;
            copyCareful(out, count, distanceOf(count, b0 | (b1 & 0xF0) << 4), length);
            count += length;
        }
        flags >>= 1;
    }
    return position;
}
