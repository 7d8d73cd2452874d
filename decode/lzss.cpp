#include "decode/lzss.h"

#include <cstddef>
#include <cstring>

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
// There a run of literals goes in one 8-byte move, and a reference in 16- or
// 8-byte moves when its distance is at least the move's size (each move then
// reads only bytes already final). The moves write past the token's end;
// the next tokens write those bytes again. The rest of the block goes token
// by token with every limit checked, exactly as the format describes it.

namespace {

// The most a group can use in the fast loop. Input: the flag byte and eight
// references (17 bytes), and the 8-byte load of the (possibly empty) run of
// literals after the last reference, which begins at most 17 bytes into the
// group (at most 25). Output: a reference begins at most 7 x 18 = 126 bytes
// into the group and writes at most 32 bytes from there (two 16-byte
// moves); the last run of literals begins at most 144 bytes in and writes 8.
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

inline void move16(uint8_t* to, const uint8_t* from) {
    uint8_t bytes[16];
    std::memcpy(bytes, from, 16);
    std::memcpy(to, bytes, 16);
}

// For a distance d of 1 to 7, the least multiple of d that is at least 8.
constexpr int32_t periodOf8[8] = {0, 8, 8, 9, 8, 10, 12, 14};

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

// One reference in the fast loop. With wholeRing the block has produced at
// least 4,096 bytes before the group, so no distance reaches before its
// first byte. The usual case first: far enough back for 16-byte moves.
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
    if (VARD_LIKELY(back >= 15 && inOutput)) {
        const uint8_t* from = op - 1 - back;
        move16(op, from);
        move16(op + 16, from + 16);
    } else if (back >= 7 && inOutput) {
        const uint8_t* from = op - 1 - back;
        move8(op, from);
        move8(op + 8, from + 8);
        move8(op + 16, from + 16);
    } else if (inOutput) {
        // The first 8 bytes one at a time; from there on the output repeats
        // with period d, so also with a multiple of d that is at least 8, and
        // 8-byte moves from that far back are safe.
        const ptrdiff_t d = static_cast<ptrdiff_t>(back) + 1;
        for (ptrdiff_t i = 0; i < 8; ++i) op[i] = op[i - d];
        const int32_t period = periodOf8[d];
        move8(op + 8, op + 8 - period);
        move8(op + 16, op + 16 - period);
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
    const int32_t size = static_cast<int32_t>(static_cast<uint32_t>(in[position]) |
                                              static_cast<uint32_t>(in[position + 1]) << 8 |
                                              static_cast<uint32_t>(in[position + 2]) << 16 |
                                              static_cast<uint32_t>(in[position + 3]) << 24);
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
