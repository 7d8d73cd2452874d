// The stream of literals (output/literal_deflate.h) read back by zlib's
// inflate, an inflater of its own, on inputs of every shape that changes the
// blocks' form: empty, one symbol, skewed counts that need the code's
// lengths cut, noise that only a stored block holds, block boundaries; its
// refusal of a room too small; and the code lengths against Huffman's cost
// computed another way (the sum of the merged weights).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "output/literal_deflate.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The raw deflate stream inflated by zlib; false if zlib refuses it or it
// does not end where the stream ends.
bool inflated(const Bytes& stream, Bytes& out, size_t most) {
    out.assign(most + 1, 0);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<uint8_t*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&z, Z_FINISH);
    const bool whole = result == Z_STREAM_END && z.avail_in == 0;
    out.resize(z.total_out);
    inflateEnd(&z);
    return whole;
}

Bytes deflated(const Bytes& bytes, size_t room) {
    Bytes out(room);
    const size_t length = literalDeflate(bytes.data(), bytes.size(), out.data(), out.size());
    out.resize(length);
    return out;
}

uint32_t nextRandom(uint32_t& state) {
    state = state * 1103515245u + 12345u;
    return state >> 16;
}

// The inputs, each a name and its bytes.
struct Input {
    std::string name;
    Bytes bytes;
    bool stored;  // noise: every block stored, 5 bytes over its data in all (one block)
};

std::vector<Input> inputs() {
    std::vector<Input> made;
    uint32_t state = 99;
    made.push_back({"empty", {}, true});
    made.push_back({"one byte", {0x42}, true});
    made.push_back({"one symbol", Bytes(5000, 7), false});
    made.push_back({"two symbols", {}, false});
    for (int i = 0; i < 3000; ++i) made.back().bytes.push_back(i % 3 == 0 ? 0 : 255);
    // Counts 1, 1, 2, 3, 5, ... of 22 symbols: Huffman's code for them is
    // over 20 bits deep, so the lengths must be cut to 15.
    made.push_back({"Fibonacci counts", {}, false});
    uint32_t a = 1, b = 1;
    for (int s = 0; s < 22; ++s) {
        made.back().bytes.insert(made.back().bytes.end(), a, static_cast<uint8_t>(s * 11));
        const uint32_t c = a + b;
        a = b, b = c;
    }
    std::shuffle(made.back().bytes.begin(), made.back().bytes.end(), std::minstd_rand(7));
    // Filtered rows under noise: small differences, most of them near 0.
    made.push_back({"skewed noise over three blocks", {}, false});
    for (size_t i = 0; i < 2 * literalBlockBytes + 1234; ++i) {
        const int32_t v = static_cast<int32_t>(nextRandom(state) % 9) - 4 + static_cast<int32_t>(nextRandom(state) % 3) - 1;
        made.back().bytes.push_back(static_cast<uint8_t>(v));
    }
    made.push_back({"every byte value, evenly", {}, true});
    for (int i = 0; i < 4000; ++i) made.back().bytes.push_back(static_cast<uint8_t>(nextRandom(state)));
    for (const size_t size : {literalBlockBytes, literalBlockBytes + 1}) {
        made.push_back({"skewed, " + std::to_string(size) + " bytes", {}, false});
        for (size_t i = 0; i < size; ++i) made.back().bytes.push_back(static_cast<uint8_t>(nextRandom(state) % 5 * 3));
    }
    return made;
}

TEST(LiteralDeflate, ZlibInflatesEveryStreamToItsBytesWithinTheBounds) {
    for (const Input& input : inputs()) {
        SCOPED_TRACE(input.name);
        const size_t count = input.bytes.size();
        const Bytes stream = deflated(input.bytes, literalDeflateBound(count));
        ASSERT_FALSE(stream.empty());
        EXPECT_LE(stream.size(), literalDeflateBound(count));
        EXPECT_GE(stream.size(), literalDeflateLeast(count));
        Bytes back;
        ASSERT_TRUE(inflated(stream, back, count));
        EXPECT_TRUE(back == input.bytes);
        if (input.stored) {
            EXPECT_EQ(stream.size(), count + 5);  // the header's byte, LEN, NLEN
        } else {
            EXPECT_LT(stream.size(), count);
        }
    }
}

TEST(LiteralDeflate, ARoomTooSmallByOneByteGivesNothing) {
    for (const Input& input : inputs()) {
        SCOPED_TRACE(input.name);
        const size_t length = deflated(input.bytes, literalDeflateBound(input.bytes.size())).size();
        EXPECT_EQ(deflated(input.bytes, length).size(), length);
        EXPECT_TRUE(deflated(input.bytes, length - 1).empty());
        EXPECT_TRUE(deflated(input.bytes, 0).empty());
    }
}

// Huffman's cost of the counts, in bits: the sum of the weights of the
// inner nodes that merging the two lightest makes.
uint64_t huffmanCost(const std::vector<uint32_t>& counts) {
    std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<uint64_t>> lightest;
    for (const uint32_t c : counts)
        if (c > 0) lightest.push(c);
    if (lightest.size() == 1) return lightest.top();  // one symbol, one bit each
    uint64_t cost = 0;
    while (lightest.size() > 1) {
        const uint64_t a = lightest.top();
        lightest.pop();
        const uint64_t b = lightest.top();
        lightest.pop();
        cost += a + b;
        lightest.push(a + b);
    }
    return cost;
}

TEST(LiteralDeflate, CodeLengthsAreWholeWithinTheLimitAndHuffmansCostWhereItFits) {
    uint32_t state = 5;
    std::vector<std::pair<std::string, std::vector<uint32_t>>> tables;
    tables.push_back({"one symbol", std::vector<uint32_t>(257, 0)});
    tables.back().second[256] = 1;
    tables.push_back({"one symbol, the first", std::vector<uint32_t>(19, 0)});
    tables.back().second[0] = 40;
    tables.push_back({"even", std::vector<uint32_t>(257, 10)});
    tables.push_back({"random", {}});
    for (int s = 0; s < 257; ++s) tables.back().second.push_back(nextRandom(state) % 1000 + (s % 7 == 0 ? 0 : 1));
    tables.push_back({"Fibonacci over 30 of 257", std::vector<uint32_t>(257, 0)});
    tables.push_back({"Fibonacci over 19 of 19", std::vector<uint32_t>(19, 0)});
    for (size_t t = tables.size() - 2; t < tables.size(); ++t) {
        std::vector<uint32_t>& counts = tables[t].second;
        uint32_t a = 1, b = 1;
        for (size_t s = 0; s < std::min<size_t>(30, counts.size()); ++s) {
            counts[(s * 37) % counts.size()] = a;
            const uint32_t c = a + b;
            a = b, b = c;
        }
    }
    for (const auto& [name, counts] : tables) {
        SCOPED_TRACE(name);
        const int32_t symbols = static_cast<int32_t>(counts.size());
        const int32_t longest = symbols == 19 ? 7 : 15;
        std::vector<uint8_t> lengths(counts.size(), 99);
        prefixCodeLengths(counts.data(), symbols, longest, lengths.data());
        // Whole: the Kraft sum is exactly 1, every length within the limit,
        // a code for every symbol with a count.
        uint64_t kraft = 0, cost = 0;
        int32_t deepest = 0, coded = 0;
        for (int32_t s = 0; s < symbols; ++s) {
            if (counts[static_cast<size_t>(s)] > 0) {
                EXPECT_GT(lengths[static_cast<size_t>(s)], 0) << s;
            }
            if (lengths[static_cast<size_t>(s)] == 0) continue;
            ++coded;
            deepest = std::max<int32_t>(deepest, lengths[static_cast<size_t>(s)]);
            kraft += uint64_t{1} << (longest - lengths[static_cast<size_t>(s)]);
            cost += static_cast<uint64_t>(counts[static_cast<size_t>(s)]) * lengths[static_cast<size_t>(s)];
        }
        EXPECT_GE(coded, 2);
        EXPECT_LE(deepest, longest);
        EXPECT_EQ(kraft, uint64_t{1} << longest);
        const uint64_t optimal = huffmanCost(counts);
        if (name.rfind("Fibonacci", 0) == 0) {
            // The cut costs something. Where Huffman's code is over twice
            // as deep as the limit (the 19 symbols) the code made is not the
            // best of that depth, which costs 1.4 % more than Huffman's,
            // but it is within 15 %; for the 257 within 1 %.
            EXPECT_GT(cost, optimal);
            EXPECT_LT(cost, optimal + optimal * (symbols == 19 ? 15 : 1) / 100);
        } else {
            EXPECT_EQ(cost, optimal);
        }
    }
}

}  // namespace
