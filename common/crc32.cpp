/*
 * Folds bytes into a reflected CRC register eight at a time, using tables built once on the first
 * call, and takes the last zero to seven bytes singly.
 */
#include "common/crc32.h"

#include <array>

namespace {

// Eight tables, for eight bytes at a time ("slicing by 8"): table[k][b] is
// the CRC register's change for byte b followed by k zero bytes.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr uint32_t crcPolynomial = 0xEDB88320u;

CrcTables makeCrcTables() {
    CrcTables tables{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t r = b;
        for (int bit = 0; bit < 8; ++bit) r = (r & 1u) != 0 ? (r >> 1) ^ crcPolynomial : r >> 1;
        tables[0][b] = r;
    }
    // Each table extends the one before it by one zero byte, so table k - 1 must be complete
    // first.
    for (size_t k = 1; k < tables.size(); ++k)
        for (size_t b = 0; b < 256; ++b)
            tables[k][b] = (tables[k - 1][b] >> 8) ^ tables[0][tables[k - 1][b] & 0xFFu];
    return tables;
}

const CrcTables& crcTables() {
    static const CrcTables tables = makeCrcTables();
    return tables;
}

}  // namespace

uint32_t crc32Of(uint32_t crc, const uint8_t* bytes, size_t count) {
    const CrcTables& t = crcTables();
    // Undoes the previous call's final inversion; a `crc` of 0 gives all ones.
    uint32_t r = ~crc;
    for (; count >= 8; count -= 8, bytes += 8) {
        // The register reaches only the first four bytes. Byte 0 has seven bytes after it, hence
        // table 7.
        const uint32_t low = r ^ (uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                                  uint32_t{bytes[3]} << 24);
        r = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^ t[4][low >> 24] ^
            t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
    }
    for (; count > 0; --count, ++bytes) r = (r >> 8) ^ t[0][(r ^ *bytes) & 0xFFu];
    return ~r;
}
