// The optimal packer against the decoder, against a decoder whose ring
// starts with garbage, against the greedy coder under the same rule and
// against an exhaustive shortest path.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "decode/lzss.h"
#include "encode/lzss_optimal.h"
#include "encode/lzss_pack.h"
#include "driver/extract.h"
#include "mkdisc/disc.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes randomBytes(int32_t size, uint32_t seed, int32_t range) {
    std::mt19937 random(seed);
    Bytes bytes(static_cast<size_t>(size));
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() % static_cast<uint32_t>(range));
    return bytes;
}

// Runs of one value, 1 to 40 long, and now and then a copy of 3 to 60 bytes
// from up to 5,000 back: matches of every length and distance.
Bytes runsAndCopies(int32_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes;
    while (static_cast<int32_t>(bytes.size()) < size) {
        if (random() % 4 == 0 && bytes.size() > 60) {
            const size_t back = 1 + random() % std::min<size_t>(bytes.size(), 5000);
            const size_t count = 3 + random() % 58;
            for (size_t i = 0; i < count; ++i) bytes.push_back(bytes[bytes.size() - back]);
        } else {
            bytes.insert(bytes.end(), 1 + random() % 40, static_cast<uint8_t>(random() % 6));
        }
    }
    bytes.resize(static_cast<size_t>(size));
    return bytes;
}

// 300 bytes repeated 4,096 bytes later, the farthest a reference reaches,
// and again 4,097 bytes after that copy, one too far.
Bytes windowEdge() {
    Bytes bytes = randomBytes(4096, 11, 256);
    bytes.insert(bytes.end(), bytes.begin(), bytes.begin() + 300);
    const Bytes gap = randomBytes(4097 - 300, 12, 256);
    bytes.insert(bytes.end(), gap.begin(), gap.end());
    bytes.insert(bytes.end(), bytes.begin() + 4096, bytes.begin() + 4396);
    return bytes;
}

// Sixteen times: abcde and defg, then abcdefg. Its best parse takes 3 of
// the 5 bytes that match at a, as then defg matches whole; the longest match
// at a leaves fg, 2 bytes, for literals: one bit more each time.
Bytes shorterThanLongest() {
    std::mt19937 random(13);
    auto some = [&random](Bytes& to, int32_t count) {
        for (int32_t i = 0; i < count; ++i) to.push_back(static_cast<uint8_t>(random()));
    };
    Bytes bytes;
    for (int32_t i = 0; i < 16; ++i) {
        Bytes abcdefg;
        some(abcdefg, 7);
        bytes.insert(bytes.end(), abcdefg.begin(), abcdefg.begin() + 5);
        some(bytes, 20);
        bytes.insert(bytes.end(), abcdefg.begin() + 3, abcdefg.end());
        some(bytes, 20);
        bytes.insert(bytes.end(), abcdefg.begin(), abcdefg.end());
        some(bytes, 20);
    }
    return bytes;
}

struct Input {
    std::string name;
    Bytes data;
};

// Every kind of input at lengths around the ring's size and where the first
// output byte sits in it, the lengths at which no reference fits, and the
// largest block; then real pictures of the sample disc.
std::vector<Input> inputs() {
    std::vector<Input> all;
    const int32_t sizes[] = {0, 1, 2, 3, 4, 18, 19, 4077, 4078, 4079, 4095, 4096, 4097, 72192, optimalPackLimit};
    for (const int32_t size : sizes) {
        const std::string at = " " + std::to_string(size);
        all.push_back({"random" + at, randomBytes(size, 7, 256)});
        all.push_back({"few values" + at, randomBytes(size, 8, 3)});
        all.push_back({"zeros" + at, Bytes(static_cast<size_t>(size), 0)});
        all.push_back({"runs" + at, runsAndCopies(size, 9)});
    }
    all.push_back({"window edge", windowEdge()});
    all.push_back({"EVEGRAPH entry 0", makeTiledEntry(tiledArchives[0], 0, 1).unpacked});
    all.push_back({"FGTGRAPH entry 5", makeTiledEntry(tiledArchives[1], 5, 1).unpacked});
    all.push_back({"sheet 3", makeSheet(3, 1).unpacked});
    return all;
}

// A plain ring decoder whose ring starts with random bytes instead of zeros:
// a block that reads any byte it has not written itself comes out wrong.
Bytes unpackWithGarbageRing(const Bytes& block, uint32_t seed) {
    uint8_t ring[ringSize];
    std::mt19937 random(seed);
    for (uint8_t& b : ring) b = static_cast<uint8_t>(random());
    const int32_t size = static_cast<int32_t>(block[0] | block[1] << 8 | block[2] << 16 | block[3] << 24);
    Bytes out;
    size_t in = 4;
    int32_t write = ringStart;
    uint32_t flags = 0;
    auto put = [&](uint8_t byte) {
        out.push_back(byte);
        ring[write] = byte;
        write = (write + 1) % ringSize;
    };
    while (static_cast<int32_t>(out.size()) < size && in < block.size()) {
        if (flags <= 1) flags = block[in++] | 0x100u;
        if (flags & 1u) {
            put(block.at(in++));
        } else {
            const int32_t position = block.at(in) | (block.at(in + 1) & 0xF0) << 4;
            const int32_t length = (block.at(in + 1) & 0x0F) + minReference;
            in += 2;
            for (int32_t i = 0; i < length; ++i) put(ring[(position + i) % ringSize]);
        }
        flags >>= 1;
    }
    return out;
}

struct Packer {
    OptimalPacker state{};
    Packer() { EXPECT_TRUE(takeOptimalPacker(state)); }
    ~Packer() { giveBackOptimalPacker(state); }
};

Bytes packOptimal(OptimalPacker& packer, const Bytes& data) {
    Bytes block(static_cast<size_t>(packBound(static_cast<int32_t>(data.size()))));
    const int32_t length = packBlockOptimal(packer, data.data(), static_cast<int32_t>(data.size()), block.data());
    EXPECT_GE(length, 4);
    EXPECT_LE(length, static_cast<int32_t>(block.size()));
    block.resize(static_cast<size_t>(std::max(length, 0)));
    return block;
}

TEST(PackBlockOptimal, UnpacksToItsInputFromAnyRingAndIsNoLargerThanGreedy) {
    Packer packer;  // one packer for every block, as a thread of vardpack has
    for (const Input& input : inputs()) {
        SCOPED_TRACE(input.name);
        const int32_t size = static_cast<int32_t>(input.data.size());
        const Bytes block = packOptimal(packer.state, input.data);

        Bytes out(unpackBufferSize, 0xCC);
        Workspace ws{};
        ws.inputBuffer = const_cast<uint8_t*>(block.data());
        ws.unpackBuffer = out.data();
        ASSERT_EQ(unpackBlock(ws, 0, static_cast<int32_t>(block.size())), static_cast<int32_t>(block.size()));
        ASSERT_TRUE(std::equal(input.data.begin(), input.data.end(), out.begin()));
        if (size < unpackBufferSize) {
            EXPECT_EQ(out[static_cast<size_t>(size)], 0xCC) << "a reference runs past the size";
        }
        EXPECT_EQ(unpackWithGarbageRing(block, 21), input.data);

        Bytes greedy(static_cast<size_t>(packBound(size)));
        EXPECT_LE(block.size(), static_cast<size_t>(packBlockGreedyNoRing(input.data.data(), size, greedy.data())));
    }
}

TEST(PackBlockOptimal, GarbageRingDecoderSeesBlocksThatUseTheZeroRing) {
    // The greedy coder with the ring takes 18 zeros from the unwritten ring,
    // which the decoder with garbage there gets wrong: the check above can
    // fail.
    const Bytes zeros(40, 0);
    Bytes block(static_cast<size_t>(packBound(40)));
    block.resize(static_cast<size_t>(packBlock(zeros.data(), 40, block.data())));
    EXPECT_NE(unpackWithGarbageRing(block, 21), zeros);
}

// The fewest bytes a block can have under the same rule, from the longest
// match at every position found by trying every distance, and the fewest
// bits from each position to the end. A block's length is its bits rounded
// up to bytes: 8 for each byte of a token, one for each token's flag bit,
// and the last flag byte rounds up.
int32_t exhaustiveShortest(const Bytes& data) {
    const int32_t size = static_cast<int32_t>(data.size());
    std::vector<int32_t> bits(static_cast<size_t>(size) + 1, 0);
    for (int32_t at = size - 1; at >= 0; --at) {
        int32_t longest = 0;
        for (int32_t distance = 1; distance <= std::min(at, ringSize); ++distance) {
            int32_t n = 0;
            while (n < maxReference && at + n < size &&
                   data[static_cast<size_t>(at + n - distance)] == data[static_cast<size_t>(at + n)])
                ++n;
            longest = std::max(longest, n);
        }
        int32_t fewest = bits[static_cast<size_t>(at) + 1] + 9;
        for (int32_t n = minReference; n <= longest; ++n)
            fewest = std::min(fewest, bits[static_cast<size_t>(at + n)] + 17);
        bits[static_cast<size_t>(at)] = fewest;
    }
    return 4 + (bits[0] + 7) / 8;
}

TEST(PackBlockOptimal, IsAsSmallAsAnExhaustiveShortestPath) {
    const Input cases[] = {
        {"few values", randomBytes(6000, 3, 3)},
        {"two values", randomBytes(5000, 4, 2)},
        {"runs", runsAndCopies(9000, 5)},
        {"window edge", windowEdge()},
        {"shorter than the longest", shorterThanLongest()},
        {"text", [] {
             const std::string text = "a block unpacks the same whatever the ring held when it began; ";
             Bytes bytes;
             for (int32_t i = 0; i < 5000; ++i)
                 bytes.push_back(static_cast<uint8_t>(text[static_cast<size_t>(i * 7 % 61)] + i / 997));
             return bytes;
         }()},
        {"short", {5, 5, 5, 5, 1, 5, 5, 5, 5, 5, 1, 5}},
    };
    Packer packer;
    for (const Input& input : cases) {
        SCOPED_TRACE(input.name);
        EXPECT_EQ(static_cast<int32_t>(packOptimal(packer.state, input.data).size()), exhaustiveShortest(input.data));
    }
}

TEST(PackBlockOptimal, RefusesSizesThatNoBlockCanHave) {
    Packer packer;
    const Bytes data(static_cast<size_t>(optimalPackLimit) + 1, 0);
    Bytes block(static_cast<size_t>(packBound(optimalPackLimit + 1)), 0xAA);
    EXPECT_EQ(packBlockOptimal(packer.state, data.data(), optimalPackLimit + 1, block.data()), notPacked);
    EXPECT_EQ(packBlockOptimal(packer.state, data.data(), -1, block.data()), notPacked);
    EXPECT_EQ(block[0], 0xAA) << "nothing written";
}

}  // namespace
