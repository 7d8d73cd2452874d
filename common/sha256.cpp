/*
 * Computes SHA-256 of a message that arrives in pieces of any length. A hash goes through
 * startSha256, then addSha256 as often as needed, then finishSha256; the Sha256 struct carries the
 * chaining state, the byte count and an unfinished block from call to call. Whole blocks pass
 * through compressBlocks, which picks the plain rounds or the processor's SHA instructions; both
 * update the same eight state words, so the choice does not change the digest.
 */
#include "common/sha256.h"

#include <algorithm>
#include <cstring>

#include "common/sha_extensions.h"

namespace {

// The first 32 bits of the fractional parts of the cube roots of the first
// 64 primes (FIPS 180-4, 4.2.2).
constexpr uint32_t roundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The initial hash value: the fractional parts of the square roots of the
// first 8 primes (5.3.3).
constexpr uint32_t initialState[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// n must be 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit value.
// The rounds use 2 to 25.
uint32_t rotateRight(uint32_t x, int n) {
    return x >> n | x << (32 - n);
}

// One block through the compression function (6.2.2).
void compress(uint32_t state[8], const uint8_t* block) {
    uint32_t w[64];
    // Words are big-endian whatever the host: bytes 61 62 63 80 (hex) become 0x61626380.
    for (int t = 0; t < 16; ++t)
        w[t] = uint32_t{block[4 * t]} << 24 | uint32_t{block[4 * t + 1]} << 16 | uint32_t{block[4 * t + 2]} << 8 |
               uint32_t{block[4 * t + 3]};
    // Each word reaches back at most 16 places, so ascending order finds its inputs ready. The
    // sums wrap modulo 2^32, as the standard requires.
    for (int t = 16; t < 64; ++t) {
        const uint32_t s0 = rotateRight(w[t - 15], 7) ^ rotateRight(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const uint32_t s1 = rotateRight(w[t - 2], 17) ^ rotateRight(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
        const uint32_t t1 = h + (rotateRight(e, 6) ^ rotateRight(e, 11) ^ rotateRight(e, 25)) + ((e & f) ^ (~e & g)) +
                            roundConstants[t] + w[t];
        const uint32_t t2 = (rotateRight(a, 2) ^ rotateRight(a, 13) ^ rotateRight(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // Shifted from h upwards, so each variable is read before it is overwritten; e needs the
        // old d, and a is set last.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

#ifdef VARD_SHA_EXTENSIONS
// The same compression with the processor's SHA extensions: the state as
// two vectors, ABEF and CDGH, as the round instruction takes it, each group
// of four message words scheduled by msg1 and msg2 (Intel's description of
// SHA256RNDS2, SHA256MSG1 and SHA256MSG2).
__attribute__((target("sha,sse4.1,ssse3"))) void compressWithExtensions(uint32_t state[8], const uint8_t* block,
                                                                        size_t blocks) {
    // Reverses the bytes inside each 32-bit lane, turning big-endian message words into the host's
    // little-endian ones.
    const __m128i byteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    // Lanes are named from the top down. Memory order puts a in the lowest lane, so the halves are
    // swapped and reversed until A and C sit on top.
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; blocks > 0; --blocks, block += sha256BlockBytes) {
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        __m128i w[16];
        for (int g = 0; g < 16; ++g) {
            if (g < 4) {
                w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * g)), byteOrder);
            } else {
                // msg1 gives w[t-16] + s0(w[t-15]) and the alignr picks w[t-7]: for g = 4 it takes
                // words 9 to 12 out of groups 2 and 3. msg2 adds the s1 term, including the two
                // words that depend on this same group.
                const __m128i sum = _mm_add_epi32(_mm_sha256msg1_epu32(w[g - 4], w[g - 3]), _mm_alignr_epi8(w[g - 1], w[g - 2], 4));
                w[g] = _mm_sha256msg2_epu32(sum, w[g - 1]);
            }
            __m128i k = _mm_add_epi32(w[g], _mm_loadu_si128(reinterpret_cast<const __m128i*>(roundConstants + 4 * g)));
            // Two rounds yield a new ABEF, while the old ABEF becomes CDGH. So the result goes
            // into cdgh and the next call swaps the roles; after four rounds both names are right
            // again.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
            // The round instruction reads only the low two lanes, so the upper two words move down
            // for rounds three and four.
            k = _mm_shuffle_epi32(k, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, k);
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    // Undoes the shuffles before the loop, so the state is stored as a to h again, the order that
    // compress and finishSha256 read.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}

const bool extensions = processorHasShaExtensions();
#endif

// Compresses `blocks` whole blocks, with the extensions where the
// processor has them and the hash may use them.
void compressBlocks(Sha256& hash, const uint8_t* block, size_t blocks) {
#ifdef VARD_SHA_EXTENSIONS
    // Decided anew on each call; since the state layout is the same on both paths, no conversion
    // is needed.
    if (extensions && !hash.portable) {
        compressWithExtensions(hash.state, block, blocks);
        return;
    }
#endif
    for (; blocks > 0; --blocks, block += sha256BlockBytes) compress(hash.state, block);
}

}  // namespace

bool sha256HasExtensions() {
#ifdef VARD_SHA_EXTENSIONS
    return extensions;
#else
    return false;
#endif
}

// Also makes a finished hash usable again; `block` needs no clearing, because only its first
// `used` bytes are ever read.
void startSha256(Sha256& hash, bool portable) {
    hash.portable = portable;
    std::memcpy(hash.state, initialState, sizeof hash.state);
    hash.length = 0;
    hash.used = 0;
}

void addSha256(Sha256& hash, const uint8_t* bytes, size_t count) {
    hash.length += count;
    // Tops up the waiting block first. With 60 bytes held and 100 added, 4 complete it, one whole
    // block is compressed straight from the input and 32 bytes stay behind.
    if (hash.used > 0) {
        const size_t take = std::min<size_t>(count, static_cast<size_t>(sha256BlockBytes - hash.used));
        std::memcpy(hash.block + hash.used, bytes, take);
        hash.used += static_cast<int32_t>(take);
        bytes += take;
        count -= take;
        if (hash.used < sha256BlockBytes) return;
        compressBlocks(hash, hash.block, 1);
        hash.used = 0;
    }
    const size_t blocks = count / sha256BlockBytes;
    compressBlocks(hash, bytes, blocks);
    bytes += blocks * sha256BlockBytes;
    count -= blocks * sha256BlockBytes;
    // Fewer than 64 bytes remain here, so `used` stays below the block size between calls;
    // finishSha256 relies on that for its 0x80 byte.
    std::memcpy(hash.block, bytes, count);
    hash.used = static_cast<int32_t>(count);
}

// The message, a 1 bit, zeros, then its length in bits as a 64-bit
// big-endian number, to a whole number of blocks (5.1.1).
void finishSha256(Sha256& hash, uint8_t digest[sha256Bytes]) {
    // Taken before padding, which must not count towards the length.
    const uint64_t bits = hash.length * 8;
    hash.block[hash.used++] = 0x80;
    // The length needs the last 8 bytes. A 55-byte tail just fits with its 0x80; one of 56 sends
    // the length into an extra block.
    if (hash.used > sha256BlockBytes - 8) {
        std::memset(hash.block + hash.used, 0, static_cast<size_t>(sha256BlockBytes - hash.used));
        compressBlocks(hash, hash.block, 1);
        hash.used = 0;
    }
    std::memset(hash.block + hash.used, 0, static_cast<size_t>(sha256BlockBytes - 8 - hash.used));
    for (int i = 0; i < 8; ++i) hash.block[sha256BlockBytes - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    compressBlocks(hash, hash.block, 1);
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<uint8_t>(hash.state[i] >> (24 - 8 * k));
}
