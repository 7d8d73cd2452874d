#include "common/sha1.h"

#include <algorithm>
#include <cstring>

#include "common/sha_extensions.h"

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

#ifdef VARD_SHA_EXTENSIONS
// Four rounds of function `f` (0 Ch, 1 and 3 Parity, 2 Maj) over the state
// ABCD and E plus the four message words `e`.
template <int f>
__attribute__((target("sha,sse4.1,ssse3"))) __m128i fourRounds(__m128i abcd, __m128i e) {
    return _mm_sha1rnds4_epu32(abcd, e, f);
}

// The same compression with the processor's SHA extensions: A to D in one
// vector (A in its top lane), E in the top lane of another, the message
// words four at a time, scheduled by msg1 and msg2, each group of four
// rounds given E by nexte from A of four rounds before (Intel's
// description of SHA1RNDS4, SHA1NEXTE, SHA1MSG1 and SHA1MSG2).
__attribute__((target("sha,sse4.1,ssse3"))) void compressWithExtensions(uint32_t state[5], const uint8_t* block,
                                                                        size_t blocks) {
    const __m128i wordOrder = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    for (; blocks > 0; --blocks, block += sha1BlockBytes) {
        const __m128i abcdBefore = abcd;
        const __m128i eBefore = e0;
        __m128i w[20];
        for (int g = 0; g < 4; ++g)
            w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * g)), wordOrder);
        for (int g = 4; g < 20; ++g)
            w[g] = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w[g - 4], w[g - 3]), w[g - 2]), w[g - 1]);
        __m128i e = _mm_add_epi32(e0, w[0]);
        __m128i last = abcd;
        for (int g = 0; g < 20; ++g) {
            if (g > 0) e = _mm_sha1nexte_epu32(last, w[g]);
            last = abcd;
            switch (g / 5) {
            case 0: abcd = fourRounds<0>(abcd, e); break;
            case 1: abcd = fourRounds<1>(abcd, e); break;
            case 2: abcd = fourRounds<2>(abcd, e); break;
            default: abcd = fourRounds<3>(abcd, e); break;
            }
        }
        e0 = _mm_sha1nexte_epu32(last, eBefore);
        abcd = _mm_add_epi32(abcd, abcdBefore);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

const bool extensions = processorHasShaExtensions();
#endif

// Compresses `blocks` whole blocks, with the extensions where the
// processor has them and the hash may use them.
void compressBlocks(Sha1& hash, const uint8_t* block, size_t blocks) {
#ifdef VARD_SHA_EXTENSIONS
    if (extensions && !hash.portable) {
        compressWithExtensions(hash.state, block, blocks);
        return;
    }
#endif
    for (; blocks > 0; --blocks, block += sha1BlockBytes) compress(hash.state, block);
}

}  // namespace

bool sha1HasExtensions() {
#ifdef VARD_SHA_EXTENSIONS
    return extensions;
#else
    return false;
#endif
}

void startSha1(Sha1& hash, bool portable) {
    hash.portable = portable;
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
        compressBlocks(hash, hash.block, 1);
        hash.used = 0;
    }
    const size_t blocks = count / sha1BlockBytes;
    compressBlocks(hash, bytes, blocks);
    bytes += blocks * sha1BlockBytes;
    count -= blocks * sha1BlockBytes;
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
        compressBlocks(hash, hash.block, 1);
        hash.used = 0;
    }
    std::memset(hash.block + hash.used, 0, static_cast<size_t>(sha1BlockBytes - 8 - hash.used));
    for (int i = 0; i < 8; ++i) hash.block[sha1BlockBytes - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    compressBlocks(hash, hash.block, 1);
    for (int i = 0; i < 5; ++i)
        for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<uint8_t>(hash.state[i] >> (24 - 8 * k));
}
