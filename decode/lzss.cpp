#include "decode/lzss.h"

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
// references (17 bytes), and the 8-byte load of a literal run that begins
// at most 15 bytes into the group (at most 23). Output: a token begins at
// most 7 x 18 = 126 bytes into the group and writes at most 32 bytes from
// there (two 16-byte moves); a literal run writes 8.
constexpr int32_t groupInputMargin = 32;
constexpr int32_t groupOutputMargin = 160;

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
        while (ip <= ipLast && op <= opLast) {
            if (*ip == 0xFF) {
                // Eight literals, the most common group of a noisy picture.
                move8(op, ip + 1);
                op += 8;
                ip += 9;
                continue;
            }
            // Flag bits inverted, so that a literal is 0 and a run of literals
            // is the count of trailing zeros; bit 8 marks the end of the group.
            uint32_t pending = (~static_cast<uint32_t>(*ip++) & 0xFFu) | 0x100u;
            for (;;) {
                const uint32_t literals = trailingZeros(pending);
                move8(op, ip);
                op += literals;
                ip += literals;
                pending >>= literals;
                if (pending == 1u) break;

                const int32_t b0 = ip[0];
                const int32_t b1 = ip[1];
                ip += 2;
                const int32_t length = (b1 & 0x0F) + minReference;
                const int32_t k = static_cast<int32_t>(op - out);
                const int32_t d = distanceOf(k, b0 | (b1 & 0xF0) << 4);
                if (d >= 16 && d <= k) {
                    move16(op, op - d);
                    move16(op + 16, op + 16 - d);
                } else if (d >= 8 && d <= k) {
                    move8(op, op - d);
                    move8(op + 8, op + 8 - d);
                    move8(op + 16, op + 16 - d);
                } else if (d <= k) {
                    // The first 8 bytes one at a time; from there on the output
                    // repeats with period d, so also with a multiple of d that
                    // is at least 8, and 8-byte moves from that far back are safe.
                    for (int32_t i = 0; i < 8; ++i) op[i] = op[i - d];
                    const int32_t period = periodOf8[d];
                    move8(op + 8, op + 8 - period);
                    move8(op + 16, op + 16 - period);
                } else {
                    copyCareful(out, k, d, length);
                }
                op += length;
                pending >>= 1;
                if (pending == 1u) break;
            }
        }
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
