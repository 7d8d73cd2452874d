/*
 * Walks one LZSS block token by token without unpacking it, using only the lengths and ring
 * positions that the tokens state. The tallies stay in a local census until the walk has
 * succeeded.
 */
#include "mkdisc/tokens.h"

#include "common/little_endian.h"
#include "decode/lzss.h"

int32_t countTokens(const uint8_t* in, int32_t position, int32_t inputEnd, TokenCensus& census) {
    if (position < 0 || inputEnd - position < 4) return -1;
    const int32_t size = static_cast<int32_t>(loadLittle32(in + position));
    position += 4;
    TokenCensus block{};
    block.blocks = 1;
    int32_t count = 0;
    uint32_t flags = 0;  // the flag byte in bits 0-7, a marker bit for each unused flag in bits 8-15
    while (count < size) {
        // Eight shifts move the marker bits out of bits 8-15, so the next flag byte is due. It is
        // read only while output is still owed: a block that ends on its eighth token needs no
        // further one.
        if ((flags & 0xFF00u) == 0) {
            if (position >= inputEnd) return -1;
            flags = in[position++] | 0xFF00u;
        }
        if (flags & 1u) {
            if (position >= inputEnd) return -1;
            ++position;
            ++block.literals;
            ++count;
        } else {
            if (inputEnd - position < 2) return -1;
            // The second byte is shared: its high nibble tops up the position, its low one gives
            // the length. Bytes 0x34 0x12 mean position 0x134 and length 2 + minReference.
            const int32_t ringPosition = in[position] | (in[position + 1] & 0xF0) << 4;
            const int32_t length = (in[position + 1] & 0x0F) + minReference;
            position += 2;
            // Ring position p, named after k bytes, lies d bytes back.
            const int32_t distance = ((count + ringStart - 1 - ringPosition) & (ringSize - 1)) + 1;
            ++block.references;
            block.referencedBytes += length;
            block.overlapping += distance < length;
            block.runs += distance == 1;
            block.nearReferences += distance >= 2 && distance <= 17;
            // The last reference may carry count past size; its full length still counts.
            count += length;
        }
        flags >>= 1;
    }
    census.blocks += block.blocks;
    census.literals += block.literals;
    census.references += block.references;
    census.referencedBytes += block.referencedBytes;
    census.overlapping += block.overlapping;
    census.runs += block.runs;
    census.nearReferences += block.nearReferences;
    return position;
}
