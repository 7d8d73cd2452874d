// The CRC-32 against its published check value and against a bit-at-a-time
// computation, for lengths around the eight-byte steps, and continued over
// pieces as the patch and PNG writers continue it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/crc32.h"

namespace {

uint32_t bitwiseCrc32(const std::vector<uint8_t>& bytes) {
    uint32_t r = 0xFFFFFFFFu;
    for (uint8_t b : bytes) {
        r ^= b;
        for (int bit = 0; bit < 8; ++bit) r = (r & 1u) != 0 ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    }
    return ~r;
}

}  // namespace

TEST(Crc32, PublishedCheckValues) {
    const std::string check = "123456789";
    EXPECT_EQ(crc32Of(0, reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
    EXPECT_EQ(crc32Of(0, nullptr, 0), 0u);
    // The CRC of the chunk type and data of an empty PNG IEND chunk.
    const std::string iend = "IEND";
    EXPECT_EQ(crc32Of(0, reinterpret_cast<const uint8_t*>(iend.data()), iend.size()), 0xAE426082u);
}

TEST(Crc32, EveryLengthAndEverySplitAgreesWithTheBitwiseSum) {
    std::vector<uint8_t> bytes(41);
    uint32_t x = 12345;
    for (uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 23);
    }
    for (size_t n = 0; n <= bytes.size(); ++n) {
        const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        const uint32_t whole = crc32Of(0, part.data(), part.size());
        ASSERT_EQ(whole, bitwiseCrc32(part)) << n << " bytes";
        for (size_t split = 0; split <= n; ++split)
            ASSERT_EQ(crc32Of(crc32Of(0, part.data(), split), part.data() + split, n - split), whole)
                << n << " bytes split at " << split;
    }
}
