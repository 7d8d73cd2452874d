// What vardpack keeps of the disc's pictures instead of the pictures: their
// SHA-256 digests, checked against the published examples of FIPS 180-4 and
// the NIST test vectors, fed whole and in pieces of every size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/sha256.h"

namespace {

std::string hex(const uint8_t (&digest)[sha256Bytes]) {
    std::string text;
    char pair[3];
    for (uint8_t b : digest) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

// The digest of `message` fed in pieces of `piece` bytes (0: all at once),
// in plain C++ or with the processor's SHA extensions where it has them.
std::string digestOf(const std::string& message, size_t piece, bool portable = false) {
    Sha256 hash;
    startSha256(hash, portable);
    const auto* bytes = reinterpret_cast<const uint8_t*>(message.data());
    if (piece == 0) piece = message.size() + 1;
    for (size_t at = 0; at < message.size(); at += piece)
        addSha256(hash, bytes + at, std::min(piece, message.size() - at));
    uint8_t digest[sha256Bytes];
    finishSha256(hash, digest);
    return hex(digest);
}

TEST(Sha256, PublishedVectors) {
    const struct {
        std::string message;
        const char* digest;
    } vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 448 bits: the padding needs a second block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.message.size());
        EXPECT_EQ(digestOf(v.message, 0, true), v.digest);
        EXPECT_EQ(digestOf(v.message, 0, false), v.digest);
    }
}

// Every way of cutting a message into pieces gives the same digest, across
// the block boundaries and the point where the length no longer fits the
// last block (55 and 56 bytes).
TEST(Sha256, PiecesOfEverySizeGiveTheSameDigest) {
    for (size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 200u}) {
        std::string message;
        for (size_t i = 0; i < length; ++i) message += static_cast<char>('a' + (i * 7) % 26);
        const std::string whole = digestOf(message, 0, true);
        for (size_t piece = 1; piece <= 70; ++piece) {
            ASSERT_EQ(digestOf(message, piece, true), whole) << length << " " << piece;
            ASSERT_EQ(digestOf(message, piece, false), whole) << length << " " << piece;
        }
    }
    EXPECT_NE(digestOf(std::string(55, 'a'), 0), digestOf(std::string(56, 'a'), 0));
}

// The two ways of compressing agree on many blocks of varied bytes, as a
// picture's rows are hashed.
TEST(Sha256, TheProcessorsExtensionsGiveThePortableDigest) {
    if (!sha256HasExtensions()) GTEST_SKIP() << "the processor has no SHA extensions";
    std::string message;
    uint32_t state = 1;
    for (int i = 0; i < 72758; ++i) {
        state = state * 1664525u + 1013904223u;
        message += static_cast<char>(state >> 24);
    }
    EXPECT_EQ(digestOf(message, 0, false), digestOf(message, 0, true));
    EXPECT_EQ(digestOf(message, 4096, false), digestOf(message, 4096, true));
}

}  // namespace
