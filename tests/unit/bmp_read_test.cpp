// The BMP reader, through readPicture, on files built here field by field:
// every header size, both row orders, every bit depth, bit fields with
// their field values, widths and alpha, RLE8 and RLE4 with their escapes,
// short colour tables, and a table of damaged and hostile files; then on
// files that ImageMagick and Pillow write, where they are installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/thousands.h"
#include "tests/support/folders.h"
#include "tests/support/run_process.h"
#include "vardpack/bmp_read.h"
#include "vardpack/picture_read.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// What a test file's headers say; each field changes one thing.
struct Fields {
    uint32_t headerSize = 40;
    int32_t width = 5;
    int32_t height = 3;  // negative: top row first
    uint32_t bits = 8;
    uint32_t compression = 0;
    uint32_t clrUsed = 0;
    uint32_t masks[4] = {0x12345678, 0x9ABCDEF0, 0x0F0F0F0F, 0xF0F0F0F0};  // red, green, blue, alpha
    int32_t tableEntries = -1;  // -1: 2^bits for 8 bits or fewer, none above
    int64_t pixelOffset = -1;   // -1: right after the table
};

// A colour table entry that tells each index and component apart.
uint32_t tableColourOf(int32_t i) {
    return static_cast<uint32_t>((i * 37 + 11) & 0xFF) << 16 | static_cast<uint32_t>((i * 91 + 5) & 0xFF) << 8 |
           static_cast<uint32_t>((255 - i) & 0xFF);
}

Bytes bmpFile(const Fields& f, const Bytes& pixels) {
    const bool core = f.headerSize == 12;
    const bool bitFields = f.compression == 3 || f.compression == 6;
    const int32_t masksAfter = f.headerSize == 40 && bitFields ? (f.compression == 6 ? 16 : 12) : 0;
    const int32_t entries = f.tableEntries >= 0 ? f.tableEntries : f.bits <= 8 ? 1 << f.bits : 0;
    const int32_t entryBytes = core ? 3 : 4;
    const uint32_t offset = f.pixelOffset >= 0 ? static_cast<uint32_t>(f.pixelOffset)
                                               : static_cast<uint32_t>(14 + static_cast<int32_t>(f.headerSize) +
                                                                       masksAfter + entries * entryBytes);
    Bytes b;
    b.push_back('B');  // bfType
    b.push_back('M');
    put32(b, 0);       // bfSize: left wrong on purpose, as the reader ignores it
    put32(b, 0);       // bfReserved1, bfReserved2
    put32(b, offset);  // bfOffBits
    put32(b, f.headerSize);  // biSize / bcSize
    if (core) {
        put16(b, static_cast<uint32_t>(f.width));   // bcWidth
        put16(b, static_cast<uint32_t>(f.height));  // bcHeight
        put16(b, 1);                                // bcPlanes
        put16(b, f.bits);                           // bcBitCount
    } else {
        put32(b, static_cast<uint32_t>(f.width));   // biWidth
        put32(b, static_cast<uint32_t>(f.height));  // biHeight
        put16(b, 1);                                // biPlanes
        put16(b, f.bits);                           // biBitCount
        put32(b, f.compression);                    // biCompression
        put32(b, static_cast<uint32_t>(pixels.size()));  // biSizeImage
        put32(b, 2835);                             // biXPelsPerMeter
        put32(b, 2835);                             // biYPelsPerMeter
        put32(b, f.clrUsed);                        // biClrUsed
        put32(b, 0);                                // biClrImportant
        if (f.headerSize >= 52)
            for (int i = 0; i < 3; ++i) put32(b, f.masks[i]);  // red, green, blue masks
        if (f.headerSize >= 56) put32(b, f.masks[3]);          // alpha mask
        if (f.headerSize >= 108) {
            put32(b, 0x73524742);                         // bV4CSType: 'sRGB'
            b.insert(b.end(), 36, 0);                     // bV4Endpoints
            b.insert(b.end(), 12, 0);                     // bV4GammaRed, Green, Blue
        }
        if (f.headerSize >= 124) {
            put32(b, 4);                                  // bV5Intent
            put32(b, 0);                                  // bV5ProfileData
            put32(b, 0);                                  // bV5ProfileSize
            put32(b, 0);                                  // bV5Reserved
        }
        for (int i = 0; i < masksAfter / 4; ++i) put32(b, f.masks[i]);  // masks after a 40-byte header
    }
    for (int32_t i = 0; i < entries; ++i) {
        const uint32_t c = tableColourOf(i);
        b.push_back(static_cast<uint8_t>(c));        // blue
        b.push_back(static_cast<uint8_t>(c >> 8));   // green
        b.push_back(static_cast<uint8_t>(c >> 16));  // red
        if (!core) b.push_back(0);                   // reserved
    }
    if (f.pixelOffset < 0) {
        EXPECT_EQ(b.size(), offset);
    }
    if (offset > b.size() && offset < 4096) b.resize(offset, 0);  // a gap before the pixels
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// Rows of `bits`-bit values (top row first in `values`), in the file's
// order, each padded to a multiple of 4 bytes; the leftmost pixel in the
// top bits of a byte; 24-bit values as blue, green, red.
Bytes packRows(const std::vector<uint32_t>& values, int32_t width, int32_t height, int32_t bits, bool topDown) {
    Bytes out;
    for (int32_t fileRow = 0; fileRow < height; ++fileRow) {
        const int32_t y = topDown ? fileRow : height - 1 - fileRow;
        Bytes row;
        uint32_t pending = 0;
        int32_t pendingBits = 0;
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t v = values[static_cast<size_t>(y * width + x)];
            if (bits <= 8) {
                pending = pending << bits | v;
                pendingBits += bits;
                if (pendingBits == 8) {
                    row.push_back(static_cast<uint8_t>(pending));
                    pending = 0;
                    pendingBits = 0;
                }
            } else if (bits == 16) {
                put16(row, v);
            } else if (bits == 24) {
                for (int i = 0; i < 3; ++i) row.push_back(static_cast<uint8_t>(v >> (8 * i)));
            } else {
                put32(row, v);
            }
        }
        if (pendingBits > 0) row.push_back(static_cast<uint8_t>(pending << (8 - pendingBits)));
        while (row.size() % 4 != 0) row.push_back(0);
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// Indices that differ in every pixel of a small picture.
std::vector<uint32_t> indexPattern(int32_t width, int32_t height, int32_t bits) {
    std::vector<uint32_t> v;
    for (int32_t i = 0; i < width * height; ++i) v.push_back(static_cast<uint32_t>(i * 7 + i / 3) % (1u << bits));
    return v;
}

class BmpRead : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(takeFilePicture(picture)); }
    void TearDown() override { giveBackFilePicture(picture); }

    bool read(const Bytes& file, std::vector<PictureShape> shapes) {
        reason.clear();
        return readPicture(file.data(), static_cast<int64_t>(file.size()), shapes.data(),
                       static_cast<int32_t>(shapes.size()), picture, reason);
    }
    std::vector<uint32_t> indices() const {
        return std::vector<uint32_t>(picture.indices, picture.indices + picture.width * picture.height);
    }
    // Pixel p as 0xRRGGBB: its table entry, or its fields widened to 8 bits.
    uint32_t colour(int32_t p) const {
        if (picture.indexed) {
            const uint8_t* entry = picture.table[picture.indices[p]];
            return static_cast<uint32_t>(entry[0]) << 16 | static_cast<uint32_t>(entry[1]) << 8 | entry[2];
        }
        const uint32_t* fields = picture.fields + p * pictureChannels;
        uint32_t rgb = 0;
        for (int32_t c = redChannel; c <= blueChannel; ++c)
            rgb = rgb << 8 | componentTo8Bits(fields[c], picture.fieldBits[c]);
        return rgb;
    }
    std::vector<uint32_t> colours() const {
        std::vector<uint32_t> all;
        for (int32_t p = 0; p < picture.width * picture.height; ++p) all.push_back(colour(p));
        return all;
    }
    // Channel c of every pixel, as the file stores it.
    std::vector<uint32_t> fields(int32_t c) const {
        std::vector<uint32_t> all;
        for (int32_t p = 0; p < picture.width * picture.height; ++p) all.push_back(picture.fields[p * pictureChannels + c]);
        return all;
    }
    std::vector<int32_t> fieldBits() const { return std::vector<int32_t>(picture.fieldBits, picture.fieldBits + pictureChannels); }
    void expectTable(int32_t entries) const {
        ASSERT_EQ(picture.tableSize, entries);
        for (int32_t i = 0; i < pictureTableEntries; ++i) {
            const uint32_t c = i < entries ? tableColourOf(i) : 0;
            EXPECT_EQ(picture.table[i][0], c >> 16 & 0xFF) << i;
            EXPECT_EQ(picture.table[i][1], c >> 8 & 0xFF) << i;
            EXPECT_EQ(picture.table[i][2], c & 0xFF) << i;
        }
    }

    FilePicture picture{};
    std::string reason;
};

TEST_F(BmpRead, EveryHeaderSizeAndRowOrder) {
    for (const uint32_t headerSize : {12u, 40u, 52u, 56u, 108u, 124u}) {
        for (const bool topDown : {false, true}) {
            if (topDown && headerSize == 12) continue;  // the core header's height has no sign
            SCOPED_TRACE(std::to_string(headerSize) + (topDown ? " top-down" : " bottom-up"));
            Fields f;
            f.headerSize = headerSize;
            f.height = topDown ? -3 : 3;
            const std::vector<uint32_t> values = indexPattern(5, 3, 8);
            ASSERT_TRUE(read(bmpFile(f, packRows(values, 5, 3, 8, topDown)), {{5, 3}})) << reason;
            EXPECT_TRUE(picture.indexed);
            EXPECT_EQ(picture.width, 5);
            EXPECT_EQ(picture.height, 3);
            EXPECT_EQ(indices(), values);
            expectTable(256);
        }
    }
}

TEST_F(BmpRead, IndexedDepthsAndRowPadding) {
    // Widths that end a row inside a byte and inside a padding word.
    const struct {
        uint32_t bits;
        int32_t width;
    } table[] = {{1, 1}, {1, 9}, {1, 33}, {4, 1}, {4, 7}, {4, 9}, {8, 1}, {8, 6}, {8, 13}};
    for (const auto& c : table) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, width " + std::to_string(c.width));
        Fields f;
        f.bits = c.bits;
        f.width = c.width;
        f.height = 4;
        const std::vector<uint32_t> values = indexPattern(c.width, 4, static_cast<int32_t>(c.bits));
        ASSERT_TRUE(read(bmpFile(f, packRows(values, c.width, 4, static_cast<int32_t>(c.bits), false)),
                         {{c.width, 4}}))
            << reason;
        EXPECT_EQ(picture.bitsPerPixel, static_cast<int32_t>(c.bits));
        EXPECT_EQ(indices(), values);
        EXPECT_EQ(fieldBits(), std::vector<int32_t>(4, 0));  // an indexed picture has no fields
        expectTable(1 << c.bits);
    }
}

TEST_F(BmpRead, TrueColourDepthsAndBitFields) {
    // Each case: two pixels as the file stores them and the 0xRRGGBB the
    // reader must give for them.
    const struct {
        const char* name;
        uint32_t headerSize, bits, compression;
        uint32_t masks[4];
        uint32_t stored[2];
        uint32_t colour[2];
    } table[] = {
        {"24-bit", 40, 24, 0, {}, {0x123456, 0xFF0080}, {0x123456, 0xFF0080}},
        {"32-bit, the top byte ignored", 40, 32, 0, {}, {0xAB123456, 0x00FF0080}, {0x123456, 0xFF0080}},
        {"32-bit in a V5 header, its masks ignored", 124, 32, 0, {0xFF, 0xFF00, 0xFF0000, 0}, {0xAB123456, 0},
         {0x123456, 0}},
        // 5-5-5: 5-bit values widen by repeating their top bits.
        {"16-bit 5-5-5, the top bit ignored", 40, 16, 0, {}, {0xFFFF, 0x0421 | 0x8000}, {0xFFFFFF, 0x080808}},
        {"16-bit 5-5-5, each component", 40, 16, 0, {}, {0x7C00, 0x0210}, {0xFF0000, 0x008484}},
        {"16-bit 5-6-5 bit fields after a 40-byte header", 40, 16, 3, {0xF800, 0x07E0, 0x001F, 0},
         {0xF800 | 0x0020, 0x07E0 | 0x0001}, {0xFF0400, 0x00FF08}},
        {"16-bit 5-5-5 bit fields inside a 56-byte header", 56, 16, 3, {0x7C00, 0x03E0, 0x001F, 0x8000},
         {0x8000 | 0x4000, 0x0010}, {0x840000, 0x000084}},
        {"32-bit bit fields, red in the low byte", 108, 32, 3, {0x000000FF, 0x0000FF00, 0x00FF0000, 0},
         {0x00563412, 0xEE8000FF}, {0x123456, 0xFF0080}},
        {"32-bit alpha bit fields after a 40-byte header", 40, 32, 6, {0x0000FF00, 0x00FF0000, 0xFF000000, 0xFF},
         {0x563412EE, 0x8000FF00}, {0x123456, 0xFF0080}},
        // Wider than 8 bits: the top 8 bits.
        {"32-bit 10-10-10 bit fields", 52, 32, 3, {0x3FF00000, 0x000FFC00, 0x000003FF, 0},
         {0x3FFu << 20 | 0x200u << 10 | 0x003u, 0x001u << 20 | 0x0FFu << 10 | 0x3FCu}, {0xFF8000, 0x003FFF}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        Fields f;
        f.headerSize = c.headerSize;
        f.bits = c.bits;
        f.compression = c.compression;
        f.width = 2;
        f.height = 1;
        std::memcpy(f.masks, c.masks, sizeof f.masks);
        const std::vector<uint32_t> values(c.stored, c.stored + 2);
        ASSERT_TRUE(read(bmpFile(f, packRows(values, 2, 1, static_cast<int32_t>(c.bits), false)), {{2, 1}}))
            << reason;
        EXPECT_FALSE(picture.indexed);
        EXPECT_EQ(picture.tableSize, 0);
        EXPECT_EQ(colours(), std::vector<uint32_t>(c.colour, c.colour + 2));
    }
}

TEST_F(BmpRead, FieldValuesTheirWidthsAndAlpha) {
    // Each case: two pixels as the file stores them, the width of each
    // field (red, green, blue, alpha) and each pixel's field values as the
    // reader must give them, not widened.
    const struct {
        const char* name;
        uint32_t headerSize, bits, compression;
        uint32_t masks[4];
        uint32_t stored[2];
        int32_t widths[4];
        uint32_t fields[2][4];
    } table[] = {
        {"24-bit", 40, 24, 0, {}, {0x123456, 0xFF0080}, {8, 8, 8, 0}, {{0x12, 0x34, 0x56, 0}, {0xFF, 0x00, 0x80, 0}}},
        {"16-bit 5-5-5: the top bit is no alpha", 40, 16, 0, {}, {0xFFFF, 0x0421}, {5, 5, 5, 0},
         {{31, 31, 31, 0}, {1, 1, 1, 0}}},
        {"16-bit 5-6-5 bit fields", 40, 16, 3, {0xF800, 0x07E0, 0x001F, 0}, {0xF800 | 0x0020, 0x07E0 | 0x0001},
         {5, 6, 5, 0}, {{31, 1, 0, 0}, {0, 63, 1, 0}}},
        {"16-bit 1-5-5-5 bit fields in a 56-byte header: one bit of alpha", 56, 16, 3, {0x7C00, 0x03E0, 0x001F, 0x8000},
         {0x8000 | 0x4000, 0x0010}, {5, 5, 5, 1}, {{16, 0, 0, 1}, {0, 0, 16, 0}}},
        {"alpha bit fields in a 52-byte header, which has no alpha mask", 52, 16, 6, {0x7C00, 0x03E0, 0x001F, 0x8000},
         {0x8000 | 0x4000, 0x0010}, {5, 5, 5, 0}, {{16, 0, 0, 0}, {0, 0, 16, 0}}},
        {"an alpha mask beyond the pixel is no alpha", 56, 16, 3, {0x7C00, 0x03E0, 0x001F, 0x10000},
         {0xFFFF, 0x0010}, {5, 5, 5, 0}, {{31, 31, 31, 0}, {0, 0, 16, 0}}},
        {"32-bit: the top byte is no alpha", 40, 32, 0, {}, {0xAB123456, 0x00FF0080}, {8, 8, 8, 0},
         {{0x12, 0x34, 0x56, 0}, {0xFF, 0x00, 0x80, 0}}},
        {"32-bit in a V5 header without bit fields: its alpha mask ignored", 124, 32, 0,
         {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, {0xAB123456, 0x00FF0080}, {8, 8, 8, 0},
         {{0x12, 0x34, 0x56, 0}, {0xFF, 0x00, 0x80, 0}}},
        {"32-bit bit fields in a V5 header, alpha in the top byte", 124, 32, 3,
         {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, {0xAB123456, 0x00FF0080}, {8, 8, 8, 8},
         {{0x12, 0x34, 0x56, 0xAB}, {0xFF, 0x00, 0x80, 0x00}}},
        {"32-bit alpha bit fields after a 40-byte header", 40, 32, 6, {0x0000FF00, 0x00FF0000, 0xFF000000, 0xFF},
         {0x563412EE, 0x8000FF00}, {8, 8, 8, 8}, {{0x12, 0x34, 0x56, 0xEE}, {0xFF, 0x00, 0x80, 0x00}}},
        {"32-bit bit fields after a 40-byte header: three masks, no alpha", 40, 32, 3,
         {0x0000FF00, 0x00FF0000, 0xFF000000, 0xFF}, {0x563412EE, 0x8000FF00}, {8, 8, 8, 0},
         {{0x12, 0x34, 0x56, 0}, {0xFF, 0x00, 0x80, 0}}},
        {"32-bit 10-10-10-2 bit fields in a V4 header", 108, 32, 3, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
         {0xC0000000u | 0x3FFu << 20 | 0x200u << 10 | 0x003u, 0x40000000u | 0x001u << 20 | 0x0FFu << 10 | 0x3FCu},
         {10, 10, 10, 2}, {{0x3FF, 0x200, 0x003, 3}, {0x001, 0x0FF, 0x3FC, 1}}},
        {"an alpha mask of two runs is no alpha", 56, 32, 3, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xF000000F},
         {0xFF123456, 0x00FF0080}, {8, 8, 8, 0}, {{0x12, 0x34, 0x56, 0}, {0xFF, 0x00, 0x80, 0}}},
        {"an alpha mask of 0 is no alpha", 124, 32, 3, {0x00FF0000, 0x0000FF00, 0x000000FF, 0},
         {0xFF123456, 0x00FF0080}, {8, 8, 8, 0}, {{0x12, 0x34, 0x56, 0}, {0xFF, 0x00, 0x80, 0}}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        Fields f;
        f.headerSize = c.headerSize;
        f.bits = c.bits;
        f.compression = c.compression;
        f.width = 2;
        f.height = 1;
        std::memcpy(f.masks, c.masks, sizeof f.masks);
        const std::vector<uint32_t> values(c.stored, c.stored + 2);
        ASSERT_TRUE(read(bmpFile(f, packRows(values, 2, 1, static_cast<int32_t>(c.bits), false)), {{2, 1}}))
            << reason;
        EXPECT_FALSE(picture.indexed);
        EXPECT_EQ(fieldBits(), std::vector<int32_t>(c.widths, c.widths + 4));
        for (int32_t channel = 0; channel < pictureChannels; ++channel)
            EXPECT_EQ(fields(channel), (std::vector<uint32_t>{c.fields[0][channel], c.fields[1][channel]})) << channel;
    }
}

TEST_F(BmpRead, AColourTableOfTrueColourIsIgnoredAndRowsGoEitherWay) {
    Fields f;
    f.bits = 24;
    f.tableEntries = 4;
    f.clrUsed = 4;
    f.width = 3;
    f.height = -2;
    const std::vector<uint32_t> values = {0x010203, 0x040506, 0x070809, 0x0A0B0C, 0x0D0E0F, 0x101112};
    ASSERT_TRUE(read(bmpFile(f, packRows(values, 3, 2, 24, true)), {{3, 2}})) << reason;
    EXPECT_EQ(picture.tableSize, 0);
    EXPECT_EQ(colours(), values);
}

TEST(ComponentTo8Bits, NarrowsBackExactlyByAShift) {
    for (int32_t bits = 1; bits <= 8; ++bits)
        for (uint32_t v = 0; v < 1u << bits; ++v) {
            const uint32_t wide = componentTo8Bits(v, bits);
            ASSERT_EQ(wide >> (8 - bits), v) << bits << " bits, value " << v;
        }
    // The ends of the range reach 0 and 255.
    for (int32_t bits = 1; bits <= 8; ++bits) {
        EXPECT_EQ(componentTo8Bits(0, bits), 0);
        EXPECT_EQ(componentTo8Bits((1u << bits) - 1, bits), 255);
    }
    EXPECT_EQ(componentTo8Bits(0xABCD, 16), 0xAB);
    EXPECT_EQ(componentTo8Bits(0xFFFFFFFFu, 32), 0xFF);
}

TEST_F(BmpRead, Rle8WithEveryEscape) {
    const Bytes stream = {
        0x03, 0x07,                    // row 0: three of index 7
        0x00, 0x03, 0x01, 0x02, 0x03,  // three as they are
        0x00,                          // padding to a whole word
        0x00, 0x00,                    // end of line
        0x02, 0x05,                    // row 1: two of index 5
        0x00, 0x02, 0x02, 0x01,        // delta: two right, one up
        0x02, 0x09,                    // row 2, x 4-5: index 9
        0x00, 0x00,                    // end of line
        0x00, 0x01,                    // end of bitmap: row 3 stays 0
    };
    Fields f;
    f.width = 6;
    f.height = 4;
    f.compression = 1;
    f.tableEntries = 16;
    const Bytes file = bmpFile(f, stream);
    ASSERT_TRUE(read(file, {{6, 4}})) << reason;
    EXPECT_EQ(indices(), (std::vector<uint32_t>{
                             0, 0, 0, 0, 0, 0,  // row 3, the top
                             0, 0, 0, 0, 9, 9,  // row 2
                             5, 5, 0, 0, 0, 0,  // row 1
                             7, 7, 7, 1, 2, 3,  // row 0, the bottom
                         }));
    expectTable(16);

    // Every shorter stream ends before the end of bitmap.
    const size_t headers = file.size() - stream.size();
    for (size_t cut = headers; cut < file.size(); ++cut) {
        SCOPED_TRACE(cut - headers);
        const Bytes shorter(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
        ASSERT_FALSE(read(shorter, {{6, 4}}));
        EXPECT_EQ(reason.rfind("cut short: the compressed pixels end after ", 0), 0u) << reason;
    }
    read(Bytes(file.begin(), file.end() - 2), {{6, 4}});
    EXPECT_EQ(reason, "cut short: the compressed pixels end after 3 of 4 rows");
    read(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(headers) + 3), {{6, 4}});
    EXPECT_EQ(reason, "cut short: the compressed pixels end after 0 of 4 rows");
}

TEST_F(BmpRead, Rle4WithOddRunsAndPadding) {
    const Bytes stream = {
        0x04, 0x12,                    // row 0: 1 2 1 2, the high nibble first
        0x00, 0x03, 0x34, 0x50,        // three as they are: 3 4 5, two bytes
        0x00, 0x00,                    // end of line
        0x00, 0x05, 0x67, 0x89, 0xA0,  // row 1: five as they are, three bytes
        0x00,                          // padding to a whole word
        0x02, 0xBC,                    // B C
        0x00, 0x01,                    // end of bitmap
    };
    Fields f;
    f.width = 7;
    f.height = 2;
    f.bits = 4;
    f.compression = 2;
    ASSERT_TRUE(read(bmpFile(f, stream), {{7, 2}})) << reason;
    EXPECT_EQ(indices(), (std::vector<uint32_t>{6, 7, 8, 9, 10, 11, 12, 1, 2, 1, 2, 3, 4, 5}));
}

TEST_F(BmpRead, RleOddities) {
    // Each stream for a 4 x 2 picture of 8 bits, and the picture it gives.
    const struct {
        const char* name;
        Bytes stream;
        std::vector<uint32_t> picture;
    } table[] = {
        {"a run past the row's end is dropped there",
         {0x06, 0x03, 0x00, 0x00, 0x02, 0x04, 0x00, 0x01},
         {4, 4, 0, 0, 3, 3, 3, 3}},
        {"pixels as they are past the row's end are dropped",
         {0x00, 0x05, 1, 2, 3, 4, 5, 0x00, 0x00, 0x00, 0x00, 0x01},
         {0, 0, 0, 0, 1, 2, 3, 4}},
        {"the stream may end after the last row's end of line",
         {0x04, 0x01, 0x00, 0x00, 0x04, 0x02, 0x00, 0x00},
         {2, 2, 2, 2, 1, 1, 1, 1}},
        {"what follows the last row is not read",
         {0x04, 0x01, 0x00, 0x00, 0x04, 0x02, 0x00, 0x00, 0x00, 0x03},
         {2, 2, 2, 2, 1, 1, 1, 1}},
        {"a delta out of the picture ends it",
         {0x02, 0x06, 0x00, 0x02, 0x01, 0x07},
         {0, 0, 0, 0, 6, 6, 0, 0}},
        {"a delta far right stops at the row's end",
         {0x00, 0x02, 0xFF, 0x00, 0x02, 0x06, 0x00, 0x00, 0x01, 0x05, 0x00, 0x01},
         {5, 0, 0, 0, 0, 0, 0, 0}},
        {"an end of bitmap at once leaves index 0", {0x00, 0x01}, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        Fields f;
        f.width = 4;
        f.height = 2;
        f.compression = 1;
        ASSERT_TRUE(read(bmpFile(f, c.stream), {{4, 2}})) << reason;
        EXPECT_EQ(indices(), c.picture);
    }
}

TEST_F(BmpRead, ShortColourTables) {
    // Each case: the header, the depth, biClrUsed and the entries that lie
    // before the pixels; pixel `at` and the last one (of 5 x 3) have index
    // `index`, the rest 0. The table the reader must find, and the reason
    // if that index is beyond it (naming the first such pixel).
    const struct {
        uint32_t headerSize, bits, clrUsed;
        int32_t entries, at;
        uint32_t index;
        int32_t tableSize;
        const char* reason;
    } table[] = {
        {40, 8, 3, 3, 7, 2, 3, nullptr},
        {40, 8, 3, 3, 7, 3, 3, "pixel (2, 1) uses colour index 3, but the colour table has 3 entries"},
        // More entries said than lie before the pixels: those that do.
        {40, 8, 256, 16, 7, 15, 16, nullptr},
        {40, 8, 0, 16, 3, 16, 16, "pixel (3, 0) uses colour index 16, but the colour table has 16 entries"},
        // No biClrUsed in a core header: the entries before the pixels.
        {12, 4, 0, 2, 14, 1, 2, nullptr},
        {12, 4, 0, 2, 14, 5, 2, "pixel (4, 2) uses colour index 5, but the colour table has 2 entries"},
        {40, 1, 1, 1, 5, 0, 1, nullptr},
        {40, 1, 1, 1, 5, 1, 1, "pixel (0, 1) uses colour index 1, but the colour table has 1 entry"},
        // A biClrUsed beyond 2^bits is 2^bits.
        {40, 1, 1000, 2, 5, 1, 2, nullptr},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(std::to_string(c.headerSize) + "-byte header, " + std::to_string(c.bits) + " bits, " +
                     std::to_string(c.entries) + " entries, index " + std::to_string(c.index));
        Fields f;
        f.headerSize = c.headerSize;
        f.bits = c.bits;
        f.clrUsed = c.clrUsed;
        f.tableEntries = c.entries;
        std::vector<uint32_t> values(15, 0);
        values[static_cast<size_t>(c.at)] = values[14] = c.index;
        const bool accepted = read(bmpFile(f, packRows(values, 5, 3, static_cast<int32_t>(c.bits), false)), {{5, 3}});
        if (c.reason == nullptr) {
            ASSERT_TRUE(accepted) << reason;
            expectTable(c.tableSize);
            EXPECT_EQ(indices(), values);
        } else {
            EXPECT_FALSE(accepted);
            EXPECT_EQ(reason, c.reason);
        }
    }
}

TEST_F(BmpRead, ShapesTheCallerDoesNotAccept) {
    const struct {
        int32_t width, height;
        std::vector<PictureShape> shapes;
        const char* reason;
    } table[] = {
        {100, 100, {{320, 224}}, "is 100 x 100 pixels, not 320 x 224"},
        {40, 224, {{40, 960}, {40, 912}}, "is 40 x 224 pixels, not 40 x 960 or 40 x 912"},
        {320, -960, {{1, 1}, {2, 2}, {3, 3}}, "is 320 x 960 pixels, not 1 x 1, 2 x 2 or 3 x 3"},
        {0, 3, {{5, 3}}, "is 0 x 3 pixels, not 5 x 3"},
        {-5, 3, {{5, 3}}, "is -5 x 3 pixels, not 5 x 3"},
        {5, 0, {{5, 3}}, "is 5 x 0 pixels, not 5 x 3"},
        {5, INT32_MIN, {{5, 3}}, "is 5 x 2,147,483,648 pixels, not 5 x 3"},
        {INT32_MAX, INT32_MAX, {{5, 3}}, "is 2,147,483,647 x 2,147,483,647 pixels, not 5 x 3"},
        // A shape the caller should not have accepted: larger than the buffers.
        {1000, 1000, {{1000, 1000}}, "is 1,000 x 1,000 pixels, more than the 307,200 a picture may have"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.reason);
        Fields f;
        f.width = c.width;
        f.height = c.height;
        EXPECT_FALSE(read(bmpFile(f, Bytes(64, 0)), c.shapes));
        EXPECT_EQ(reason, c.reason);
    }
}

TEST_F(BmpRead, DamagedAndUnsupportedFiles) {
    const Bytes good = bmpFile(Fields{}, packRows(indexPattern(5, 3, 8), 5, 3, 8, false));
    auto with = [&](size_t at, std::vector<uint8_t> bytes) {
        Bytes b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    auto cut = [](const Bytes& b, size_t size) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(size)); };
    auto withFields = [](auto change) {
        Fields f;
        change(f);
        return bmpFile(f, Bytes(64, 0));
    };
    auto withMasks = [](uint32_t bits, std::vector<uint32_t> masks) {
        Fields f;
        f.bits = bits;
        f.compression = 3;
        std::copy(masks.begin(), masks.end(), f.masks);
        return bmpFile(f, Bytes(64, 0));
    };
    const struct {
        const char* name;
        Bytes file;
        const char* reason;
    } table[] = {
        {"empty", {}, "not a BMP or PNG file"},
        {"one byte", {'B'}, "not a BMP or PNG file"},
        {"another signature", with(0, {'B', 'A'}), "not a BMP or PNG file"},
        // The PNG reader's (tests/unit/png_test.cpp): a signature and no chunk.
        {"a PNG", {0x89, 'P', 'N', 'G', 13, 10, 26, 10}, "has no IHDR chunk"},
        {"no header size", cut(good, 16), "cut short: the headers need 18 bytes, the file has 16"},
        {"header cut", cut(good, 30), "cut short: the headers need 54 bytes, the file has 30"},
        {"V5 header cut", cut(withFields([](Fields& f) { f.headerSize = 124; }), 100),
         "cut short: the headers need 138 bytes, the file has 100"},
        {"masks cut", cut(withFields([](Fields& f) { f.bits = 16, f.compression = 3; }), 60),
         "cut short: the headers need 66 bytes, the file has 60"},
        {"header size 64", with(14, {64, 0, 0, 0}), "unsupported header size 64"},
        {"header size 4 GB", with(14, {0xFF, 0xFF, 0xFF, 0xFF}), "unsupported header size 4,294,967,295"},
        {"2 bits", withFields([](Fields& f) { f.bits = 2; }), "unsupported depth of 2 bits a pixel"},
        {"0 bits", withFields([](Fields& f) { f.bits = 0; }), "unsupported depth of 0 bits a pixel"},
        {"JPEG", withFields([](Fields& f) { f.compression = 4; }), "unsupported compression 4"},
        {"PNG", withFields([](Fields& f) { f.compression = 5; }), "unsupported compression 5"},
        {"RLE8 of 4 bits", withFields([](Fields& f) { f.compression = 1, f.bits = 4; }),
         "RLE8 compression cannot have 4 bits a pixel"},
        {"RLE4 of 8 bits", withFields([](Fields& f) { f.compression = 2; }),
         "RLE4 compression cannot have 8 bits a pixel"},
        {"bit fields of 24 bits", withFields([](Fields& f) { f.compression = 3, f.bits = 24; }),
         "bit field compression cannot have 24 bits a pixel"},
        {"top-down RLE", withFields([](Fields& f) { f.compression = 1, f.height = -3; }),
         "has top-down rows with RLE compression, which the format does not allow"},
        {"a mask of no bits", withMasks(16, {0x7C00, 0, 0x001F}), "the green mask 0x00000000 is not one run of bits"},
        {"a mask of two runs", withMasks(32, {0xFF00FF00, 0x00FF0000, 0x000000FF}),
         "the red mask 0xFF00FF00 is not one run of bits"},
        {"a mask beyond the pixel", withMasks(16, {0x7C00, 0x03E0, 0x1F0000}),
         "the blue mask 0x001F0000 does not fit in 16 bits"},
        {"pixels inside the headers", with(10, {20, 0, 0, 0}),
         "the pixels are said to begin at offset 20, inside the headers"},
        {"pixels four bytes late", with(10, {0x3A, 0x04, 0, 0}),
         "cut short: the pixels need 1,103 bytes, the file has 1,102"},
        {"pixels far away", with(10, {0xF0, 0xFF, 0xFF, 0xFF}),
         "cut short: the pixels need 4,294,967,301 bytes, the file has 1,102"},
        {"RLE pixels far away", withFields([](Fields& f) { f.compression = 1, f.pixelOffset = 0xFFFFFFFF; }),
         "cut short: the compressed pixels end after 0 of 3 rows"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(read(c.file, {{5, 3}}));
        EXPECT_EQ(reason, c.reason);
    }
}

TEST_F(BmpRead, CutShortAnywhere) {
    // 5 pixels of 8 bits: rows of 8 bytes, the last row's 3 bytes of
    // padding not needed.
    const std::vector<uint32_t> values = indexPattern(5, 3, 8);
    const Bytes file = bmpFile(Fields{}, packRows(values, 5, 3, 8, false));
    ASSERT_EQ(file.size(), 1078u + 24u);
    for (size_t size = 0; size < file.size(); ++size) {
        SCOPED_TRACE(size);
        const bool accepted = read(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size)), {{5, 3}});
        EXPECT_EQ(accepted, size >= file.size() - 3) << reason;
        if (accepted) {
            EXPECT_EQ(indices(), values);
        } else if (size >= 54) {
            EXPECT_EQ(reason, "cut short: the pixels need 1,099 bytes, the file has " + withThousands(int64_t(size)));
        }
    }
}

TEST(WithThousands, GroupsOfThreeDigits) {
    const struct {
        int64_t value;
        const char* text;
    } table[] = {{0, "0"},           {999, "999"},         {1000, "1,000"},   {72758, "72,758"},
                 {-1204, "-1,204"},  {-999, "-999"},       {1000000, "1,000,000"},
                 {INT64_MIN, "-9,223,372,036,854,775,808"}, {INT64_MAX, "9,223,372,036,854,775,807"}};
    for (const auto& c : table) EXPECT_EQ(withThousands(c.value), c.text);
}

// Third-party writers: a picture of 200 colours made here as a PPM file,
// written as BMP files by ImageMagick and Pillow, must read back to the
// same colour at every pixel. Each case also checks the header size, depth
// and compression the writer chose, so that the case tests what it names.
class ThirdPartyBmp : public BmpRead {
protected:
    static constexpr int32_t W = 320;
    static constexpr int32_t H = 224;

    // Runs for RLE, single pixels for its absolute runs. Each component is
    // the 8-bit level of a 5-bit c, c x 255 / 31 rounded up: mostly not
    // what vard writes, and still c whether a writer narrows it to 16 bits
    // by a shift, by rounding or by truncating c x 31 / 255.
    static uint32_t level(uint32_t c) { return (c * 255 + 30) / 31; }
    static uint32_t truth(int32_t x, int32_t y) {
        const int32_t i = y % 4 == 0 ? (x * 3 + y) % 200 : (x / 9 * 7 + y * 3) % 200;
        const uint32_t a = static_cast<uint32_t>(i % 32), q = static_cast<uint32_t>(i / 32);
        return level(a) << 16 | level((5 * q + a) % 32) << 8 | level((3 * a + q) % 32);
    }

    void SetUp() override {
        BmpRead::SetUp();
        folder = freshFolder("third-party-bmp");
        std::ofstream out(folder / "in.ppm", std::ios::binary);
        out << "P6\n" << W << " " << H << "\n255\n";
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                const uint32_t c = truth(x, y);
                const char rgb[3] = {static_cast<char>(c >> 16), static_cast<char>(c >> 8), static_cast<char>(c)};
                out.write(rgb, 3);
            }
    }

    struct Expected {
        uint32_t headerSize, bits, compression;
        bool fiveBits;  // a 16-bit file: compare at 5 bits a component
        int32_t alphaBits;  // the alpha field's width; the picture is opaque
    };

    void check(const char* file, Expected e) {
        SCOPED_TRACE(file);
        const Bytes bytes = readBytes(folder / file);
        ASSERT_GT(bytes.size(), 54u) << "the writer wrote no file";
        EXPECT_EQ(littleEndian(bytes, 14, 4), e.headerSize);
        EXPECT_EQ(littleEndian(bytes, e.headerSize == 12 ? 24 : 28, 2), e.bits);
        if (e.headerSize > 12) {
            EXPECT_EQ(littleEndian(bytes, 30, 4), e.compression);
        }
        ASSERT_TRUE(read(bytes, {{W, H}})) << reason;
        EXPECT_EQ(picture.indexed, e.bits <= 8);
        const uint32_t keep = e.fiveBits ? 0xF8F8F8 : 0xFFFFFF;
        int32_t wrong = 0;
        for (int32_t p = 0; p < W * H; ++p) {
            const uint32_t got = colour(p);
            if ((got & keep) != (truth(p % W, p / W) & keep) && wrong++ < 3)
                ADD_FAILURE() << "pixel (" << p % W << ", " << p / W << ") is " << std::hex << got << ", not "
                              << truth(p % W, p / W);
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(picture.fieldBits[alphaChannel], e.alphaBits);
        if (e.alphaBits > 0) {
            const std::vector<uint32_t> alpha = fields(alphaChannel);
            EXPECT_EQ(std::count(alpha.begin(), alpha.end(), (1u << e.alphaBits) - 1), W * H) << "not all opaque";
        }
    }

    std::filesystem::path folder;
};

TEST_F(ThirdPartyBmp, ImageMagick) {
    const std::string convert = "/usr/bin/convert";
    if (!std::filesystem::exists(convert)) GTEST_SKIP() << "ImageMagick is not installed (" << convert << ")";
    const struct {
        std::vector<std::string> options;
        const char* file;
        Expected expected;
    } table[] = {
        {{}, "v5-24.bmp", {124, 24, 0, false, 0}},
        {{"BMP3:"}, "info-24.bmp", {40, 24, 0, false, 0}},
        {{"-alpha", "on"}, "v5-32-bitfields.bmp", {124, 32, 3, false, 8}},
        {{"-type", "Palette", "-compress", "RLE", "BMP3:"}, "rle8.bmp", {40, 8, 1, false, 0}},
        {{"-type", "Palette", "-compress", "None"}, "v5-8.bmp", {124, 8, 0, false, 0}},
        {{"-type", "Palette", "BMP2:"}, "core-8.bmp", {12, 8, 0, false, 0}},
        {{"-define", "bmp:subtype=RGB565"}, "v5-565.bmp", {124, 16, 3, true, 0}},
    };
    for (const auto& c : table) {
        std::vector<std::string> arguments = {"in.ppm"};
        std::string target = c.file;
        for (const std::string& option : c.options) {
            if (option.back() == ':') target = option + target;  // a format prefix on the output name
            else arguments.push_back(option);
        }
        arguments.push_back(target);
        const ProcessResult result = runProcess(convert, arguments, folder.string());
        ASSERT_EQ(result.status, 0) << result.err;
        check(c.file, c.expected);
    }
}

TEST_F(ThirdPartyBmp, Pillow) {
    const std::string python = "/usr/bin/python3";
    if (!std::filesystem::exists(python) || runProcess(python, {"-c", "import PIL"}, folder.string()).status != 0)
        GTEST_SKIP() << "Pillow is not installed for " << python;
    // The indexed file from a palette made of the picture's own colours, so
    // that no colour is approximated.
    const char* script =
        "from PIL import Image\n"
        "im = Image.open('in.ppm').convert('RGB')\n"
        "im.save('pil-24.bmp')\n"
        "im.convert('RGBA').save('pil-32.bmp')\n"
        "colours = sorted(set(im.getdata()))\n"
        "index = {c: i for i, c in enumerate(colours)}\n"
        "p = Image.new('P', im.size)\n"
        "p.putdata([index[c] for c in im.getdata()])\n"
        "p.putpalette([v for c in colours for v in c])\n"
        "p.save('pil-8.bmp')\n";
    const ProcessResult result = runProcess(python, {"-c", script}, folder.string());
    ASSERT_EQ(result.status, 0) << result.err;
    check("pil-24.bmp", {40, 24, 0, false, 0});
    check("pil-32.bmp", {40, 32, 0, false, 0});  // no masks: the fourth byte is no alpha
    check("pil-8.bmp", {40, 8, 0, false, 0});
}

}  // namespace
