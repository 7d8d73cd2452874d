#include "common/file_overlay.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <vector>

namespace {

// The new contents written out the plain way: a copy of the old bytes with
// each range put over it.
std::vector<uint8_t> applied(const FileOverlay& file) {
    std::vector<uint8_t> bytes(file.base, file.base + file.size);
    for (const ByteRange& range : file.ranges)
        for (int64_t i = 0; i < range.count; ++i)
            bytes[static_cast<size_t>(range.offset + i)] = range.bytes != nullptr ? range.bytes[i] : 0;
    return bytes;
}

TEST(FileOverlay, EveryWindowReadsAsTheAppliedFile) {
    std::vector<uint8_t> base(40);
    for (size_t i = 0; i < base.size(); ++i) base[i] = static_cast<uint8_t>(100 + i);
    const uint8_t first[] = {1, 2, 3, 4};
    const uint8_t last[] = {7, 8};
    FileOverlay file{base.data(), static_cast<int64_t>(base.size()), {}};
    // A range at the start, one of zeros right after it, one in the middle
    // and one that ends the file.
    file.ranges = {{0, 4, first}, {4, 6, nullptr}, {20, 2, last}, {38, 2, last}};
    ASSERT_TRUE(overlayValid(file));
    const std::vector<uint8_t> expected = applied(file);
    for (int64_t from = 0; from <= file.size; ++from) {
        for (int64_t count = 1; count <= file.size + 3; ++count) {
            std::vector<uint8_t> got(static_cast<size_t>(count), 0xEE);
            const int64_t copied = readOverlay(file, from, count, got.data());
            const int64_t wanted = std::min<int64_t>(count, file.size - from);
            ASSERT_EQ(copied, wanted) << from << "+" << count;
            for (int64_t i = 0; i < count; ++i) {
                const uint8_t want = i < wanted ? expected[static_cast<size_t>(from + i)] : 0xEE;
                ASSERT_EQ(got[static_cast<size_t>(i)], want) << from << "+" << count << " at " << i;
            }
        }
    }
}

TEST(FileOverlay, RangesOutOfOrderOrBoundsAreNotValid) {
    const uint8_t bytes[8] = {};
    struct Case {
        std::vector<ByteRange> ranges;
        bool valid;
    } cases[] = {
        {{}, true},
        {{{0, 8, bytes}}, true},
        {{{0, 4, bytes}, {4, 4, nullptr}}, true},
        {{{4, 4, bytes}, {0, 2, bytes}}, false},  // out of order
        {{{0, 4, bytes}, {3, 2, bytes}}, false},  // overlapping
        {{{6, 4, bytes}}, false},                 // past the end
        {{{-1, 2, bytes}}, false},
        {{{2, 0, bytes}}, false},                 // empty
    };
    for (const Case& c : cases) {
        const FileOverlay file{bytes, 8, c.ranges};
        EXPECT_EQ(overlayValid(file), c.valid) << c.ranges.size();
    }
}

TEST(FileOverlay, FirstRangeAfterAnOffset) {
    const uint8_t bytes[30] = {};
    const FileOverlay file{bytes, 30, {{2, 3, nullptr}, {10, 5, nullptr}}};
    EXPECT_EQ(firstRangeAfter(file, 0), 0u);
    EXPECT_EQ(firstRangeAfter(file, 4), 0u);   // inside the first
    EXPECT_EQ(firstRangeAfter(file, 5), 1u);   // at its end
    EXPECT_EQ(firstRangeAfter(file, 14), 1u);
    EXPECT_EQ(firstRangeAfter(file, 15), 2u);
}

}  // namespace
