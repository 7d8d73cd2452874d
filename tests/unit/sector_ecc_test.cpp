// The EDC and the P and Q parity of raw sectors: the CRC's catalogued check
// value, the all-zero sector, every encoded sector held against the
// syndrome check of tests/support/sector_check.cpp (which every single flipped bit
// of what the codes cover must fail), and agreement with raw_image.py, which
// computes the same bytes in a formulation of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "image/sector_ecc.h"
#include "tests/support/folders.h"
#include "tests/support/run_process.h"
#include "tests/support/sector_check.h"
#include "tests/support/test_image.h"

#ifndef RAW_IMAGE_SCRIPT
#error "RAW_IMAGE_SCRIPT must name raw_image.py"
#endif

namespace {

// Each kind of sector: its size, its encoder, where its EDC and parity
// fields lie (the encoder must leave every other byte as it is), and the
// first byte that the EDC or the parity covers.
struct Kind {
    const char* name;
    SectorForm form;
    int32_t bytes;
    void (*encode)(uint8_t*);
    int32_t fieldsFrom;  // EDC, (zero,) P and Q: from here to the end
    int32_t zeroFrom, zeroTo;  // MODE1's 8 bytes after the EDC, not written
    int32_t coveredFrom;
};
const Kind kinds[] = {
    {"MODE1", SectorForm::mode1, 2352, encodeMode1Sector, 2064, 2068, 2076, 0},
    {"MODE2 form 1", SectorForm::mode2Form1, 2352, encodeMode2Form1Sector, 2072, 0, 0, 16},
    {"MODE2 form 1 without sync and header", SectorForm::headlessForm1, 2336, encodeHeadlessForm1Sector, 2056, 0, 0,
     0},
};

Bytes randomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

TEST(SectorEcc, EdcHasTheCatalogueCheckValueAndIsTheBitwiseCrc) {
    const char* digits = "123456789";
    EXPECT_EQ(cdEdc(reinterpret_cast<const uint8_t*>(digits), 9), 0x6EC2EDC4u);
    EXPECT_EQ(bitwiseEdc(reinterpret_cast<const uint8_t*>(digits), 9), 0x6EC2EDC4u);
    const Bytes bytes = randomBytes(2064, 1);
    for (const int32_t count : {0, 1, 2, 5, 255, 256, 2056, 2064}) {
        EXPECT_EQ(cdEdc(bytes.data(), count), bitwiseEdc(bytes.data(), static_cast<size_t>(count))) << count;
    }
}

// Zero subheader and data give zero EDC, and zero P and Q, whatever the
// header holds: MODE2 takes it as zero.
TEST(SectorEcc, AForm1SectorOfZerosHasZeroEdcAndParity) {
    Bytes sector(2352, 0);
    const uint8_t header[16] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x00, 0x02, 0x17, 2};
    std::memcpy(sector.data(), header, 16);
    std::memset(sector.data() + 2072, 0xA5, 2352 - 2072);
    encodeMode2Form1Sector(sector.data());
    EXPECT_EQ(Bytes(sector.begin(), sector.begin() + 16), Bytes(header, header + 16));
    EXPECT_EQ(Bytes(sector.begin() + 16, sector.end()), Bytes(2352 - 16, 0));

    Bytes headless(2336, 0);
    std::memset(headless.data() + 2056, 0xA5, 2336 - 2056);
    encodeHeadlessForm1Sector(headless.data());
    EXPECT_EQ(headless, Bytes(2336, 0));
}

// Random sectors, their EDC and parity fields random too: after encoding
// they pass the check, every byte outside those fields is as it was, and a
// bit flipped in any byte fails the check exactly where the EDC or the
// parity covers that byte (MODE2's sync and header are covered by neither).
TEST(SectorEcc, EncodedSectorsPassTheSyndromeCheckAndAnyFlippedBitFailsIt) {
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        for (uint32_t seed = 10; seed < 13; ++seed) {
            const Bytes before = randomBytes(static_cast<size_t>(kind.bytes), seed);
            Bytes sector = before;
            kind.encode(sector.data());
            ASSERT_TRUE(sectorChecks(sector.data(), kind.form));
            for (int32_t i = 0; i < kind.bytes; ++i) {
                const bool field = i >= kind.fieldsFrom && !(i >= kind.zeroFrom && i < kind.zeroTo);
                if (!field) {
                    ASSERT_EQ(sector[static_cast<size_t>(i)], before[static_cast<size_t>(i)]) << "byte " << i;
                }
            }
        }
        Bytes sector = randomBytes(static_cast<size_t>(kind.bytes), 20);
        kind.encode(sector.data());
        for (int32_t i = 0; i < kind.bytes; ++i) {
            Bytes flipped = sector;
            flipped[static_cast<size_t>(i)] ^= static_cast<uint8_t>(1u << (i % 8));
            EXPECT_EQ(sectorChecks(flipped.data(), kind.form), i < kind.coveredFrom) << "bit " << i % 8 << " of byte " << i;
        }
    }
}

// The parity alone, as a CHD's CD codecs make it anew for a marked sector:
// of an encoded MODE1 or MODE2 form 1 sector (the mode byte set), its P
// and Q spoilt, it gives back exactly the encoded sector, which passes the
// syndrome check; the header of a MODE2 sector enters it as zero.
TEST(SectorEcc, TheParityAloneIsThatOfTheEncodedSector) {
    for (int32_t mode = 1; mode <= 2; ++mode) {
        SCOPED_TRACE(mode);
        Bytes sector = randomBytes(2352, static_cast<uint32_t>(30 + mode));
        sector[15] = static_cast<uint8_t>(mode);
        (mode == 1 ? encodeMode1Sector : encodeMode2Form1Sector)(sector.data());
        Bytes spoilt = sector;
        for (size_t i = 2076; i < spoilt.size(); ++i) spoilt[i] = static_cast<uint8_t>(i * 13);
        encodeSectorParity(spoilt.data());
        EXPECT_TRUE(spoilt == sector);
        EXPECT_TRUE(sectorChecks(spoilt.data(), mode == 1 ? SectorForm::mode1 : SectorForm::mode2Form1));
        // Another header: MODE1's parity changes, MODE2's does not.
        spoilt[12] ^= 0x40;
        encodeSectorParity(spoilt.data());
        EXPECT_EQ(std::equal(spoilt.begin() + 2076, spoilt.end(), sector.begin() + 2076), mode == 2);
    }
}

// raw_image.py --ecc wraps sectors of random data in each framing; the
// encoder, given each of its sectors with the EDC and parity fields spoilt,
// must give back exactly the script's bytes, which pass the check.
TEST(SectorEcc, AgreesWithTheScriptThatWritesRawImages) {
    const std::optional<std::string> python = onPath("python3");
    if (!python) GTEST_SKIP() << "python3 is not installed";
    const std::filesystem::path folder = freshFolder("sector-ecc-script");
    const int32_t sectors = 3;
    const Bytes plain = randomBytes(static_cast<size_t>(sectors) * 2048, 30);
    writeFile(folder / "plain.iso", plain);
    const struct {
        const char* kind;
        int32_t sectorBytes;
        const Kind& ecc;  // of the sector's first 2,352 or 2,336 bytes
    } cases[] = {
        {"mode1-2352", 2352, kinds[0]}, {"mode2-2352", 2352, kinds[1]}, {"mode2-2336", 2336, kinds[2]},
        {"mode1-2448", 2448, kinds[0]}, {"mode2-2448", 2448, kinds[1]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::filesystem::path out = folder / (std::string(c.kind) + ".bin");
        const ProcessResult r =
            runProcess(*python, {RAW_IMAGE_SCRIPT, (folder / "plain.iso").string(), out.string(), c.kind, "--ecc"},
                       folder.string());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const Bytes image = readBytes(out);
        ASSERT_EQ(image.size(), static_cast<size_t>(sectors * c.sectorBytes));
        for (int32_t s = 0; s < sectors; ++s) {
            const auto begin = image.begin() + s * c.sectorBytes;
            const Bytes written(begin, begin + c.ecc.bytes);
            EXPECT_TRUE(sectorChecks(written.data(), c.ecc.form)) << "sector " << s;
            Bytes encoded = written;
            std::memset(encoded.data() + c.ecc.fieldsFrom, 0x3C, static_cast<size_t>(c.ecc.bytes - c.ecc.fieldsFrom));
            if (c.ecc.zeroTo > 0)
                std::memset(encoded.data() + c.ecc.zeroFrom, 0, static_cast<size_t>(c.ecc.zeroTo - c.ecc.zeroFrom));
            c.ecc.encode(encoded.data());
            EXPECT_EQ(encoded, written) << "sector " << s;
        }
    }
}

}  // namespace
