#include "encode/lzss_pack.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "decode/lzss.h"
#include "encode/lzss_tokens.h"

namespace {

constexpr int32_t hashBits = 15;
constexpr int32_t hashSize = 1 << hashBits;

// The greedy longest match; with `useRing` its history begins with the
// 4,096 zeros of the unwritten ring, without it only with the block's own
// output.
int32_t packGreedy(const uint8_t* data, int32_t size, uint8_t* block, bool useRing) {
    TokenWriter tokens = startBlock(block, size);
    if (size <= 0) return tokens.out;

    // The stream as the decoder sees it: 4,096 zeros (the unwritten ring)
    // directly before the data, so a distance back into them reads zero.
    const int32_t total = ringSize + size;
    std::vector<uint8_t> stream(static_cast<size_t>(total) + 2, 0);
    std::memcpy(stream.data() + ringSize, data, static_cast<size_t>(size));
    std::vector<int32_t> head(hashSize, -1);
    std::vector<int32_t> previous(static_cast<size_t>(total), -1);
    auto insert = [&](int32_t at) {
        if (at + minReference > total) return;
        const int32_t h = hashOfThree<hashBits>(stream.data() + at);
        previous[static_cast<size_t>(at)] = head[static_cast<size_t>(h)];
        head[static_cast<size_t>(h)] = at;
    };
    if (useRing)
        for (int32_t at = 0; at < ringSize; ++at) insert(at);

    int32_t at = ringSize;
    while (at < total) {
        openToken(tokens);
        const int32_t longest = std::min(maxReference, total - at);
        int32_t bestLength = 0;
        int32_t bestFrom = 0;
        if (longest >= minReference) {
            for (int32_t from = head[static_cast<size_t>(hashOfThree<hashBits>(stream.data() + at))]; from >= 0 && at - from <= ringSize;
                 from = previous[static_cast<size_t>(from)]) {
                int32_t length = 0;
                while (length < longest && stream[static_cast<size_t>(from + length)] == stream[static_cast<size_t>(at + length)])
                    ++length;
                if (length > bestLength) {
                    bestLength = length;
                    bestFrom = from;
                    if (length == longest) break;
                }
            }
        }
        if (bestLength >= minReference) {
            // Stream offset s is output byte s - 4,096, kept at ring position
            // (4,078 + s - 4,096) mod 4,096.
            const int32_t ringPosition = (ringStart + bestFrom) & (ringSize - 1);
            putReference(tokens, ringPosition, bestLength);
            for (int32_t i = 0; i < bestLength; ++i) insert(at + i);
            at += bestLength;
        } else {
            putLiteral(tokens, stream[static_cast<size_t>(at)]);
            insert(at);
            ++at;
        }
    }
    return tokens.out;
}

}  // namespace

int32_t packBlock(const uint8_t* data, int32_t size, uint8_t* block) {
    return packGreedy(data, size, block, true);
}

int32_t packBlockGreedyNoRing(const uint8_t* data, int32_t size, uint8_t* block) {
    return packGreedy(data, size, block, false);
}
