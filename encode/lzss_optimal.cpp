#include "encode/lzss_optimal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "decode/lzss.h"
#include "encode/lzss_tokens.h"

namespace {

constexpr int32_t literalBits = 9;     // a flag bit and the byte
constexpr int32_t referenceBits = 17;  // a flag bit and two bytes

// The match trees' roots, one for each hash of a string's first three bytes.
constexpr int32_t hashBits = 16;
constexpr int32_t hashCount = 1 << hashBits;

// The tree links of position p are links[2 * (p mod windowSlots)] (its
// subtree of smaller strings) and the one after it (of larger strings).
// windowSlots is a power of two above the window, so a position's slot is
// taken again only once it is more than 4,096 back, where no link is
// followed.
constexpr int32_t windowSlots = 2 * ringSize;
constexpr int32_t slotMask = windowSlots - 1;
static_assert((windowSlots & slotMask) == 0 && windowSlots > ringSize, "a slot outlives the window");

static_assert(ringSize <= UINT16_MAX, "a distance fits OptimalPacker::distance");
static_assert(maxReference <= UINT8_MAX, "a length fits OptimalPacker::length");

struct Match {
    int32_t length;
    int32_t distance;
};

// Eight bytes as the host keeps them in a register.
inline uint64_t load64(const uint8_t* at) {
    uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// How many bytes from `from` on a and b have in common, at most `limit`.
// With `wordwise` it reads eight bytes at a time, up to 7 bytes past b's
// limit, so the caller keeps it for positions at least that far from the end.
template <bool wordwise>
inline int32_t commonLength(const uint8_t* a, const uint8_t* b, int32_t from, int32_t limit) {
#if defined(__GNUC__) || defined(__clang__)
    if (wordwise) {
        for (; from < limit; from += 8) {
            const uint64_t difference = load64(a + from) ^ load64(b + from);
            // The first byte that differs in memory holds the lowest set bit
            // on a little-endian host, the highest on a big-endian one.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            if (difference != 0) return std::min(limit, from + __builtin_clzll(difference) / 8);
#else
            if (difference != 0) return std::min(limit, from + __builtin_ctzll(difference) / 8);
#endif
        }
        return limit;
    }
#endif
    while (from < limit && a[from] == b[from]) ++from;
    return from;
}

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
template <bool wordwise>
Match matchAndInsert(OptimalPacker& packer, const uint8_t* data, int32_t at, int32_t limit, int32_t lowest) {
    const uint8_t* const here = data + at;
    int32_t& root = packer.treeRoot[hashOfThree<hashBits>(here)];
    int32_t node = root;
    root = at;
    int32_t* smallerHook = &packer.links[2 * (at & slotMask)];
    int32_t* largerHook = smallerHook + 1;
    int32_t smallerShared = 0;
    int32_t largerShared = 0;
    Match best{0, 0};
    while (node >= lowest) {
        const uint8_t* const there = data + node;
        int32_t* const links = &packer.links[2 * (node & slotMask)];
        const int32_t shared = commonLength<wordwise>(there, here, std::min(smallerShared, largerShared), limit);
        if (shared > best.length) best = {shared, at - node};
        if (shared == limit) {
            *smallerHook = links[0];
            *largerHook = links[1];
            return best;
        }
        if (there[shared] < here[shared]) {
            *smallerHook = node;
            smallerHook = &links[1];
            smallerShared = shared;
            node = links[1];
        } else {
            *largerHook = node;
            largerHook = &links[0];
            largerShared = shared;
            node = links[0];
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
    packer.links = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * 2 * windowSlots));
    packer.length = static_cast<uint8_t*>(std::malloc(positions));
    packer.distance = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * positions));
    packer.bits = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * (positions + 1)));
    return packer.treeRoot != nullptr && packer.links != nullptr &&
           packer.length != nullptr && packer.distance != nullptr && packer.bits != nullptr;
}

void giveBackOptimalPacker(OptimalPacker& packer) {
    std::free(packer.treeRoot);
    std::free(packer.links);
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
    TokenWriter tokens = startBlock(block, size);

    std::fill(packer.treeRoot, packer.treeRoot + hashCount, -1);
    // Positions from which eight-byte reads stay inside the data.
    const int32_t wordwiseEnd = size - maxReference - 7;
    for (int32_t at = 0; at < size; ++at) {
        const int32_t limit = std::min(maxReference, size - at);
        packer.length[at] = 0;
        if (limit < minReference) continue;
        const int32_t lowest = std::max(0, at - ringSize);
        const Match match = at < wordwiseEnd ? matchAndInsert<true>(packer, data, at, limit, lowest)
                                             : matchAndInsert<false>(packer, data, at, limit, lowest);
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
        const int32_t longest = packer.length[at];
        for (int32_t length = minReference; length <= longest; ++length) {
            const int32_t bits = packer.bits[at + length] + referenceBits;
            if (bits < fewest) {
                fewest = bits;
                taken = length;
            }
        }
        packer.bits[at] = fewest;
        packer.length[at] = static_cast<uint8_t>(taken);
    }

    for (int32_t at = 0; at < size;) {
        openToken(tokens);
        const int32_t length = packer.length[at];
        if (length == 1) {
            putLiteral(tokens, data[at]);
        } else {
            // Output byte k is kept at ring position (4,078 + k) mod 4,096.
            const int32_t ringPosition = (ringStart + at - packer.distance[at]) & (ringSize - 1);
            putReference(tokens, ringPosition, length);
        }
        at += length;
    }
    return tokens.out;
}
