#include "image/sector_ecc.h"

#include <cstring>

#include "common/little_endian.h"

namespace {

// The EDC of each kind of sector.
constexpr int32_t edcBytes = 4;  // a 32-bit word, stored by storeLittle32
constexpr int32_t mode1EdcAt = sectorHeaderEnd + imageSectorSize;
constexpr int32_t mode2EdcStart = sectorHeaderEnd;
constexpr int32_t mode2EdcAt = sectorHeaderEnd + mode2SubheaderBytes + imageSectorSize;
static_assert(mode1EdcAt == 2064 && mode2EdcAt == 2072, "EDC places");

// The parity works on bytes 12 to 2,351 as words of two bytes; word w is
// bytes 2w and 2w + 1 of that region, one in each byte plane.
constexpr int32_t parityRegionStart = sectorAddressAt;
constexpr int32_t headerBytes = 4;
constexpr int32_t planes = 2;
// P: column c (0 to 42) is words c, 43 + c, ..., 43 x 23 + c, and its two
// parity words are 1,032 + c and 1,075 + c: each column is a (26,24) code.
constexpr int32_t pColumns = 43;
constexpr int32_t pRows = 24;
constexpr int32_t pDataWords = pColumns * pRows;
constexpr int32_t pParityWords = 2 * pColumns;
// Q: diagonal d (0 to 25) is words (44m + 43d) mod 1,118 for m = 0 to 42,
// and its two parity words are 1,118 + d and 1,144 + d: a (45,43) code over
// the words that P covers and P itself.
constexpr int32_t qDiagonals = 26;
constexpr int32_t qLength = 43;
constexpr int32_t qDataWords = pDataWords + pParityWords;
constexpr int32_t qParityWords = 2 * qDiagonals;
static_assert(qDataWords == 1118, "Q covers P");
static_assert(parityRegionStart + planes * pDataWords == mode2EdcAt + edcBytes, "P covers the header to the EDC");
static_assert(parityRegionStart + planes * (qDataWords + qParityWords) == rawSectorBytes, "Q ends the sector");

// GF(2^8) with x^8 = x^4 + x^3 + x^2 + 1; alpha is x.
constexpr uint8_t reductionBits = 0x1D;
constexpr uint8_t timesAlpha(uint8_t a) {
    return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) != 0 ? reductionBits : 0));
}

// x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1, bit i of the word the
// coefficient of x^(31 - i), as a CRC taken least significant bit first uses it.
constexpr uint32_t edcPolynomial = 0xD8018001u;

struct Tables {
    uint32_t edc[256];           // the CRC of each byte value
    uint8_t overAlphaPlusOne[256];  // v / (alpha + 1)
};

constexpr Tables makeTables() {
    Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) != 0 ? edcPolynomial : 0u);
        t.edc[i] = crc;
    }
    // Multiplying by alpha + 1 is one-to-one; each product names its factor.
    for (uint32_t v = 0; v < 256; ++v) {
        const uint8_t factor = static_cast<uint8_t>(v);
        t.overAlphaPlusOne[static_cast<uint8_t>(timesAlpha(factor) ^ factor)] = factor;
    }
    return t;
}

constexpr Tables tables = makeTables();

// The two parity symbols of a codeword c[0, n) whose check rows are
// (1, 1, ..., 1) and (alpha^(n-1), ..., alpha, 1), from the sum of its
// data symbols and their Horner sum sum(c[i] alpha^(n-3-i)). The weighted
// row wants the data's sum times alpha^2 plus alpha p0 + p1, the plain one
// the data's sum plus p0 + p1; both zero gives p0 and p1.
inline void parityOf(uint8_t sum, uint8_t horner, uint8_t& p0, uint8_t& p1) {
    const uint8_t weighted = timesAlpha(timesAlpha(horner));
    p0 = tables.overAlphaPlusOne[static_cast<uint8_t>(sum ^ weighted)];
    p1 = static_cast<uint8_t>(sum ^ p0);
}

// P, then Q over the region that begins at sector byte 12.
void encodeParity(uint8_t* region) {
    for (int32_t plane = 0; plane < planes; ++plane) {
        for (int32_t column = 0; column < pColumns; ++column) {
            uint8_t sum = 0, horner = 0;
            for (int32_t row = 0; row < pRows; ++row) {
                const uint8_t c = region[planes * (pColumns * row + column) + plane];
                sum = static_cast<uint8_t>(sum ^ c);
                horner = static_cast<uint8_t>(timesAlpha(horner) ^ c);
            }
            parityOf(sum, horner, region[planes * (pDataWords + column) + plane],
                     region[planes * (pDataWords + pColumns + column) + plane]);
        }
        for (int32_t diagonal = 0; diagonal < qDiagonals; ++diagonal) {
            uint8_t sum = 0, horner = 0;
            int32_t word = pColumns * diagonal;
            for (int32_t m = 0; m < qLength; ++m) {
                const uint8_t c = region[planes * word + plane];
                sum = static_cast<uint8_t>(sum ^ c);
                horner = static_cast<uint8_t>(timesAlpha(horner) ^ c);
                word += pColumns + 1;
                if (word >= qDataWords) word -= qDataWords;
            }
            parityOf(sum, horner, region[planes * (qDataWords + diagonal) + plane],
                     region[planes * (qDataWords + qDiagonals + diagonal) + plane]);
        }
    }
}

void putEdc(uint8_t* at, uint32_t edc) {
    storeLittle32(at, edc);
}

}  // namespace

uint32_t cdEdc(const uint8_t* bytes, int32_t count) {
    uint32_t crc = 0;
    for (int32_t i = 0; i < count; ++i) crc = (crc >> 8) ^ tables.edc[(crc ^ bytes[i]) & 0xFFu];
    return crc;
}

void encodeMode1Sector(uint8_t* sector) {
    putEdc(sector + mode1EdcAt, cdEdc(sector, mode1EdcAt));
    encodeParity(sector + parityRegionStart);
}

void encodeMode2Form1Sector(uint8_t* sector) {
    putEdc(sector + mode2EdcAt, cdEdc(sector + mode2EdcStart, mode2EdcAt - mode2EdcStart));
    uint8_t header[headerBytes];
    std::memcpy(header, sector + parityRegionStart, headerBytes);
    std::memset(sector + parityRegionStart, 0, headerBytes);
    encodeParity(sector + parityRegionStart);
    std::memcpy(sector + parityRegionStart, header, headerBytes);
}

void encodeSectorParity(uint8_t* sector) {
    if (sector[sectorModeAt] != 2) {
        encodeParity(sector + parityRegionStart);
        return;
    }
    uint8_t header[headerBytes];
    std::memcpy(header, sector + parityRegionStart, headerBytes);
    std::memset(sector + parityRegionStart, 0, headerBytes);
    encodeParity(sector + parityRegionStart);
    std::memcpy(sector + parityRegionStart, header, headerBytes);
}

void encodeHeadlessForm1Sector(uint8_t* sector) {
    uint8_t whole[rawSectorBytes] = {};
    std::memcpy(whole + sectorHeaderEnd, sector, headlessSectorBytes);
    encodeMode2Form1Sector(whole);
    std::memcpy(sector, whole + sectorHeaderEnd, headlessSectorBytes);
}
