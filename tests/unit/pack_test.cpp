// The packer against the decoder: every block it makes unpacks to its input.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "decode/lzss.h"
#include "encode/lzss_pack.h"

namespace {

// Seeded random bytes and a repeated phrase feed packBlock, and its blocks are judged in two ways.
// Decoding them with unpackBlock shows that they are correct, and comparing their length with
// greedyPackedLength, a slow count that writes no block, shows that the match search misses
// nothing that costs bytes. The last test pins one exact length by hand. Fixed seeds give the same
// input on each run, so a failure can be repeated.
std::vector<uint8_t> randomBytes(int32_t size, uint32_t seed, int32_t range) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() % static_cast<uint32_t>(range));
    return bytes;
}

// A 12-byte phrase over and over, with each byte raised by one after every 5,000: byte 4,999 still
// has the old values and byte 5,000 the new, so matches break off there and have to be found
// afresh.
std::vector<uint8_t> repetitive(int32_t size) {
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    for (int32_t i = 0; i < size; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>("VARD sample "[i % 12] + (i / 5000));
    return bytes;
}

// Greedy longest match by brute force over every distance 1 to 4,096, as
// the yardstick for the hash-chain search: the token count it gives.
int32_t greedyPackedLength(const std::vector<uint8_t>& data) {
    const int32_t size = static_cast<int32_t>(data.size());
    // Positions before the data read as zero, like the ring before anything is written, so a
    // distance may reach back past the start.
    auto at = [&](int32_t i) -> uint8_t { return i < 0 ? 0 : data[static_cast<size_t>(i)]; };
    int32_t length = 4, tokens = 0;
    for (int32_t i = 0; i < size;) {
        int32_t best = 0;
        for (int32_t distance = 1; distance <= ringSize; ++distance) {
            int32_t n = 0;
            while (n < maxReference && i + n < size && at(i + n - distance) == at(i + n)) ++n;
            best = std::max(best, n);
        }
        // One flag byte serves eight tokens, so tokens 0, 8 and 16 each add a byte before their
        // own: nine tokens need two.
        if (tokens++ % 8 == 0) ++length;
        if (best >= minReference) {
            length += 2;
            i += best;
        } else {
            length += 1;
            i += 1;
        }
    }
    return length;
}

TEST(PackBlock, RoundTripsThroughTheDecoder) {
    const int32_t lengths[] = {0, 1, 2, 3, 4078, 4096, 4097, 72192};
    for (const int32_t size : lengths) {
        const struct {
            const char* kind;
            std::vector<uint8_t> data;
        } inputs[] = {
            {"random", randomBytes(size, 7, 256)},
            {"all zero", std::vector<uint8_t>(static_cast<size_t>(size), 0)},
            {"repetitive", repetitive(size)},
            {"few values", randomBytes(size, 8, 4)},
        };
        for (const auto& input : inputs) {
            SCOPED_TRACE(std::string(input.kind) + " " + std::to_string(size));
            // The fill bytes differ from zero, so a stray write past the output shows even when
            // the data is all zeros.
            std::vector<uint8_t> in(inputBufferSize, 0xEE), out(unpackBufferSize, 0xCC);
            ASSERT_LE(packBound(size), inputBufferSize);
            const int32_t packed = packBlock(input.data.data(), size, in.data());
            ASSERT_LE(packed, packBound(size));
            Workspace ws{};
            ws.inputBuffer = in.data();
            ws.unpackBuffer = out.data();
            // Equal lengths mean that the decoder stopped exactly at the block's end.
            ASSERT_EQ(unpackBlock(ws, 0, packed), packed);
            ASSERT_TRUE(std::equal(input.data.begin(), input.data.end(), out.begin()));
            // This reads one byte past the data, so each length in the list must stay below
            // unpackBufferSize.
            EXPECT_EQ(out[static_cast<size_t>(size)], 0xCC) << "no reference runs past the size";
        }
    }
}

TEST(PackBlock, FindsMatchesAsLongAsAGreedyCoder) {
    const struct {
        const char* kind;
        std::vector<uint8_t> data;
    } inputs[] = {
        {"few values", randomBytes(6000, 3, 3)},
        {"repetitive", repetitive(5000)},
        {"zeros then text", [] {
             // The first reference can only come from the unwritten ring: 300 zeros take 16
             // references of 18 and one of 12.
             std::vector<uint8_t> d(300, 0);
             const std::vector<uint8_t> tail = repetitive(4500);
             d.insert(d.end(), tail.begin(), tail.end());
             return d;
         }()},
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.kind);
        std::vector<uint8_t> block(static_cast<size_t>(packBound(static_cast<int32_t>(input.data.size()))));
        EXPECT_LE(packBlock(input.data.data(), static_cast<int32_t>(input.data.size()), block.data()),
                  greedyPackedLength(input.data));
    }
}

// Without those zeros the first one would be a literal, then references of 18 and 17: 11 bytes in
// place of 10.
TEST(PackBlock, UsesTheZerosOfTheUnwrittenRing) {
    // A block that opens with zeros needs no literal for them.
    std::vector<uint8_t> data(36, 0);
    data.push_back(0x41);
    std::vector<uint8_t> block(static_cast<size_t>(packBound(37)));
    // Two references of 18 zeros and one literal, in one group.
    EXPECT_EQ(packBlock(data.data(), 37, block.data()), 4 + 1 + 2 + 2 + 1);
}

}  // namespace
