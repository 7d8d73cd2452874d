// The smallest LZSS block for given bytes (the format of decode/lzss.h), for
// putting edited pictures back on a disc. In this format a literal costs 9
// bits (8 and its flag bit) and a reference 17 whatever its length and
// distance, so the block with the least bits is a shortest path over the
// input's positions, where position i leads to i + 1 by a literal and to
// i + 3 ... i + m(i) by a reference, m(i) being the longest match at i. The
// block's length is its bits rounded up to bytes, so the fewest bits give the
// fewest bytes.
//
// No reference reads a byte that the block has not written itself (its
// distance is at most the output count where it begins, and at most 4,096),
// so a block unpacks the same whatever a decoder's ring held when it began.
#pragma once

#include <cstdint>

#include "decode/lzss.h"  // the block format, and the largest block that the decoder unpacks
#include "encode/lzss_pack.h"

// The largest input: every block that the extractor can unpack.
constexpr int32_t optimalPackLimit = unpackBufferSize;

// packBlockOptimal's answer for a size below 0 or above optimalPackLimit.
constexpr int32_t notPacked = -1;

// The fixed buffers of one packer, taken once and used for any number of
// blocks; one for each thread that packs.
struct OptimalPacker {
    int32_t* treeRoot;        // for each hash of three bytes, the newest position of its match tree, or -1
    int32_t* links;           // for each position of the window (by position mod 8,192) its subtrees of smaller
                              // and of larger strings: -1 or a position that may have left the window
    uint8_t* length;          // for each input position: the longest match, then the length that the parse takes
    uint16_t* distance;       // for each input position: the distance of its longest match
    int32_t* bits;            // for each input position: the fewest bits from there to the end
};

// Takes the buffers: false if one cannot be had. Give the packer back either way.
bool takeOptimalPacker(OptimalPacker& packer);
void giveBackOptimalPacker(OptimalPacker& packer);

// Packs data[0, size) into `block` (room for packBound(size) bytes) as the
// smallest block whose references read only bytes of the block's own output
// and never run past `size`. Gives back the block's length, or notPacked
// (nothing written) for a size outside 0 to optimalPackLimit. The packer's
// buffers may hold anything before; the block depends on the input alone.
int32_t packBlockOptimal(OptimalPacker& packer, const uint8_t* data, int32_t size, uint8_t* block);
