// Blocks built by hand, byte by byte, against what they must unpack to.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "decode/lzss.h"

namespace {

// Feeds hand-made compressed blocks to unpackBlock and checks the index it returns and, in the
// decoding tests, the bytes it leaves in the output. Helpers assemble a block as a four-byte
// little-endian size followed by groups of one flag byte and up to eight tokens, where a set bit,
// lowest first, marks a literal and a clear bit a two-byte reference. A test copies the block into
// the input vector, calls unpackBlock through the workspace that points at both vectors, and
// compares. The table-driven tests build fresh buffers for each row, while the carry-over test
// keeps one set across three calls on purpose.
struct Buffers {
    std::vector<uint8_t> input = std::vector<uint8_t>(inputBufferSize, 0);
    std::vector<uint8_t> unpack = std::vector<uint8_t>(unpackBufferSize, 0xCC);
    Workspace ws{};
    Buffers() {
        // The workspace holds raw pointers into the two vectors. Resizing either vector could
        // leave its pointer dangling, and a copied Buffers would still point at the original's
        // storage.
        ws.inputBuffer = input.data();
        ws.unpackBuffer = unpack.data();
    }
};

// Values wrap at 256: with first = 5, the literal at index 251 is 0.
std::vector<uint8_t> literals(int32_t count, uint8_t first) {
    std::vector<uint8_t> bytes;
    for (int32_t i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(first + i));
    return bytes;
}

// A block of `size` whose tokens are `count` literals from `first`, then
// the reference (b0, b1). Flag bytes are put in where a group begins.
std::vector<uint8_t> literalsThenReference(int32_t size, int32_t count, uint8_t first, uint8_t b0, uint8_t b1) {
    std::vector<uint8_t> block = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                                  static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
    const std::vector<uint8_t> data = literals(count, first);
    // Runs one step past the literals so that the reference is the last token. When count is a
    // multiple of 8, as with 4,096, that step also opens a new group and so gets its own flag byte
    // of 0.
    for (int32_t token = 0; token <= count; ++token) {
        if (token % 8 == 0) {
            uint8_t flags = 0;
            // Only literals set a bit; the reference and the unused places after it stay 0. With
            // 19 literals the third group starts at token 16 and gets 0x07, and its clear bit 3
            // marks the reference.
            for (int32_t bit = 0; bit < 8; ++bit)
                if (token + bit < count) flags = static_cast<uint8_t>(flags | 1 << bit);
            block.push_back(flags);
        }
        if (token < count) {
            block.push_back(data[static_cast<size_t>(token)]);
        } else {
            block.push_back(b0);
            block.push_back(b1);
        }
    }
    return block;
}

struct Case {
    const char* what;
    std::vector<uint8_t> block;
    int32_t position;
    std::vector<uint8_t> output;
    int32_t result;  // counted from the start of inputBuffer
};

std::vector<uint8_t> repeated(std::vector<uint8_t> unit, int32_t times) {
    std::vector<uint8_t> out;
    for (int32_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<Case> cases() {
    std::vector<Case> table;
    // Bytes 0xEE 0xF6 mean ring position 0xFEE (4,078), where the first literal was stored, and
    // length 6 + 3 = 9. Three literals plus nine copied bytes make the 12 of the size field, and 4
    // + 1 + 3 + 2 = 10 input bytes are used.
    table.push_back({"worked example: a reference repeats its own output",
                     {0x0C, 0, 0, 0, 0x07, 0x61, 0x62, 0x63, 0xEE, 0xF6}, 0, repeated({0x61, 0x62, 0x63}, 4), 10});
    table.push_back({"size 0 reads nothing after the size", {0, 0, 0, 0}, 0, {}, 4});
    table.push_back({"size with bit 31 set counts as negative", {0, 0, 0, 0x80, 0xFF, 0x41}, 0, {}, 4});
    table.push_back({"size -1", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x41}, 0, {}, 4});
    // Flag byte 0x02 puts the reference first: position 0, length 2 + 3 = 5, read before anything
    // was stored there. The literal 0x41 is the sixth byte.
    table.push_back({"unwritten ring positions read zero",
                     {0x06, 0, 0, 0, 0x02, 0x00, 0x02, 0x41}, 0, {0, 0, 0, 0, 0, 0x41}, 8});
    table.push_back({"block ends inside a group: unused flag bits ignored",
                     {0x03, 0, 0, 0, 0xFF, 1, 2, 3, 0x99, 0x99}, 0, {1, 2, 3}, 8});
    {
        // The flag byte and eight literals end at index 13, so 0xAB must stay unread although a
        // ninth token would need a flag byte there.
        std::vector<uint8_t> block = {0x08, 0, 0, 0, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0xAB};
        table.push_back({"eighth token ends the block: no further flag byte", block, 0, literals(8, 1), 13});
    }
    // The size is 5, but the reference starts at output byte 2 and has length 15 + 3 = 18. It is
    // not trimmed, so 20 bytes come out.
    table.push_back({"last reference copied whole past the size",
                     {0x05, 0, 0, 0, 0x03, 0x61, 0x62, 0xEE, 0xFF}, 0, repeated({0x61, 0x62}, 10), 9});
    table.push_back({"a block away from position 0 counts from the buffer start",
                     {0x04, 0, 0, 0, 0x0F, 0x77, 0x78, 0x79, 0x7A}, 100, {0x77, 0x78, 0x79, 0x7A}, 109});
    {
        // 19 literals: the 19th is stored at ring position 0.
        std::vector<uint8_t> block = literalsThenReference(22, 19, 1, 0x00, 0x00);
        const int32_t length = static_cast<int32_t>(block.size());
        table.push_back({"write position wraps to ring position 0", block, 0,
                         concat(literals(19, 1), {19, 19, 19}), length});
    }
    {
        // 18 literals at 4,078..4,095; position 4,094 (0xFFE: B0 0xFE, B1 0xF0 | 1) for 4 bytes.
        std::vector<uint8_t> block = literalsThenReference(22, 18, 1, 0xFE, 0xF1);
        const int32_t length = static_cast<int32_t>(block.size());
        table.push_back({"ring position wraps and reads what the reference stored", block, 0,
                         concat(literals(18, 1), {17, 18, 17, 18}), length});
    }
    {
        // After 4,096 literals, position 4,078 is the write position: it holds output byte 0.
        std::vector<uint8_t> block = literalsThenReference(4099, 4096, 5, 0xEE, 0xF0);
        const int32_t length = static_cast<int32_t>(block.size());
        table.push_back({"ring position equal to the write position reads 4,096 bytes back", block, 0,
                         concat(literals(4096, 5), {5, 6, 7}), length});
    }
    return table;
}

TEST(UnpackBlock, DecodesHandBuiltBlocks) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        Buffers b;
        std::memcpy(b.input.data() + c.position, c.block.data(), c.block.size());
        // The limit is the end of the whole buffer, so the delivered length never cuts these
        // blocks short; that is tested separately below.
        const int32_t result = unpackBlock(b.ws, c.position, inputBufferSize);
        EXPECT_EQ(result, c.result);
        const std::vector<uint8_t> produced(b.unpack.begin(), b.unpack.begin() + static_cast<long>(c.output.size()));
        EXPECT_EQ(produced, c.output);
        // Nothing is written beyond the block's output.
        EXPECT_EQ(b.unpack[c.output.size()], 0xCC);
    }
}

TEST(UnpackBlock, NothingCarriesOverBetweenBlocks) {
    Buffers b;
    const std::vector<uint8_t> zeros = {0x06, 0, 0, 0, 0x02, 0x00, 0x02, 0x41};
    const std::vector<uint8_t> other = {0x0C, 0, 0, 0, 0x07, 0x61, 0x62, 0x63, 0xEE, 0xF6};
    std::memcpy(b.input.data(), zeros.data(), zeros.size());
    std::memcpy(b.input.data() + 200, other.data(), other.size());
    ASSERT_EQ(unpackBlock(b.ws, 0, inputBufferSize), 8);
    // This block's reference to 4,078 relies on the write position starting there again. If it had
    // stayed at 4,084 after the first block, output byte 6 would be 0 instead of the 0x61 checked
    // at the end.
    ASSERT_EQ(unpackBlock(b.ws, 200, inputBufferSize), 210);
    ASSERT_EQ(unpackBlock(b.ws, 0, inputBufferSize), 8);
    EXPECT_EQ(std::vector<uint8_t>(b.unpack.begin(), b.unpack.begin() + 6),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0x41}));
    // The earlier, longer output stays behind the shorter one.
    EXPECT_EQ(b.unpack[6], 0x61);
}

// One block with a limit on how much of it may be read. inputEnd is exclusive: a block of 7 bytes
// with inputEnd 7 is complete and returns 7.
struct Limit {
    const char* what;
    std::vector<uint8_t> block;
    int32_t inputEnd;  // bytes of the block that were delivered
    int32_t result;
};

TEST(UnpackBlock, KeepsToTheDeliveredBytesAndTheOutputBuffer) {
    const std::vector<Limit> table = {
        {"size field cut short", {0x04, 0, 0}, 3, damagedBlock},
        {"no bytes at all", {}, 0, damagedBlock},
        {"flag byte missing", {0x04, 0, 0, 0}, 4, damagedBlock},
        {"literal missing", {0x02, 0, 0, 0, 0xFF, 0x41}, 6, damagedBlock},
        {"second byte of a reference missing", {0x03, 0, 0, 0, 0x00, 0xEE}, 6, damagedBlock},
        {"block ending on the last delivered byte", {0x03, 0, 0, 0, 0x00, 0xEE, 0xF0}, 7, 7},
        {"size 0 in exactly four bytes", {0, 0, 0, 0}, 4, 4},
        {"size beyond unpackBuffer, all zero references",
         {0x80, 0x1A, 0x06, 0, 0x00, 0x00, 0x0F}, 7, damagedBlock},
    };
    for (const Limit& c : table) {
        SCOPED_TRACE(c.what);
        Buffers b;
        // An empty vector's data() may be null, and memcpy must not be given a null pointer even
        // for zero bytes.
        if (!c.block.empty()) std::memcpy(b.input.data(), c.block.data(), c.block.size());
        EXPECT_EQ(unpackBlock(b.ws, 0, c.inputEnd), c.result);
    }
}

// Zero-run references only: `lengths` gives each reference's length; the
// size field says `size`.
std::vector<uint8_t> zeroRuns(int32_t size, const std::vector<int32_t>& lengths) {
    std::vector<uint8_t> block = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                                  static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
    for (size_t i = 0; i < lengths.size(); ++i) {
        if (i % 8 == 0) block.push_back(0x00);                          // eight references
        block.push_back(0x00);                                           // ring position 0
        block.push_back(static_cast<uint8_t>(lengths[i] - minReference));  // length
    }
    return block;
}

std::vector<int32_t> runsOf18(int32_t count, std::vector<int32_t> tail) {
    std::vector<int32_t> lengths(static_cast<size_t>(count), 18);
    lengths.insert(lengths.end(), tail.begin(), tail.end());
    return lengths;
}

// 307,200 = 18 x 17,066 + 12: a block may fill unpackBuffer to its last byte,
// but no reference may run past it, not even the last one past the size.
TEST(UnpackBlock, WritesNothingPastTheOutputBuffer) {
    // The 17,066 runs of 18 give 307,188 bytes, and the tails decide the rest. With size 307,195,
    // the tail 3, 3 reaches 307,194, so one more reference is needed and its 6 bytes end exactly
    // at 307,200. With size 307,201, four runs of 3 reach 307,200, one byte short, and the fifth
    // would cross the end.
    const struct {
        const char* what;
        int32_t size;
        std::vector<int32_t> lengths;
        bool damaged;
    } table[] = {
        {"fills unpackBuffer exactly", unpackBufferSize, runsOf18(17066, {3, 3, 3, 3}), false},
        {"last reference ends on the last byte", unpackBufferSize - 5, runsOf18(17066, {3, 3, 6}), false},
        {"last reference runs 6 bytes past the end", unpackBufferSize, runsOf18(17067, {}), true},
        {"size beyond unpackBuffer", unpackBufferSize + 1, runsOf18(17066, {3, 3, 3, 3, 3}), true},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        Buffers b;
        const std::vector<uint8_t> block = zeroRuns(c.size, c.lengths);
        ASSERT_LE(block.size(), b.input.size());
        std::memcpy(b.input.data(), block.data(), block.size());
        const int32_t length = static_cast<int32_t>(block.size());
        // An accepted block must be consumed to its last byte, so the expected index equals the
        // block's length.
        EXPECT_EQ(unpackBlock(b.ws, 0, length), c.damaged ? damagedBlock : length);
    }
}

}  // namespace
