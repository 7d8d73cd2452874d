// The tool's decoder against the plain ring decoder on the same inputs: the
// same position or damagedBlock, and on success the same bytes in the whole
// of unpackBuffer (so also nothing written past the block's output). The
// input is copied into an allocation of exactly the delivered length, so
// under AddressSanitizer a read past it is a fault of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decode/lzss.h"
#include "encode/lzss_pack.h"
#include "tests/support/reference_lzss.h"

namespace {

// What unpackBuffer holds before each decoder runs: bytes that no block
// writes by chance.
const std::vector<uint8_t>& earlierBytes() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(unpackBufferSize);
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 0x5D);
        return b;
    }();
    return bytes;
}

// Runs both decoders on input[0, inputEnd) from `position`; unpackBuffer
// starts out with the same earlier bytes for both. Gives back the result.
int32_t expectSameResult(const std::vector<uint8_t>& input, int32_t position, int32_t inputEnd) {
    std::vector<uint8_t> delivered(input.begin(), input.begin() + inputEnd);
    // Kept from call to call: a fresh allocation of this size costs more
    // than the decoding.
    static std::vector<uint8_t> fast(unpackBufferSize), plain(unpackBufferSize);
    fast = earlierBytes();
    plain = earlierBytes();

    Workspace fastWs{};
    fastWs.inputBuffer = delivered.data();
    fastWs.unpackBuffer = fast.data();
    Workspace plainWs = fastWs;
    plainWs.unpackBuffer = plain.data();

    const int32_t expected = unpackBlockReference(plainWs, position, inputEnd);
    const int32_t result = unpackBlock(fastWs, position, inputEnd);
    EXPECT_EQ(result, expected) << "position " << position << ", input end " << inputEnd;
    if (result == expected && expected != damagedBlock && fast != plain) {
        const auto mismatch = std::mismatch(fast.begin(), fast.end(), plain.begin());
        ADD_FAILURE() << "unpackBuffer differs first at offset " << (mismatch.first - fast.begin())
                      << ", position " << position << ", input end " << inputEnd;
    }
    return expected;
}

std::vector<uint8_t> sizeField(int32_t size) {
    const uint32_t s = static_cast<uint32_t>(size);
    return {static_cast<uint8_t>(s), static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s >> 16),
            static_cast<uint8_t>(s >> 24)};
}

TEST(FastDecoder, MatchesTheRingDecoderOnHandBuiltBlocks) {
    const struct {
        const char* what;
        std::vector<uint8_t> block;
    } table[] = {
        {"worked example", {0x0C, 0, 0, 0, 0x07, 0x61, 0x62, 0x63, 0xEE, 0xF6}},
        {"size 0", {0, 0, 0, 0}},
        {"negative size", {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x0F}},
        {"unwritten ring reads zero", {0x06, 0, 0, 0, 0x02, 0x00, 0x02, 0x41}},
        {"last reference past the size", {0x05, 0, 0, 0, 0x03, 0x61, 0x62, 0xEE, 0xFF}},
        {"eighth token ends the block", {0x08, 0, 0, 0, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0xAB}},
        {"reference half outside the written ring",
         {0x0B, 0, 0, 0, 0x07, 0x61, 0x62, 0x63, 0xEB, 0xF7}},  // position 4,075: 3 zeros, then abc...
        {"size beyond unpackBuffer", {0x01, 0xB0, 0x04, 0, 0x00, 0x00, 0x0F}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        const int32_t length = static_cast<int32_t>(c.block.size());
        for (int32_t end = 0; end <= length; ++end) expectSameResult(c.block, 0, end);
    }
}

// A token stream described by what each token does, encoded into a block.
struct Token {
    bool literal;
    uint8_t byte;      // a literal's byte
    int32_t distance;  // a reference's distance back, 1 to 4,096
    int32_t length;    // a reference's length, 3 to 18
};

// The block of `tokens` with the unpacked size `size`: ring position
// (4,078 + k - distance) mod 4,096 for a reference at output count k.
std::vector<uint8_t> encode(const std::vector<Token>& tokens, int32_t size) {
    std::vector<uint8_t> block = sizeField(size);
    size_t flagAt = 0;
    int32_t count = 0;
    for (size_t t = 0; t < tokens.size(); ++t) {
        if (t % 8 == 0) {
            flagAt = block.size();
            block.push_back(0);
        }
        const Token& token = tokens[t];
        if (token.literal) {
            block[flagAt] = static_cast<uint8_t>(block[flagAt] | 1 << (t % 8));
            block.push_back(token.byte);
            ++count;
        } else {
            const int32_t ring = (ringStart + count - token.distance) & (ringSize - 1);
            block.push_back(static_cast<uint8_t>(ring & 0xFF));
            block.push_back(static_cast<uint8_t>((ring >> 4 & 0xF0) | (token.length - minReference)));
            count += token.length;
        }
    }
    return block;
}

// How a generated stream picks its tokens.
struct StreamKind {
    const char* what;
    int32_t literalPercent;
    std::vector<int32_t> distances;  // drawn from this list; empty: any of 1 to 4,096
    int32_t outputBytes;             // tokens are drawn until at least this many bytes are produced
    int32_t length;                  // every reference's length; 0: any of 3 to 18
};

// Draws tokens until `outputBytes` are produced; gives back the tokens and
// the output count they reach.
std::vector<Token> drawTokens(const StreamKind& kind, std::mt19937& random, int32_t& produced) {
    std::vector<Token> tokens;
    produced = 0;
    while (produced < kind.outputBytes) {
        Token token{};
        token.literal = static_cast<int32_t>(random() % 100) < kind.literalPercent;
        if (token.literal) {
            token.byte = static_cast<uint8_t>(random());
            produced += 1;
        } else {
            token.distance = kind.distances.empty()
                                 ? static_cast<int32_t>(random() % ringSize) + 1
                                 : kind.distances[random() % kind.distances.size()];
            token.length = kind.length != 0
                               ? kind.length
                               : static_cast<int32_t>(random() % (maxReference - minReference + 1)) + minReference;
            produced += token.length;
        }
        tokens.push_back(token);
    }
    return tokens;
}

const std::vector<int32_t> shortDistances = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
const std::vector<int32_t> moveBoundaries = {1, 7, 8, 9, 15, 16, 17, 18, 31, 32, 33, 4094, 4095, 4096};

// Every kind of stream, with the size field equal to the bytes produced and
// with it cut so that the last reference runs past it; each block placed
// after a few bytes of noise, and delivered whole and cut at every length in
// its last 40 bytes and at a spread of lengths before.
TEST(FastDecoder, MatchesTheRingDecoderOnGeneratedStreams) {
    const StreamKind kinds[] = {
        {"literals only", 100, {}, 3000, 0},
        {"references only, any distance", 0, {}, 9000, 0},
        {"references of 18 only: 144 bytes a group", 0, {}, 9000, maxReference},
        {"references only, short distances", 0, shortDistances, 6000, 0},
        {"mixed, distances around the move sizes", 50, moveBoundaries, 9000, 0},
        {"mostly literals, any distance", 80, {}, 12000, 0},
        {"mostly references, short distances", 25, shortDistances, 12000, 0},
        {"short block", 50, shortDistances, 40, 0},
    };
    for (const StreamKind& kind : kinds) {
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(std::string(kind.what) + ", seed " + std::to_string(seed));
            std::mt19937 random(seed);
            int32_t produced = 0;
            const std::vector<Token> tokens = drawTokens(kind, random, produced);
            const int32_t past = tokens.back().literal ? 0 : static_cast<int32_t>(random() % static_cast<uint32_t>(tokens.back().length));
            for (const int32_t size : {produced, produced - past}) {
                const int32_t position = static_cast<int32_t>(random() % 200);
                std::vector<uint8_t> input(static_cast<size_t>(position));
                for (uint8_t& b : input) b = static_cast<uint8_t>(random());
                const std::vector<uint8_t> block = encode(tokens, size);
                input.insert(input.end(), block.begin(), block.end());
                const int32_t end = static_cast<int32_t>(input.size());

                ASSERT_EQ(expectSameResult(input, position, end), end) << "the whole block decodes";
                for (int32_t cut = 1; cut <= 40 && cut <= end; ++cut) expectSameResult(input, position, end - cut);
                for (int32_t i = 0; i < 24; ++i)
                    expectSameResult(input, position, static_cast<int32_t>(random() % static_cast<uint32_t>(end)));
            }
        }
    }
}

// Every near distance, 1 to 18, with every length, each reference after 0
// to 3 literals so that it falls differently against the moves of the one
// before; first while the ring is still being written, then again past
// 4,096 bytes, and with the size cut inside the last reference.
TEST(FastDecoder, MatchesTheRingDecoderAtEveryNearDistanceAndLength) {
    std::vector<Token> tokens;
    int32_t count = 0;
    for (int32_t i = 0; i < 24; ++i, ++count) tokens.push_back({true, static_cast<uint8_t>(i * 37 + 11), 0, 0});
    while (count < ringSize + 4000) {
        for (int32_t distance = 1; distance <= 18; ++distance) {
            for (int32_t length = minReference; length <= maxReference; ++length) {
                for (int32_t i = 0; i < (distance + length) % 4; ++i, ++count)
                    tokens.push_back({true, static_cast<uint8_t>(count * 13 + i), 0, 0});
                tokens.push_back({false, 0, distance, length});
                count += length;
            }
        }
    }
    for (const int32_t size : {count, count - 7}) {
        const std::vector<uint8_t> block = encode(tokens, size);
        const int32_t end = static_cast<int32_t>(block.size());
        EXPECT_EQ(expectSameResult(block, 0, end), end) << "size " << size;
        for (int32_t cut = 1; cut <= 20; ++cut) expectSameResult(block, 0, end - cut);
    }
}

// One stream under every size field from 0 to 600 (more than four groups of
// the longest references), delivered whole and delivered up to exactly the
// bytes that the size needs: every way in which the last groups can fall
// against the size and the input end. Among them: the last whole group of
// eight 18-byte references followed by literals, so that no later reference
// covers what the group's moves wrote past its end.
TEST(FastDecoder, MatchesTheRingDecoderUnderEverySize) {
    std::vector<Token> referencesThenLiterals;
    for (int32_t i = 0; i < 24; ++i) referencesThenLiterals.push_back({false, 0, 16 + i, maxReference});
    for (int32_t i = 0; i < 300; ++i) referencesThenLiterals.push_back({true, static_cast<uint8_t>(i * 13), 0, 0});
    const auto drawn = [](const StreamKind& kind) {
        std::mt19937 random(5);
        int32_t produced = 0;
        return drawTokens(kind, random, produced);
    };
    const struct {
        const char* what;
        std::vector<Token> tokens;
    } streams[] = {
        {"references of 18 only", drawn({"", 0, {}, 700, maxReference})},
        {"literals only", drawn({"", 100, {}, 700, 0})},
        {"mixed, distances around the move sizes", drawn({"", 40, moveBoundaries, 700, 0})},
        {"three groups of references of 18, then literals", referencesThenLiterals},
    };
    for (const auto& stream : streams) {
        SCOPED_TRACE(stream.what);
        for (int32_t size = 0; size <= 600; ++size) {
            SCOPED_TRACE("size " + std::to_string(size));
            const std::vector<uint8_t> block = encode(stream.tokens, size);
            const int32_t end = expectSameResult(block, 0, static_cast<int32_t>(block.size()));
            ASSERT_NE(end, damagedBlock);
            expectSameResult(block, 0, end);
            expectSameResult(block, 0, end - 1);
        }
    }
}

// Any bytes at all behind a size field, decoded for as long as they last:
// the reference positions, lengths and flag patterns are whatever comes.
TEST(FastDecoder, MatchesTheRingDecoderOnRandomBytes) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::vector<uint8_t> input(2000 + random() % 6000);
        for (uint8_t& b : input) b = static_cast<uint8_t>(random());
        const int32_t end = static_cast<int32_t>(input.size());
        const int32_t position = static_cast<int32_t>(random() % 64);
        // A size that the bytes can reach and one that they cannot.
        for (const int32_t size : {static_cast<int32_t>(random() % 20000), 400000}) {
            const std::vector<uint8_t> field = sizeField(size);
            std::copy(field.begin(), field.end(), input.begin() + position);
            expectSameResult(input, position, end);
            for (int32_t i = 0; i < 8; ++i)
                expectSameResult(input, position, position + static_cast<int32_t>(random() % static_cast<uint32_t>(end - position)));
        }
    }
}

// Blocks that end right at the end of unpackBuffer or try to run past it,
// with a mixed stream so that the fast loop runs until close to the end.
TEST(FastDecoder, MatchesTheRingDecoderAtTheEndOfUnpackBuffer) {
    const StreamKind kind = {"mixed", 30, {}, unpackBufferSize - 200, 0};
    std::mt19937 random(11);
    int32_t produced = 0;
    std::vector<Token> tokens = drawTokens(kind, random, produced);
    // The stream is filled up to `reach` bytes, the last reference 18 bytes
    // long; the size field says reach - sizeBelowReach.
    const struct {
        const char* what;
        int32_t reach;
        int32_t sizeBelowReach;
        bool trailingLiteral;  // one more literal after the last reference
    } table[] = {
        {"fills unpackBuffer exactly", unpackBufferSize, 0, false},
        {"last reference ends on the last byte, 17 past the size", unpackBufferSize, 17, false},
        {"one byte short of the end", unpackBufferSize - 1, 0, false},
        {"last reference runs one byte past the end", unpackBufferSize + 1, 5, false},
        {"a literal past the end", unpackBufferSize, -1, true},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        std::vector<Token> all = tokens;
        int32_t count = produced;
        while (c.reach - count > 2 * maxReference) {
            all.push_back({false, 0, 1 + static_cast<int32_t>(random() % ringSize), maxReference});
            count += maxReference;
        }
        while (c.reach - count > maxReference) {
            all.push_back({true, static_cast<uint8_t>(random()), 0, 0});
            count += 1;
        }
        const int32_t last = c.reach - count;
        ASSERT_GE(last, minReference);
        all.push_back({false, 0, 1 + static_cast<int32_t>(random() % 40), last});
        if (c.trailingLiteral) all.push_back({true, 0x41, 0, 0});
        const std::vector<uint8_t> block = encode(all, c.reach - c.sizeBelowReach);
        const int32_t end = static_cast<int32_t>(block.size());
        const int32_t result = expectSameResult(block, 0, end);
        EXPECT_EQ(result == damagedBlock, c.reach > unpackBufferSize || c.trailingLiteral);
    }
}

// Blocks as the packer makes them from picture-like data, delivered whole
// and cut near their end.
TEST(FastDecoder, MatchesTheRingDecoderOnPackedPictures) {
    std::mt19937 random(3);
    std::vector<uint8_t> picture(72192);
    for (size_t i = 0; i < picture.size(); ++i) {
        const size_t x = i % 64, y = i / 64;
        uint8_t value = static_cast<uint8_t>((x / 8 + y / 16) % 5);  // flat bands: long references
        if ((x * 7 + y * 3) % 23 == 0) value = static_cast<uint8_t>(random());  // speckle: literals
        picture[i] = value;
    }
    std::vector<uint8_t> block(static_cast<size_t>(packBound(static_cast<int32_t>(picture.size()))));
    const int32_t end = packBlock(picture.data(), static_cast<int32_t>(picture.size()), block.data());
    block.resize(static_cast<size_t>(end));
    ASSERT_EQ(expectSameResult(block, 0, end), end);
    for (int32_t cut = 1; cut <= 40; ++cut) expectSameResult(block, 0, end - cut);
    for (int32_t i = 0; i < 16; ++i) expectSameResult(block, 0, static_cast<int32_t>(random() % static_cast<uint32_t>(end)));
}

}  // namespace
