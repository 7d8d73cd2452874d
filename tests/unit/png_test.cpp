// The PNG writer and reader. The reader, through readPicture, on files
// built here chunk by chunk by a writer of the test's own (every colour
// type at every bit depth, interlaced or not, every filter type, the image
// data in many IDAT chunks, tRNS), on a table of damaged and hostile
// files, and on files that ImageMagick and Pillow write where they are
// installed. The writer: its chunks and fields as the format has them, its
// files read back by the reader, and its names.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "driver/extract.h"
#include "output/picture_names.h"
#include "output/png.h"
#include "tests/support/folders.h"
#include "tests/support/run_process.h"
#include "vardpack/picture_read.h"
#include "vardpack/png_read.h"

namespace {

using Bytes = std::vector<uint8_t>;

void putBig32(Bytes& b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

uint32_t big32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

const Bytes signature = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};

// One chunk: length, type, data and the CRC of type and data.
Bytes chunk(const char* type, const Bytes& data) {
    Bytes b;
    putBig32(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
    putBig32(b, crc32Of(0, b.data() + 4, data.size() + 4));
    return b;
}

Bytes zlibOf(const Bytes& raw) {
    uLongf length = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(length);
    EXPECT_EQ(compress2(out.data(), &length, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
    out.resize(length);
    return out;
}

int channelsOf(int colourType) {
    return colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
}

// A picture for the test's writer: samples[(y * width + x) * channels + c].
struct TestShape {
    int width = 5, height = 3, depth = 8, colourType = 3;
    bool interlaced = false;
    std::vector<uint32_t> samples;
    int paletteEntries = 256;
    Bytes transparency;       // the data of a tRNS chunk, if not empty
    size_t idatPieces = 1;    // the zlib stream split over this many IDAT chunks
    int filter = -1;          // every row this filter type; -1: row r filter r mod 5, within each pass
};

// A sample that differs from its neighbours in every channel, below 2^depth.
uint32_t sampleOf(int x, int y, int c, int depth) {
    const uint32_t v = static_cast<uint32_t>(x * 37 + y * 101 + c * 59 + x * y * 13 + 7) * 2654435761u;
    return depth == 16 ? v >> 16 : (v >> 24) % (1u << depth);
}

TestShape pattern(int width, int height, int depth, int colourType, bool interlaced) {
    TestShape s;
    s.width = width, s.height = height, s.depth = depth, s.colourType = colourType, s.interlaced = interlaced;
    const int channels = channelsOf(colourType);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) s.samples.push_back(sampleOf(x, y, c, depth));
    if (colourType == 3) s.paletteEntries = 1 << depth;
    return s;
}

uint8_t tableByte(int i, int k) {
    return static_cast<uint8_t>(i * 37 + k * 85 + 11);
}

// The pass of Adam7 that pixel (x, y) goes in, 0 to 6, by the format's
// 8 x 8 pattern as it draws it, not by starts and steps.
int adam7Pass(int x, int y) {
    static const char* const rows[8] = {"16462646", "77777777", "56565656", "77777777",
                                        "36463646", "77777777", "56565656", "77777777"};
    return rows[y % 8][x % 8] - '1';
}

int paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The rows of one pass (pixels in raster order), packed and filtered.
void appendPass(const TestShape& s, const std::vector<std::vector<int>>& rows, Bytes& raw) {
    const int channels = channelsOf(s.colourType);
    const int bitsPerPixel = channels * s.depth;
    const int bpp = std::max(1, bitsPerPixel / 8);
    Bytes above;
    for (size_t r = 0; r < rows.size(); ++r) {
        Bytes line;
        uint32_t acc = 0;
        int bits = 0;
        for (int p : rows[r]) {
            for (int c = 0; c < channels; ++c) {
                const uint32_t v = s.samples[static_cast<size_t>(p * channels + c)];
                if (s.depth == 16) {
                    line.push_back(static_cast<uint8_t>(v >> 8));
                    line.push_back(static_cast<uint8_t>(v));
                } else {
                    acc = acc << s.depth | v;
                    bits += s.depth;
                    if (bits == 8) line.push_back(static_cast<uint8_t>(acc)), acc = 0, bits = 0;
                }
            }
        }
        if (bits > 0) line.push_back(static_cast<uint8_t>(acc << (8 - bits)));
        if (above.empty()) above.assign(line.size(), 0);
        const int type = s.filter >= 0 ? s.filter : static_cast<int>(r % 5);
        raw.push_back(static_cast<uint8_t>(type));
        for (size_t i = 0; i < line.size(); ++i) {
            const int a = i >= static_cast<size_t>(bpp) ? line[i - static_cast<size_t>(bpp)] : 0;
            const int b = above[i];
            const int c = i >= static_cast<size_t>(bpp) ? above[i - static_cast<size_t>(bpp)] : 0;
            const int predicted = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : type == 4 ? paeth(a, b, c) : 0;
            raw.push_back(static_cast<uint8_t>(line[i] - predicted));
        }
        above = line;
    }
}

// The image data before deflate: every pass's rows.
Bytes rawRows(const TestShape& s) {
    Bytes raw;
    for (int pass = 0; pass < (s.interlaced ? 7 : 1); ++pass) {
        std::vector<std::vector<int>> rows;
        for (int y = 0; y < s.height; ++y) {
            std::vector<int> row;
            for (int x = 0; x < s.width; ++x)
                if (!s.interlaced || adam7Pass(x, y) == pass) row.push_back(y * s.width + x);
            if (!row.empty()) rows.push_back(row);
        }
        appendPass(s, rows, raw);
    }
    return raw;
}

Bytes headerData(int width, int height, int depth, int colourType, int interlace) {
    Bytes b;
    putBig32(b, static_cast<uint32_t>(width));
    putBig32(b, static_cast<uint32_t>(height));
    b.push_back(static_cast<uint8_t>(depth));
    b.push_back(static_cast<uint8_t>(colourType));
    b.push_back(0);
    b.push_back(0);
    b.push_back(static_cast<uint8_t>(interlace));
    return b;
}

Bytes paletteData(int entries) {
    Bytes b;
    for (int i = 0; i < entries; ++i)
        for (int k = 0; k < 3; ++k) b.push_back(tableByte(i, k));
    return b;
}

// The chunks of a whole file, to be changed one at a time by the tests.
std::vector<Bytes> chunksOf(const TestShape& s) {
    std::vector<Bytes> chunks;
    chunks.push_back(chunk("IHDR", headerData(s.width, s.height, s.depth, s.colourType, s.interlaced)));
    chunks.push_back(chunk("tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'}));  // skipped
    if (s.colourType == 3 || s.colourType == 2) chunks.push_back(chunk("PLTE", paletteData(s.paletteEntries)));
    if (!s.transparency.empty()) chunks.push_back(chunk("tRNS", s.transparency));
    const Bytes stream = zlibOf(rawRows(s));
    const size_t piece = (stream.size() + s.idatPieces - 1) / s.idatPieces;
    for (size_t at = 0; at < stream.size(); at += piece)
        chunks.push_back(chunk("IDAT", Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                             stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + piece)))));
    chunks.push_back(chunk("IEND", {}));
    return chunks;
}

Bytes join(const std::vector<Bytes>& chunks) {
    Bytes file = signature;
    for (const Bytes& c : chunks) file.insert(file.end(), c.begin(), c.end());
    return file;
}

Bytes pngFile(const TestShape& s) {
    return join(chunksOf(s));
}

class PngRead : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(takeFilePicture(picture)); }
    void TearDown() override { giveBackFilePicture(picture); }

    bool read(const Bytes& file, std::vector<PictureShape> shapes) {
        reason.clear();
        return readPicture(file.data(), static_cast<int64_t>(file.size()), shapes.data(),
                           static_cast<int32_t>(shapes.size()), picture, reason);
    }
    uint32_t field(int p, int c) const { return picture.fields[static_cast<size_t>(p * pictureChannels + c)]; }

    // The picture read is the shape's: indices and table, or each field.
    void expectShape(const TestShape& s) {
        ASSERT_EQ(picture.width, s.width);
        ASSERT_EQ(picture.height, s.height);
        const int channels = channelsOf(s.colourType);
        const bool grey = s.colourType == 0 || s.colourType == 4;
        const bool alpha = s.colourType == 4 || s.colourType == 6;
        ASSERT_EQ(picture.indexed, s.colourType == 3);
        EXPECT_EQ(picture.bitsPerPixel, channels * s.depth);
        int wrong = 0;
        for (int p = 0; p < s.width * s.height; ++p) {
            const uint32_t* sample = s.samples.data() + p * channels;
            if (picture.indexed) {
                if (picture.indices[p] != sample[0] && wrong++ < 3)
                    ADD_FAILURE() << "pixel " << p << " has index " << int(picture.indices[p]) << ", not " << sample[0];
                continue;
            }
            for (int c = redChannel; c <= blueChannel; ++c) {
                const uint32_t expected = grey ? sample[0] : sample[c];
                if (field(p, c) != expected && wrong++ < 3)
                    ADD_FAILURE() << "pixel " << p << " channel " << c << " is " << field(p, c) << ", not " << expected;
            }
            if (alpha && field(p, alphaChannel) != sample[channels - 1] && wrong++ < 3)
                ADD_FAILURE() << "pixel " << p << " alpha is " << field(p, alphaChannel);
        }
        EXPECT_EQ(wrong, 0);
        if (picture.indexed) {
            ASSERT_EQ(picture.tableSize, s.paletteEntries);
            for (int i = 0; i < s.paletteEntries; ++i)
                for (int k = 0; k < 3; ++k) EXPECT_EQ(picture.table[i][k], tableByte(i, k));
            for (int c = 0; c < pictureChannels; ++c) EXPECT_EQ(picture.fieldBits[c], 0);
        } else {
            for (int c = redChannel; c <= blueChannel; ++c) EXPECT_EQ(picture.fieldBits[c], s.depth);
            EXPECT_EQ(picture.fieldBits[alphaChannel], alpha ? s.depth : 0);
        }
    }

    FilePicture picture{};
    std::string reason;
};

TEST_F(PngRead, EveryColourTypeDepthAndInterlace) {
    const struct {
        int colourType;
        std::vector<int> depths;
    } types[] = {{0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    // 13 x 11 leaves every pass of the interlace rows of odd lengths, the
    // packed rows of fewer than 8 bits ending inside a byte.
    for (const auto& t : types)
        for (int depth : t.depths)
            for (bool interlaced : {false, true}) {
                SCOPED_TRACE("colour type " + std::to_string(t.colourType) + ", depth " + std::to_string(depth) +
                             (interlaced ? ", interlaced" : ""));
                const TestShape s = pattern(13, 11, depth, t.colourType, interlaced);
                ASSERT_TRUE(read(pngFile(s), {{13, 11}})) << reason;
                expectShape(s);
            }
}

TEST_F(PngRead, EachFilterTypeOverEveryRowAndSmallInterlacedShapes) {
    // One filter for every row (the first row's "above" is zeros), at one
    // and at several bytes a pixel; then shapes whose interlace leaves
    // passes empty (1 x 1 has only the first pass, 2 x 1 the first two...).
    for (int filter = 0; filter <= 4; ++filter)
        for (int colourType : {3, 6}) {
            SCOPED_TRACE("filter " + std::to_string(filter) + ", colour type " + std::to_string(colourType));
            TestShape s = pattern(9, 7, colourType == 6 ? 16 : 8, colourType, filter % 2 == 1);
            s.filter = filter;
            ASSERT_TRUE(read(pngFile(s), {{9, 7}})) << reason;
            expectShape(s);
        }
    for (const PictureShape shape : {PictureShape{1, 1}, PictureShape{2, 1}, PictureShape{1, 5}, PictureShape{3, 2},
                                     PictureShape{5, 9}}) {
        SCOPED_TRACE(std::to_string(shape.width) + " x " + std::to_string(shape.height));
        const TestShape s = pattern(shape.width, shape.height, 2, 0, true);
        ASSERT_TRUE(read(pngFile(s), {shape})) << reason;
        expectShape(s);
    }
}

TEST_F(PngRead, ImageDataOverManyChunksAShortPaletteAndAncillaryChunks) {
    TestShape s = pattern(40, 30, 4, 3, false);
    s.idatPieces = 50;  // many of one byte or two
    s.paletteEntries = 16;
    ASSERT_TRUE(read(pngFile(s), {{40, 30}})) << reason;
    expectShape(s);
    // A palette shorter than the depth allows, every index below it; and
    // chunks no reader knows, ancillary, anywhere after IHDR.
    TestShape shorter = pattern(5, 3, 8, 3, false);
    for (uint32_t& v : shorter.samples) v %= 3;
    shorter.paletteEntries = 3;
    std::vector<Bytes> chunks = chunksOf(shorter);
    chunks.insert(chunks.begin() + 1, chunk("zzZZ", {1, 2, 3}));
    chunks.insert(chunks.end() - 1, chunk("eXIf", {0}));
    ASSERT_TRUE(read(join(chunks), {{5, 3}})) << reason;
    expectShape(shorter);
    // An index beyond a short palette is the reader's common refusal.
    shorter.samples[7] = 3;
    EXPECT_FALSE(read(pngFile(shorter), {{5, 3}}));
    EXPECT_EQ(reason, "pixel (2, 1) uses colour index 3, but the colour table has 3 entries");
}

TEST_F(PngRead, TransparencyByEntryAndByColour) {
    // Indexed: tRNS gives the first entries alpha; the rest stay opaque.
    TestShape indexed = pattern(5, 3, 2, 3, false);
    indexed.transparency = {0, 128};
    ASSERT_TRUE(read(pngFile(indexed), {{5, 3}})) << reason;
    EXPECT_EQ(picture.tableAlpha[0], 0);
    EXPECT_EQ(picture.tableAlpha[1], 128);
    EXPECT_EQ(picture.tableAlpha[2], 255);
    EXPECT_EQ(picture.tableAlpha[3], 255);
    // A tRNS longer than the palette: no entry past the palette has alpha.
    indexed.paletteEntries = 3;
    for (uint32_t& v : indexed.samples) v %= 3;
    indexed.transparency = {10, 20, 30, 40, 50};
    ASSERT_TRUE(read(pngFile(indexed), {{5, 3}})) << reason;
    EXPECT_EQ(picture.tableAlpha[2], 30);
    EXPECT_EQ(picture.tableAlpha[3], 255);
    EXPECT_EQ(picture.tableAlpha[4], 255);
    // Grey and RGB: the one colour of tRNS, compared at the file's depth,
    // is alpha 0 of a 1-bit field, every other pixel 1.
    const struct {
        int colourType, depth;
        Bytes transparency;
        int keyPixel;  // a pixel whose samples become the key
    } cases[] = {{0, 4, {}, 6}, {0, 16, {}, 2}, {2, 8, {}, 4}, {2, 16, {}, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE("colour type " + std::to_string(c.colourType) + ", depth " + std::to_string(c.depth));
        TestShape s = pattern(5, 3, c.depth, c.colourType, true);
        const int channels = channelsOf(c.colourType);
        for (int k = 0; k < channels; ++k) {
            s.transparency.push_back(static_cast<uint8_t>(s.samples[static_cast<size_t>(c.keyPixel * channels + k)] >> 8));
            s.transparency.push_back(static_cast<uint8_t>(s.samples[static_cast<size_t>(c.keyPixel * channels + k)]));
        }
        ASSERT_TRUE(read(pngFile(s), {{5, 3}})) << reason;
        EXPECT_EQ(picture.fieldBits[alphaChannel], 1);
        for (int p = 0; p < 15; ++p) {
            bool same = true;
            for (int k = 0; k < channels; ++k)
                same = same && s.samples[static_cast<size_t>(p * channels + k)] ==
                                   s.samples[static_cast<size_t>(c.keyPixel * channels + k)];
            EXPECT_EQ(field(p, alphaChannel), same ? 0u : 1u) << p;
        }
    }
}

TEST_F(PngRead, DamagedAndHostileFiles) {
    const TestShape good = pattern(5, 3, 8, 3, false);
    const std::vector<Bytes> chunks = chunksOf(good);  // IHDR tEXt PLTE IDAT IEND
    ASSERT_TRUE(read(join(chunks), {{5, 3}})) << reason;
    const size_t idatAt = 8 + chunks[0].size() + chunks[1].size() + chunks[2].size();
    const Bytes rows = rawRows(good);
    const Bytes stream = zlibOf(rows);
    auto replaced = [&](size_t i, const Bytes& with) {
        std::vector<Bytes> c = chunks;
        c[i] = with;
        return join(c);
    };
    auto without = [&](size_t i) {
        std::vector<Bytes> c = chunks;
        c.erase(c.begin() + static_cast<std::ptrdiff_t>(i));
        return join(c);
    };
    auto inserted = [&](size_t i, const Bytes& extra) {
        std::vector<Bytes> c = chunks;
        c.insert(c.begin() + static_cast<std::ptrdiff_t>(i), extra);
        return join(c);
    };
    auto header = [&](int width, int height, int depth, int type, int interlace) {
        return replaced(0, chunk("IHDR", headerData(width, height, depth, type, interlace)));
    };
    auto withHeaderByte = [&](size_t at, uint8_t value) {
        Bytes data = headerData(5, 3, 8, 3, 0);
        data[at] = value;
        return replaced(0, chunk("IHDR", data));
    };
    Bytes badCrc = join(chunks);
    badCrc[idatAt + 8 + 2] ^= 0x40;  // a byte of the stream, the CRC left as it was
    Bytes flipped = stream;
    flipped[2] ^= 0xFF;  // the first block's header
    Bytes badCheck = stream;
    badCheck.back() ^= 1;  // the Adler-32 of the rows
    Bytes longRows = rows;
    longRows.push_back(0);
    Bytes shortRows = rows;
    shortRows.pop_back();
    Bytes badFilter = rows;
    badFilter[6] = 5;  // row 1's filter type byte (rows of 1 + 5 bytes)
    // A stream that would unpack to 64 MiB of zeros: a few kilobytes, cut
    // off at the picture's 18 bytes, never inflated whole.
    const Bytes zeros = zlibOf(Bytes(64u << 20, 0));
    const Bytes cutStream(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
    // Streams that give every byte of the rows and then stop before their
    // end: without the Adler-32, within it, and one whose only block (the
    // rows stored) is not marked the last.
    const Bytes noCheck(stream.begin(), stream.end() - 4);
    const Bytes cutCheck(stream.begin(), stream.end() - 1);
    Bytes notLast = {0x78, 0x01};                     // zlib header: deflate, 32 KiB window
    notLast.push_back(0x00);                          // a stored block, not the last (BFINAL 0)
    notLast.push_back(static_cast<uint8_t>(rows.size()));  // LEN, little-endian
    notLast.push_back(0x00);
    notLast.push_back(static_cast<uint8_t>(~rows.size()));  // NLEN, its complement
    notLast.push_back(0xFF);
    notLast.insert(notLast.end(), rows.begin(), rows.end());
    Bytes notLetters = chunk("tE1t", {});
    const struct {
        const char* name;
        Bytes file;
        std::string reason;
    } table[] = {
        {"a signature only", signature, "has no IHDR chunk"},
        {"a signature cut", Bytes(signature.begin(), signature.begin() + 7), "not a BMP or PNG file"},
        {"a CRC that does not match", badCrc, "the CRC of the IDAT chunk at offset 835 does not match its bytes"},
        {"cut inside a chunk", Bytes(badCrc.begin(), badCrc.begin() + static_cast<std::ptrdiff_t>(idatAt + 10)),
         "cut short: the file ends inside the chunk at offset 835"},
        {"a length beyond the file", replaced(4, {0x7F, 0xFF, 0xFF, 0xFF, 'I', 'E', 'N', 'D', 0, 0, 0, 0}),
         "cut short: the file ends inside the chunk at offset 874"},
        {"no IEND", without(4), "ends without an IEND chunk"},
        {"no IHDR", without(0), "begins with a tEXt chunk, not IHDR"},
        {"no IDAT", without(3), "has no IDAT chunk"},
        {"no PLTE for indexed", without(2), "has no PLTE chunk before its image data"},
        {"PLTE after IDAT", inserted(4, chunk("PLTE", paletteData(4))), "has a PLTE chunk after IDAT at offset 874"},
        {"a second PLTE", inserted(3, chunk("PLTE", paletteData(4))), "has a second PLTE chunk at offset 835"},
        {"a second IHDR", inserted(1, chunks[0]), "has a second IHDR chunk at offset 33"},
        {"IDAT split by tEXt", [&] {
             std::vector<Bytes> c = chunks;
             c[3] = chunk("IDAT", Bytes(stream.begin(), stream.begin() + 4));
             c.insert(c.begin() + 4, chunk("tEXt", {'a', 0}));
             c.insert(c.begin() + 5, chunk("IDAT", Bytes(stream.begin() + 4, stream.end())));
             return join(c);
         }(),
         "has IDAT chunks that do not follow one another at offset 865"},
        {"an unknown critical chunk", inserted(3, chunk("VARD", {1})),
         "has the unknown critical chunk VARD at offset 835"},
        {"a type that is not letters", inserted(1, notLetters), "has a chunk that is not one at offset 33"},
        {"IHDR of 12 bytes", replaced(0, chunk("IHDR", Bytes(12, 0))), "the IHDR chunk has 12 bytes, not 13"},
        {"no width", header(0, 3, 8, 3, 0), "IHDR gives a size of 0 x 3 pixels, which PNG does not allow"},
        {"a width of 2^31", header(int(0x80000000u), 3, 8, 3, 0),
         "IHDR gives a size of 2,147,483,648 x 3 pixels, which PNG does not allow"},
        {"the wrong size", header(6, 3, 8, 3, 0), "is 6 x 3 pixels, not 5 x 3"},
        {"colour type 5", header(5, 3, 8, 5, 0), "unknown colour type 5"},
        {"indexed of 16 bits", header(5, 3, 16, 3, 0), "colour type 3 cannot have a bit depth of 16"},
        {"RGB of 4 bits", header(5, 3, 4, 2, 0), "colour type 2 cannot have a bit depth of 4"},
        {"grey of 3 bits", header(5, 3, 3, 0, 0), "colour type 0 cannot have a bit depth of 3"},
        {"compression 1", withHeaderByte(10, 1), "unknown compression method 1"},
        {"filter method 1", withHeaderByte(11, 1), "unknown filter method 1"},
        {"interlace 2", withHeaderByte(12, 2), "unknown interlace method 2"},
        {"PLTE in grey", header(5, 3, 8, 0, 0), "has a PLTE chunk, which a grey picture may not have"},
        {"PLTE of 4 bytes", replaced(2, chunk("PLTE", {1, 2, 3, 4})), "the PLTE chunk has 4 bytes, not 1 to 256 entries of 3"},
        {"PLTE of 257 entries", replaced(2, chunk("PLTE", paletteData(257))),
         "the PLTE chunk has 771 bytes, not 1 to 256 entries of 3"},
        {"a damaged stream", replaced(3, chunk("IDAT", flipped)),
         "the image data are damaged (not a zlib stream that can be unpacked)"},
        {"a wrong check value", replaced(3, chunk("IDAT", badCheck)),
         "the image data are damaged (not a zlib stream that can be unpacked)"},
        {"not zlib at all", replaced(3, chunk("IDAT", rows)),
         "the image data are damaged (not a zlib stream that can be unpacked)"},
        {"a stream cut short", replaced(3, chunk("IDAT", cutStream)),
         "the image data end early: they unpack to 10 of the 18 bytes of the picture's rows"},
        {"a stream without its check value", replaced(3, chunk("IDAT", noCheck)),
         "the image data do not end: their zlib stream stops after the 18 bytes of the picture's rows"},
        {"a stream cut inside its check value", replaced(3, chunk("IDAT", cutCheck)),
         "the image data do not end: their zlib stream stops after the 18 bytes of the picture's rows"},
        {"a stream whose only block is not the last", replaced(3, chunk("IDAT", notLast)),
         "the image data do not end: their zlib stream stops after the 18 bytes of the picture's rows"},
        {"rows one byte short", replaced(3, chunk("IDAT", zlibOf(shortRows))),
         "the image data end early: they unpack to 17 of the 18 bytes of the picture's rows"},
        {"rows one byte long", replaced(3, chunk("IDAT", zlibOf(longRows))),
         "the image data unpack to more than the 18 bytes of the picture's rows"},
        {"64 MiB of zeros", replaced(3, chunk("IDAT", zeros)),
         "the image data unpack to more than the 18 bytes of the picture's rows"},
        {"filter type 5", replaced(3, chunk("IDAT", zlibOf(badFilter))),
         "row 1 has filter type 5, which PNG does not have"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(read(c.file, {{5, 3}}));
        EXPECT_EQ(reason, c.reason);
    }
}

TEST_F(PngRead, CutShortAnywhereAndEveryByteFlipped) {
    // Every prefix of a good interlaced file, and the file with each byte
    // changed in turn, is refused with a reason (a flipped byte anywhere
    // after the signature breaks a CRC or, in the CRC itself, its match),
    // never read outside the file.
    TestShape s = pattern(6, 5, 16, 6, true);
    s.idatPieces = 3;
    const Bytes file = pngFile(s);
    for (size_t size = 0; size < file.size(); ++size) {
        const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_FALSE(read(cut, {{6, 5}})) << size;
        EXPECT_FALSE(reason.empty()) << size;
    }
    for (size_t at = 0; at < file.size(); ++at) {
        Bytes changed = file;
        changed[at] ^= 0x10;
        EXPECT_FALSE(read(changed, {{6, 5}})) << at;
    }
}

// Files of other writers: ImageMagick from PPM and PGM files written here,
// whose samples every depth asked for holds exactly (grey levels of
// 2^depth - 1 steps), and Pillow from pixels put in by its script.
class ThirdPartyPng : public PngRead {
protected:
    static constexpr int W = 13, H = 11;
    static uint32_t grey(int x, int y, int depth) { return static_cast<uint32_t>(x * 3 + y * 7 + x * y) % (1u << depth); }
    static uint32_t rgb(int x, int y, int c) { return sampleOf(x, y, c, 16); }

    void SetUp() override {
        PngRead::SetUp();
        folder = freshFolder("third-party-png");
        std::ofstream ppm(folder / "in.ppm", std::ios::binary);
        ppm << "P6\n" << W << " " << H << "\n65535\n";
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 3; ++c) ppm.put(static_cast<char>(rgb(x, y, c) >> 8)).put(static_cast<char>(rgb(x, y, c)));
        std::ofstream ppm8(folder / "in8.ppm", std::ios::binary);
        ppm8 << "P6\n" << W << " " << H << "\n255\n";
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 3; ++c) ppm8.put(static_cast<char>(rgb(x, y, c) >> 8));
        for (int depth : {1, 2, 4, 8, 16}) {
            std::ofstream pgm(folder / ("in" + std::to_string(depth) + ".pgm"), std::ios::binary);
            pgm << "P5\n" << W << " " << H << "\n65535\n";
            const uint32_t step = 65535u / ((1u << depth) - 1);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const uint32_t v = grey(x, y, depth) * step;
                    pgm.put(static_cast<char>(v >> 8)).put(static_cast<char>(v));
                }
        }
    }

    // The file read as the given colour type and depth, every sample as
    // `expected` gives it (grey in channel 0; alpha, if any, opaque).
    template <typename Expected>
    void check(const std::string& file, int colourType, int depth, bool interlaced, Expected expected) {
        SCOPED_TRACE(file);
        const Bytes bytes = readBytes(folder / file);
        ASSERT_GT(bytes.size(), 29u) << "the writer wrote no file";
        EXPECT_EQ(bytes[24], depth);
        EXPECT_EQ(bytes[25], colourType);
        EXPECT_EQ(bytes[28], interlaced ? 1 : 0);
        ASSERT_TRUE(read(bytes, {{W, H}})) << reason;
        int wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const int p = y * W + x;
                for (int c = redChannel; c <= blueChannel; ++c) {
                    const uint32_t got = picture.indexed ? picture.indices[p] : field(p, c);
                    if (got != expected(x, y, c) && wrong++ < 3)
                        ADD_FAILURE() << "(" << x << ", " << y << ") channel " << c << ": " << got << ", not "
                                      << expected(x, y, c);
                    if (picture.indexed) break;
                }
                const int32_t alphaBits = picture.fieldBits[alphaChannel];
                if (alphaBits > 0 && field(p, alphaChannel) != (1u << alphaBits) - 1 && wrong++ < 3)
                    ADD_FAILURE() << "(" << x << ", " << y << ") is not opaque";
            }
        EXPECT_EQ(wrong, 0);
    }

    std::filesystem::path folder;
};

TEST_F(ThirdPartyPng, ImageMagick) {
    const std::string convert = "/usr/bin/convert";
    if (!std::filesystem::exists(convert)) GTEST_SKIP() << "ImageMagick is not installed (" << convert << ")";
    auto run = [&](std::vector<std::string> arguments) {
        const ProcessResult r = runProcess(convert, arguments, folder.string());
        EXPECT_EQ(r.status, 0) << r.err;
    };
    for (int depth : {1, 2, 4, 8, 16})
        for (bool interlaced : {false, true}) {
            const std::string name = "grey" + std::to_string(depth) + (interlaced ? "-adam7" : "") + ".png";
            run({"in" + std::to_string(depth) + ".pgm", "-depth", std::to_string(depth), "-define",
                 "png:bit-depth=" + std::to_string(depth), "-define", "png:color-type=0", "-interlace",
                 interlaced ? "PNG" : "None", name});
            check(name, 0, depth, interlaced, [&](int x, int y, int) { return grey(x, y, depth); });
        }
    run({"in.ppm", "-depth", "16", "-interlace", "PNG", "PNG48:rgb16-adam7.png"});
    check("rgb16-adam7.png", 2, 16, true, [](int x, int y, int c) { return rgb(x, y, c); });
    run({"in.ppm", "-depth", "16", "-alpha", "opaque", "PNG64:rgba16.png"});
    check("rgba16.png", 6, 16, false, [](int x, int y, int c) { return rgb(x, y, c); });
    run({"in8.ppm", "-interlace", "PNG", "PNG24:rgb8-adam7.png"});
    check("rgb8-adam7.png", 2, 8, true, [](int x, int y, int c) { return rgb(x, y, c) >> 8; });
}

TEST_F(ThirdPartyPng, Pillow) {
    const std::string python = "/usr/bin/python3";
    if (!std::filesystem::exists(python) || runProcess(python, {"-c", "import PIL"}, folder.string()).status != 0)
        GTEST_SKIP() << "Pillow is not installed for " << python;
    // Indices of 1, 2 and 4 bits; grey and alpha; the script's pixels are
    // the test's own formula.
    const std::string script =
        "from PIL import Image\n"
        "W, H = " + std::to_string(W) + ", " + std::to_string(H) + "\n"
        "def grey(x, y, depth): return (x * 3 + y * 7 + x * y) % (1 << depth)\n"
        "for bits in (1, 2, 4):\n"
        "    p = Image.new('P', (W, H))\n"
        "    p.putpalette([(i * 37 + k * 85 + 11) & 255 for i in range(1 << bits) for k in range(3)])\n"
        "    p.putdata([grey(x, y, bits) for y in range(H) for x in range(W)])\n"
        "    p.save(f'p{bits}.png', bits=bits)\n"
        "la = Image.new('LA', (W, H))\n"
        "la.putdata([(grey(x, y, 8), 255) for y in range(H) for x in range(W)])\n"
        "la.save('la8.png')\n";
    const ProcessResult result = runProcess(python, {"-c", script}, folder.string());
    ASSERT_EQ(result.status, 0) << result.err;
    for (int bits : {1, 2, 4}) {
        check("p" + std::to_string(bits) + ".png", 3, bits, false, [&](int x, int y, int) { return grey(x, y, bits); });
        EXPECT_EQ(picture.tableSize, 1 << bits);
        for (int i = 0; i < picture.tableSize; ++i)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(picture.table[i][k], tableByte(i, k));
    }
    check("la8.png", 4, 8, false, [](int x, int y, int) { return grey(x, y, 8); });
}

// The writer's files, read back by the reader and checked field by field.
Picture pictureOf(int32_t width, int32_t height, int32_t colourCount, std::vector<uint8_t>& palette,
                  std::vector<uint8_t>& rows) {
    palette.clear();
    for (int32_t i = 0; i < colourCount; ++i) {
        const uint32_t word = static_cast<uint32_t>(i * 1237 + 4099) | (i % 3 == 0 ? 0x8000u : 0);
        palette.push_back(static_cast<uint8_t>(word));
        palette.push_back(static_cast<uint8_t>(word >> 8));
    }
    const int32_t rowBytes = colourCount == 256 ? width : width / 2;
    rows.clear();
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < rowBytes; ++x)
            rows.push_back(static_cast<uint8_t>((x * 7 + y * 3 + (x / 5) * (y / 4)) & 0xFF));
    return {palette.data(), rows.data(), width, height, colourCount};
}

TEST(PngWrite, ChunksAndFieldsAsTheFormatHasThem) {
    std::vector<uint8_t> palette, rows;
    std::vector<uint8_t> file(pngFileCapacity());
    Workspace ws{};
    ASSERT_TRUE(takeWorkspace(ws));
    for (const int32_t colourCount : {256, 16}) {
        SCOPED_TRACE(colourCount);
        const int32_t width = colourCount == 256 ? 320 : 40;
        const int32_t height = colourCount == 256 ? 224 : 960;
        const Picture picture = pictureOf(width, height, colourCount, palette, rows);
        for (const PngFilters filters : {pngFilterNone, pngFilterEachRow, pngFilterChosen}) {
            const size_t length = encodePng(ws.encoding, picture, pngDeflateLevel, filters, file.data(), file.size());
            ASSERT_GT(length, 0u);
            const Bytes png(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
            ASSERT_TRUE(std::equal(signature.begin(), signature.end(), png.begin()));
            // IHDR, PLTE, one IDAT, IEND, each with its CRC; nothing else.
            std::vector<std::string> types;
            size_t at = 8;
            while (at + 12 <= png.size()) {
                const uint32_t dataBytes = big32(png, at);
                ASSERT_LE(at + 12 + dataBytes, png.size());
                types.emplace_back(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                   png.begin() + static_cast<std::ptrdiff_t>(at + 8));
                EXPECT_EQ(big32(png, at + 8 + dataBytes), crc32Of(0, png.data() + at + 4, dataBytes + 4u)) << types.back();
                at += 12 + dataBytes;
            }
            EXPECT_EQ(at, png.size());
            EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
            EXPECT_EQ(big32(png, 16), static_cast<uint32_t>(width));
            EXPECT_EQ(big32(png, 20), static_cast<uint32_t>(height));
            EXPECT_EQ(png[24], colourCount == 256 ? 8 : 4);  // bit depth
            EXPECT_EQ(png[25], 3);                           // indexed
            EXPECT_EQ(Bytes(png.begin() + 26, png.begin() + 29), Bytes(3, 0));  // deflate, filters 0, no interlace
            EXPECT_EQ(big32(png, 33), static_cast<uint32_t>(3 * colourCount));  // PLTE: every colour
            // Each entry the word's 5-bit components moved to bits 3-7, bit 15 dropped.
            for (size_t i = 0; i < static_cast<size_t>(colourCount); ++i) {
                const uint32_t word = static_cast<uint32_t>(palette[2 * i] | palette[2 * i + 1] << 8);
                EXPECT_EQ(png[41 + 3 * i], (word & 31) << 3) << i;
                EXPECT_EQ(png[42 + 3 * i], (word >> 5 & 31) << 3) << i;
                EXPECT_EQ(png[43 + 3 * i], (word >> 10 & 31) << 3) << i;
            }

            FilePicture read{};
            ASSERT_TRUE(takeFilePicture(read));
            std::string reason;
            const PictureShape shape = {width, height};
            ASSERT_TRUE(readPicture(png.data(), static_cast<int64_t>(png.size()), &shape, 1, read, reason)) << reason;
            ASSERT_TRUE(read.indexed);
            EXPECT_EQ(read.tableSize, colourCount);
            int32_t wrong = 0;
            for (int32_t p = 0; p < width * height; ++p) {
                const uint8_t byte = picture.rows[colourCount == 256 ? p : p / 2];
                const uint8_t index = colourCount == 256 ? byte : p % 2 == 0 ? byte & 15 : byte >> 4;
                wrong += read.indices[p] != index;
            }
            EXPECT_EQ(wrong, 0);
            giveBackFilePicture(read);
        }
    }
    giveBackWorkspace(ws);
}

TEST(PngWrite, TheSmallerOfUnfilteredAndFilteredRowsIsKept) {
    // Rows of noise, each the one above it plus 1: unfiltered, no row
    // repeats another for deflate to find; with Up each row after the
    // first is all ones, which Huffman codes give a bit a byte.
    std::vector<uint8_t> palette(512, 0), noisy, drawn;
    uint32_t noise = 12345;
    std::vector<uint8_t> first;
    for (int32_t x = 0; x < 320; ++x) first.push_back(static_cast<uint8_t>((noise = noise * 1103515245u + 12345u) >> 24));
    for (int32_t y = 0; y < 224; ++y)
        for (int32_t x = 0; x < 320; ++x) noisy.push_back(static_cast<uint8_t>(first[static_cast<size_t>(x)] + y));
    // A pattern of 8 x 8 cells in four indices: what deflate finds as
    // matches, unfiltered, and codes far better than any filter's bytes
    // with Huffman codes alone.
    for (int32_t y = 0; y < 224; ++y)
        for (int32_t x = 0; x < 320; ++x) drawn.push_back(static_cast<uint8_t>(((x / 8 + y / 8) % 4) * 60));
    std::vector<uint8_t> file(pngFileCapacity());
    Workspace ws{};
    ASSERT_TRUE(takeWorkspace(ws));
    auto size = [&](const std::vector<uint8_t>& rows, PngFilters filters) {
        const Picture picture = {palette.data(), rows.data(), 320, 224, 256};
        return encodePng(ws.encoding, picture, pngDeflateLevel, filters, file.data(), file.size());
    };
    EXPECT_LT(size(noisy, pngFilterEachRow) * 4, size(noisy, pngFilterNone));
    EXPECT_EQ(size(noisy, pngFilterChosen), size(noisy, pngFilterEachRow));
    EXPECT_LT(size(drawn, pngFilterNone) * 4, size(drawn, pngFilterEachRow));
    EXPECT_EQ(size(drawn, pngFilterChosen), size(drawn, pngFilterNone));
    giveBackWorkspace(ws);
}

TEST(PngWrite, NoiseThatNoDeflateShrinksFitsAndTheDeflaterKeepsNothingBetweenPictures) {
    // Bytes of pure noise: neither libdeflate nor the literals shrink them,
    // so each stream is at its largest; each way the file fits its room
    // and reads back whole.
    std::vector<uint8_t> palette, drawnRows, noise(320 * 224);
    uint32_t state = 77;
    for (uint8_t& byte : noise) byte = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    std::vector<uint8_t> noisePalette(512, 0x11);
    const Picture noisy = {noisePalette.data(), noise.data(), 320, 224, 256};
    const Picture drawn = pictureOf(40, 960, 16, palette, drawnRows);
    std::vector<uint8_t> file(pngFileCapacity());
    Workspace ws{};
    ASSERT_TRUE(takeWorkspace(ws));
    auto encoded = [&](EncodeSpace& space, const Picture& picture, int level, PngFilters filters) {
        const size_t length = encodePng(space, picture, level, filters, file.data(), file.size());
        return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
    };
    FilePicture read{};
    ASSERT_TRUE(takeFilePicture(read));
    for (const PngFilters filters : {pngFilterNone, pngFilterEachRow, pngFilterChosen}) {
        SCOPED_TRACE(filters);
        const Bytes png = encoded(ws.encoding, noisy, pngDeflateLevel, filters);
        ASSERT_GT(png.size(), noise.size());
        std::string reason;
        const PictureShape shape = {320, 224};
        ASSERT_TRUE(readPicture(png.data(), static_cast<int64_t>(png.size()), &shape, 1, read, reason)) << reason;
        EXPECT_TRUE(std::equal(noise.begin(), noise.end(), read.indices));
    }
    giveBackFilePicture(read);
    // One space for picture after picture, and for another level between:
    // each file as a fresh space makes it.
    const Bytes noisyFirst = encoded(ws.encoding, noisy, pngDeflateLevel, pngFilterChosen);
    const Bytes drawnFirst = encoded(ws.encoding, drawn, pngDeflateLevel, pngFilterChosen);
    const Bytes drawnFast = encoded(ws.encoding, drawn, 1, pngFilterNone);
    EXPECT_EQ(encoded(ws.encoding, noisy, pngDeflateLevel, pngFilterChosen), noisyFirst);
    EXPECT_EQ(encoded(ws.encoding, drawn, pngDeflateLevel, pngFilterChosen), drawnFirst);
    EncodeSpace fresh{};
    ASSERT_TRUE(takeEncodeSpace(fresh));
    EXPECT_EQ(encoded(fresh, drawn, 1, pngFilterNone), drawnFast);
    giveBackEncodeSpace(fresh);
    ASSERT_TRUE(takeEncodeSpace(fresh));
    EXPECT_EQ(encoded(fresh, drawn, pngDeflateLevel, pngFilterChosen), drawnFirst);
    EXPECT_EQ(encoded(fresh, noisy, pngDeflateLevel, pngFilterChosen), noisyFirst);
    EXPECT_NE(drawnFast, drawnFirst);
    giveBackEncodeSpace(fresh);
    giveBackWorkspace(ws);
}

TEST(PngNames, EitherExtensionNamesTheEntryAndVardWritesPng) {
    const struct {
        const char* name;
        int32_t number;
    } table[] = {
        {"EVEGR_00.PNG", 0}, {"evegr_1a.png", 26}, {"EVEGR_Z6.Png", 566}, {"FGTGR_59.pNG", 656},
        {"SDDAT_0C.PNG", 669}, {"EVEGR_Z7.PNG", namesNoPicture}, {"EVEGR_1A.PNGX", notAPictureName},
        {"EVEGR_1A.PNG;1", notAPictureName}, {"EVEGR_1A.PMG", notAPictureName},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(namedPictureNumber(c.name, std::strlen(c.name)), c.number);
        const std::wstring wide(c.name, c.name + std::strlen(c.name));
        EXPECT_EQ(namedPictureNumber(wide.data(), wide.size()), c.number);
    }
    char name[outputNameSize];
    outputName("SDDAT_", 12, name, pictureFormats[pngFormat].extension);
    EXPECT_STREQ(name, "SDDAT_0C.PNG");
    outputName("EVEGR_", 566, name);
    EXPECT_STREQ(name, "EVEGR_Z6.BMP");
}

}  // namespace
