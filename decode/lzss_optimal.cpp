#include "decode/lzss_optimal.h"

#include <algorithm>
#include <cstdlib>

#include "decode/lzss.h"

namespace {

constexpr int32_t sizeFieldBytes = 4;
constexpr int32_t tokensPerGroup = 8;
constexpr int32_t literalBits = 9;     // a flag bit and the byte
constexpr int32_t referenceBits = 17;  // a flag bit and two bytes

// The match trees' roots, one for each hash of a string's first three bytes.
constexpr int32_t hashBits = 16;
constexpr int32_t hashCount = 1 << hashBits;

// Tree links are kept for position mod windowSlots: a power of two above the
// window, so a position's slot is taken again only once it is more than
// 4,096 back, where no link is followed.
constexpr int32_t windowSlots = 2 * ringSize;
constexpr int32_t slotMask = windowSlots - 1;
static_assert((windowSlots & slotMask) == 0 && windowSlots > ringSize, "a slot outlives the window");

static_assert(maxReference - minReference == 0x0F, "a reference's length takes the low 4 bits of its second byte");
static_assert(ringSize - 1 <= 0xFFF, "a ring position takes 12 bits");
static_assert(ringSize <= UINT16_MAX, "a distance fits OptimalPacker::distance");
static_assert(maxReference <= UINT8_MAX, "a length fits OptimalPacker::length");

int32_t hashOf(const uint8_t* at) {
    const uint32_t value = static_cast<uint32_t>(at[0]) << 16 | static_cast<uint32_t>(at[1]) << 8 | at[2];
    return static_cast<int32_t>((value * 2654435761u) >> (32 - hashBits));
}

struct Match {
    int32_t length;
    int32_t distance;
};

// The longest match of data[at, at + limit) with a string that begins at one
// of lowest to at - 1, and `at` put into its tree as the new root.
//
// A tree holds positions ordered by the strings that begin there, and every
// position is newer than all those below it. So the positions still in the
// window form a subtree at the top, and the nearest strings below and above
// the new one in that order, one of which shares the most bytes with it, lie
// on its path down. The path is split on the way: nodes with smaller strings
// go to the new root's smaller side, each hung where the one before it had
// its larger subtree, and the larger ones likewise. Every node still below
// lies between the last node hung on each side, so it shares at least the
// fewer of the bytes that those two share with the new string, and the
// comparison starts after them. A node whose string is the same as far as the
// limit is dropped and the new root takes over its subtrees: it is nearer,
// and no later query (whose limit is never greater) can tell the two apart.
Match matchAndInsert(OptimalPacker& packer, const uint8_t* data, int32_t at, int32_t limit, int32_t lowest) {
    const uint8_t* const here = data + at;
    int32_t& root = packer.treeRoot[hashOf(here)];
    int32_t node = root;
    root = at;
    int32_t* smallerHook = &packer.smaller[at & slotMask];
    int32_t* largerHook = &packer.larger[at & slotMask];
    int32_t smallerShared = 0;
    int32_t largerShared = 0;
    Match best{0, 0};
    while (node >= lowest) {
        const uint8_t* const there = data + node;
        const int32_t slot = node & slotMask;
        int32_t shared = std::min(smallerShared, largerShared);
        while (shared < limit && there[shared] == here[shared]) ++shared;
        if (shared > best.length) best = {shared, at - node};
        if (shared == limit) {
            *smallerHook = packer.smaller[slot];
            *largerHook = packer.larger[slot];
            return best;
        }
        if (there[shared] < here[shared]) {
            *smallerHook = node;
            smallerHook = &packer.larger[slot];
            smallerShared = shared;
            node = *smallerHook;
        } else {
            *largerHook = node;
            largerHook = &packer.smaller[slot];
            largerShared = shared;
            node = *largerHook;
        }
    }
    *smallerHook = -1;
    *largerHook = -1;
    return best;
}

}  // namespace

bool takeOptimalPacker(OptimalPacker& packer) {
    const size_t positions = static_cast<size_t>(optimalPackLimit);
    packer.treeRoot = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * hashCount));
    packer.smaller = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * windowSlots));
    packer.larger = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * windowSlots));
    packer.length = static_cast<uint8_t*>(std::malloc(positions));
    packer.distance = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * positions));
    packer.bits = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * (positions + 1)));
    return packer.treeRoot != nullptr && packer.smaller != nullptr && packer.larger != nullptr &&
           packer.length != nullptr && packer.distance != nullptr && packer.bits != nullptr;
}

void giveBackOptimalPacker(OptimalPacker& packer) {
    std::free(packer.treeRoot);
    std::free(packer.smaller);
    std::free(packer.larger);
    std::free(packer.length);
    std::free(packer.distance);
    std::free(packer.bits);
    packer = OptimalPacker{};
}

// Three passes: the longest match at every position (a reference may not
// reach before the block's first byte nor run past its last), the fewest
// bits from every position to the end, taken from the end backwards, and the
// tokens of that path from the front. Every length from 3 to a position's
// longest match is there at the same distance, and all cost the same, so
// trying each of them gives the shortest path exactly.
int32_t packBlockOptimal(OptimalPacker& packer, const uint8_t* data, int32_t size, uint8_t* block) {
    if (size < 0 || size > optimalPackLimit) return notPacked;
    for (int32_t i = 0; i < sizeFieldBytes; ++i) block[i] = static_cast<uint8_t>(static_cast<uint32_t>(size) >> (8 * i));

    std::fill(packer.treeRoot, packer.treeRoot + hashCount, -1);
    for (int32_t at = 0; at < size; ++at) {
        const int32_t limit = std::min(maxReference, size - at);
        packer.length[at] = 0;
        if (limit < minReference) continue;
        const Match match = matchAndInsert(packer, data, at, limit, std::max(0, at - ringSize));
        if (match.length >= minReference) {
            packer.length[at] = static_cast<uint8_t>(match.length);
            packer.distance[at] = static_cast<uint16_t>(match.distance);
        }
    }

    // A length of 1 is a literal.
    packer.bits[size] = 0;
    for (int32_t at = size - 1; at >= 0; --at) {
        int32_t fewest = packer.bits[at + 1] + literalBits;
        int32_t taken = 1;
        for (int32_t length = minReference; length <= packer.length[at]; ++length) {
            const int32_t bits = packer.bits[at + length] + referenceBits;
            if (bits < fewest) {
                fewest = bits;
                taken = length;
            }
        }
        packer.bits[at] = fewest;
        packer.length[at] = static_cast<uint8_t>(taken);
    }

    int32_t out = sizeFieldBytes;
    int32_t flagAt = 0;
    int32_t tokenInGroup = tokensPerGroup;
    for (int32_t at = 0; at < size; ++tokenInGroup) {
        if (tokenInGroup == tokensPerGroup) {
            flagAt = out;
            block[out++] = 0;
            tokenInGroup = 0;
        }
        const int32_t length = packer.length[at];
        if (length == 1) {
            block[flagAt] = static_cast<uint8_t>(block[flagAt] | 1 << tokenInGroup);
            block[out++] = data[at];
        } else {
            // Output byte k is kept at ring position (4,078 + k) mod 4,096.
            const int32_t ringPosition = (ringStart + at - packer.distance[at]) & (ringSize - 1);
            block[out++] = static_cast<uint8_t>(ringPosition);
            block[out++] = static_cast<uint8_t>((ringPosition >> 4 & 0xF0) | (length - minReference));
        }
        at += length;
    }
    return out;
}
