#include "common/sha1.h"

#include <algorithm>
#include <cstring>

namespace {

// The initial hash value (FIPS 180-4, 5.3.1).
constexpr uint32_t initialState[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};

// The constant of each group of twenty rounds (4.2.1).
constexpr uint32_t roundConstants[4] = {0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xca62c1d6};

uint32_t rotateLeft(uint32_t x, int n) {
    return x << n | x >> (32 - n);
}

// One block through the compression function (6.1.2): Ch in rounds 0 to
// 19, Parity in 20 to 39 and 60 to 79, Maj in 40 to 59 (4.1.1).
void compress(uint32_t state[5], const uint8_t* block) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = uint32_t{block[4 * t]} << 24 | uint32_t{block[4 * t + 1]} << 16 | uint32_t{block[4 * t + 2]} << 8 |
               uint32_t{block[4 * t + 3]};
    for (int t = 16; t < 80; ++t) w[t] = rotateLeft(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f;
        if (t < 20)
            f = (b & c) ^ (~b & d);
        else if (t < 40 || t >= 60)
            f = b ^ c ^ d;
        else
            f = (b & c) ^ (b & d) ^ (c & d);
        const uint32_t temp = rotateLeft(a, 5) + f + e + roundConstants[t / 20] + w[t];
        e = d;
        d = c;
        c = rotateLeft(b, 30);
        b = a;
        a = temp;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

}  // namespace

void startSha1(Sha1& hash) {
    std::memcpy(hash.state, initialState, sizeof hash.state);
    hash.length = 0;
    hash.used = 0;
}

void addSha1(Sha1& hash, const uint8_t* bytes, size_t count) {
    if (count == 0) return;  // `bytes` may be null then (an empty vector's data)
    hash.length += count;
    if (hash.used > 0) {
        const size_t take = std::min<size_t>(count, static_cast<size_t>(sha1BlockBytes - hash.used));
        std::memcpy(hash.block + hash.used, bytes, take);
        hash.used += static_cast<int32_t>(take);
        bytes += take;
        count -= take;
        if (hash.used < sha1BlockBytes) return;
        compress(hash.state, hash.block);
        hash.used = 0;
    }
    for (; count >= sha1BlockBytes; count -= sha1BlockBytes, bytes += sha1BlockBytes) compress(hash.state, bytes);
    std::memcpy(hash.block, bytes, count);
    hash.used = static_cast<int32_t>(count);
}

// The message, a 1 bit, zeros, then its length in bits as a 64-bit
// big-endian number, to a whole number of blocks (5.1.1).
void finishSha1(Sha1& hash, uint8_t digest[sha1Bytes]) {
    const uint64_t bits = hash.length * 8;
    hash.block[hash.used++] = 0x80;
    if (hash.used > sha1BlockBytes - 8) {
        std::memset(hash.block + hash.used, 0, static_cast<size_t>(sha1BlockBytes - hash.used));
        compress(hash.state, hash.block);
        hash.used = 0;
    }
    std::memset(hash.block + hash.used, 0, static_cast<size_t>(sha1BlockBytes - 8 - hash.used));
    for (int i = 0; i < 8; ++i) hash.block[sha1BlockBytes - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    compress(hash.state, hash.block);
    for (int i = 0; i < 5; ++i)
        for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<uint8_t>(hash.state[i] >> (24 - 8 * k));
}
