// What the tokens of LZSS blocks are like: how many literals and
// references, how far back and how long the references reach. It tells a
// disc of drawn pictures from a noisy one, and it is what the decoder's
// speed depends on.
#pragma once

#include <cstdint>

struct TokenCensus {
    int64_t blocks;
    int64_t literals;
    int64_t references;
    int64_t referencedBytes;  // the lengths of all references
    int64_t overlapping;      // references whose distance is below their length: they repeat their own output
    int64_t runs;             // references at distance 1: one byte repeated
    int64_t nearReferences;   // references at distances 2 to 17
};

// Adds the tokens of the block at `position` of in[0, inputEnd) to
// `census`, walking it as the decoder does (up to the first token at or
// past the unpacked size). Gives back the position just after its last
// token, or -1, adding nothing, if the block needs a byte at or past
// inputEnd.
int32_t countTokens(const uint8_t* in, int32_t position, int32_t inputEnd, TokenCensus& census);
