#include "tests/support/sector_check.h"

#include <cstring>

namespace {

// The product in GF(2^8) with x^8 = x^4 + x^3 + x^2 + 1, by shifts and
// additions.
uint8_t gfProduct(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if ((b >> bit) & 1) product = static_cast<uint8_t>(product ^ a);
        a = static_cast<uint8_t>((a & 0x80) != 0 ? (a << 1) ^ 0x1D : a << 1);
    }
    return product;
}

// A codeword c[0, n) of P or Q is one when H c = 0 for the check rows
// (1, 1, ..., 1) and (alpha^(n-1), ..., alpha, 1), alpha = x.
bool codewordChecks(const uint8_t* c, int n) {
    static const struct Powers {
        uint8_t of[45];  // alpha^e for the longest codeword, Q's
        Powers() : of{1} {
            for (int e = 1; e < 45; ++e) of[e] = gfProduct(of[e - 1], 2);
        }
    } powers;
    uint8_t plain = 0, weighted = 0;
    for (int i = 0; i < n; ++i) {
        plain = static_cast<uint8_t>(plain ^ c[i]);
        weighted = static_cast<uint8_t>(weighted ^ gfProduct(c[i], powers.of[n - 1 - i]));
    }
    return plain == 0 && weighted == 0;
}

uint32_t storedEdc(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

}  // namespace

uint32_t bitwiseEdc(const uint8_t* bytes, size_t count) {
    // x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1 with the bits in reverse
    // order: the register's bit 0 is the coefficient of x^31.
    const uint32_t polynomial = 0xD8018001u;
    uint32_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            const uint32_t in = (bytes[i] >> bit) & 1u;
            const uint32_t out = (crc ^ in) & 1u;
            crc = (crc >> 1) ^ (out != 0 ? polynomial : 0u);
        }
    }
    return crc;
}

bool sectorChecks(const uint8_t* sector, SectorForm form) {
    uint8_t whole[2352] = {};
    if (form == SectorForm::headlessForm1) {
        std::memcpy(whole + 16, sector, 2336);
    } else {
        std::memcpy(whole, sector, 2352);
    }
    if (form == SectorForm::mode1) {
        if (bitwiseEdc(whole, 2064) != storedEdc(whole + 2064)) return false;
    } else {
        if (bitwiseEdc(whole + 16, 2056) != storedEdc(whole + 2072)) return false;
        std::memset(whole + 12, 0, 4);  // the parity of MODE2 takes the header as zero
    }
    // Bytes 12 to 2,351 as 1,170 words; byte `plane` of word w is 12 + 2w + plane.
    const auto byteOf = [&](int word, int plane) { return whole[12 + 2 * word + plane]; };
    for (int plane = 0; plane < 2; ++plane) {
        // P: column c of 26 rows of 43 words (the last two rows its parity).
        for (int column = 0; column < 43; ++column) {
            uint8_t c[26];
            for (int row = 0; row < 26; ++row) c[row] = byteOf(43 * row + column, plane);
            if (!codewordChecks(c, 26)) return false;
        }
        // Q: diagonal d of the 1,118 words of P's rows, then its parity.
        for (int d = 0; d < 26; ++d) {
            uint8_t c[45];
            for (int m = 0; m < 43; ++m) c[m] = byteOf((44 * m + 43 * d) % 1118, plane);
            c[43] = byteOf(1118 + d, plane);
            c[44] = byteOf(1144 + d, plane);
            if (!codewordChecks(c, 45)) return false;
        }
    }
    return true;
}
