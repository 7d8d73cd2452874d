// The mapping of a picture read back onto an entry's palette: vard's own
// files come back exactly, and each of the three rules, the failures and
// --nearest on small pictures whose every pixel says which rule it met.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "output/bmp.h"
#include "tests/support/folders.h"
#include "vardpack/picture_read.h"
#include "vardpack/colour_map.h"

namespace {

// A palette word's colour as vard writes it: each component c as 8 x c.
uint32_t rgbOf(Colour15 word) {
    uint8_t entry[4];
    widenColour(word, entry);  // blue, green, red, 0
    return static_cast<uint32_t>(entry[2]) << 16 | static_cast<uint32_t>(entry[1]) << 8 | entry[0];
}

// Sixteen different colours, bit 15 set on every third.
std::vector<Colour15> sheetPalette() {
    std::vector<Colour15> palette;
    for (int32_t i = 0; i < 16; ++i)
        palette.push_back(static_cast<Colour15>(i * 5 % 32 | (i * 11 + 3) % 32 << 5 | (31 - 2 * i) << 10 |
                                                (i % 3 == 0 ? 0x8000 : 0)));
    return palette;
}

class ColourMap : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(takeFilePicture(picture));
        mapping.pixels = pixels.data();
    }
    void TearDown() override { giveBackFilePicture(picture); }

    void indexed(int32_t width, int32_t height, const std::vector<uint32_t>& table, const std::vector<uint8_t>& indices) {
        picture.width = width;
        picture.height = height;
        picture.indexed = true;
        picture.bitsPerPixel = 8;
        picture.tableSize = static_cast<int32_t>(table.size());
        for (size_t i = 0; i < 256; ++i) {
            const uint32_t c = i < table.size() ? table[i] : 0;
            picture.table[i][0] = static_cast<uint8_t>(c >> 16);
            picture.table[i][1] = static_cast<uint8_t>(c >> 8);
            picture.table[i][2] = static_cast<uint8_t>(c);
            picture.tableAlpha[i] = 0xFF;
        }
        std::copy(indices.begin(), indices.end(), picture.indices);
    }
    void trueColour(int32_t width, int32_t height, const std::vector<uint32_t>& colours) {
        picture.width = width;
        picture.height = height;
        picture.indexed = false;
        picture.bitsPerPixel = 24;
        picture.tableSize = 0;
        for (int32_t c = 0; c < pictureChannels; ++c) picture.fieldBits[c] = c == alphaChannel ? 0 : 8;
        for (size_t p = 0; p < colours.size(); ++p) {
            uint32_t* fields = picture.fields + p * pictureChannels;
            fields[redChannel] = colours[p] >> 16 & 0xFF;
            fields[greenChannel] = colours[p] >> 8 & 0xFF;
            fields[blueChannel] = colours[p] & 0xFF;
            fields[alphaChannel] = 0;
        }
    }
    // A direct-colour picture of the given field widths (red, green, blue;
    // no alpha) and values, three a pixel.
    void direct(int32_t width, int32_t height, const int32_t (&widths)[3], const std::vector<uint32_t>& values) {
        picture.width = width;
        picture.height = height;
        picture.indexed = false;
        picture.bitsPerPixel = 32;
        picture.tableSize = 0;
        for (int32_t c = redChannel; c <= blueChannel; ++c) picture.fieldBits[c] = widths[c];
        picture.fieldBits[alphaChannel] = 0;
        for (size_t p = 0; p < values.size() / 3; ++p) {
            for (size_t c = 0; c < 3; ++c) picture.fields[p * pictureChannels + c] = values[3 * p + c];
            picture.fields[p * pictureChannels + alphaChannel] = 0;
        }
    }
    MapRule map(const std::vector<Colour15>& palette, const std::vector<uint8_t>& original, MapOptions options = {}) {
        reason.clear();
        return mapColours(picture, palette.data(), original.data(), static_cast<int32_t>(palette.size()), options,
                          mapping, reason);
    }
    std::vector<uint8_t> mapped() const { return std::vector<uint8_t>(pixels.begin(), pixels.begin() + picture.width * picture.height); }
    std::vector<Colour15> newPalette(size_t count) const {
        return std::vector<Colour15>(mapping.palette, mapping.palette + count);
    }

    FilePicture picture{};
    std::vector<uint8_t> pixels = std::vector<uint8_t>(pictureMostPixels, 0xEE);
    ColourMapping mapping{};
    std::string reason;
};

TEST(NarrowColour, IsTheInverseOfVardsWidening) {
    for (uint32_t word = 0; word < 0x10000; ++word) {
        const uint32_t c = rgbOf(static_cast<Colour15>(word));
        ASSERT_EQ(narrowColour(c >> 16, c >> 8 & 0xFF, c & 0xFF), word & 0x7FFF) << word;
    }
    // Any 8-bit component: its top five bits, each in its place.
    for (uint32_t v = 0; v < 256; ++v) {
        ASSERT_EQ(narrowColour(v, 0, 0), v >> 3);
        ASSERT_EQ(narrowColour(0, v, 0), (v >> 3) << 5);
        ASSERT_EQ(narrowColour(0, 0, v), (v >> 3) << 10);
    }
}

// vard's BMP files of the three shapes, read and mapped back: the same
// palette words (bit 15 included, duplicate colours kept apart) and pixels.
TEST_F(ColourMap, VardsOwnFilesComeBackExactly) {
    const struct {
        int32_t width, height, colours;
    } shapes[] = {{320, 224, 256}, {40, 960, 16}, {40, 912, 16}};
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(freshFolder("colour-map-round-trip"));
    std::mt19937 random(11);
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.height);
        std::vector<Colour15> palette;
        for (int32_t i = 0; i < s.colours; ++i) palette.push_back(static_cast<Colour15>(random()));
        palette[5] = static_cast<Colour15>(palette[9] ^ 0x8000);  // the same colour twice
        std::vector<uint8_t> original;
        for (int32_t p = 0; p < s.width * s.height; ++p)
            original.push_back(static_cast<uint8_t>(random() % static_cast<uint32_t>(s.colours)));

        std::vector<uint8_t> buffer(pictureBufferSize, 0), fileBuffer(fileBufferSize, 0);
        Workspace ws{};
        ws.pictureBuffer = buffer.data();
        ws.fileBuffer = fileBuffer.data();
        ws.pictureWidth = s.width;
        ws.pictureHeight = s.height;
        for (int32_t i = 0; i < s.colours; ++i) {
            ws.paletteBuffer[2 * i] = static_cast<uint8_t>(palette[static_cast<size_t>(i)]);
            ws.paletteBuffer[2 * i + 1] = static_cast<uint8_t>(palette[static_cast<size_t>(i)] >> 8);
        }
        for (size_t p = 0; p < original.size(); ++p) {
            if (s.colours == 256) buffer[p] = original[p];
            else buffer[p / 2] = static_cast<uint8_t>(buffer[p / 2] | original[p] << (p % 2 == 0 ? 0 : 4));  // left pixel low
        }
        const Picture written = {ws.paletteBuffer, buffer.data(), s.width, s.height, s.colours};
        ASSERT_EQ(writePicture(ws, pictureFormats[bmpFormat], written, "RT_", 0), runComplete);

        const std::vector<uint8_t> file = readBytes("RT_00.BMP");
        const PictureShape shape = {s.width, s.height};
        ASSERT_TRUE(readPicture(file.data(), static_cast<int64_t>(file.size()), &shape, 1, picture, reason)) << reason;
        ASSERT_TRUE(picture.indexed);
        EXPECT_EQ(picture.tableSize, s.colours);
        EXPECT_TRUE(std::equal(original.begin(), original.end(), picture.indices));
        for (const MapOptions options : {MapOptions{false, false}, MapOptions{true, true}}) {
            ASSERT_EQ(map(palette, original, options), mapIndicesKept) << reason;
            EXPECT_EQ(newPalette(palette.size()), palette);
            EXPECT_EQ(mapped(), original);
            EXPECT_EQ(mapping.nearestPixels, 0);
            EXPECT_EQ(mapping.changedWords, 0);
        }
    }
    std::filesystem::current_path(previous);
}

TEST_F(ColourMap, ATableThatAgreesAtTheIndicesUsedKeepsThem) {
    const std::vector<Colour15> palette = sheetPalette();
    // The table as an editor may keep it: 8c + 7 instead of 8c, index 4
    // (unused) another colour, and only the first 9 entries.
    std::vector<uint32_t> table;
    for (size_t i = 0; i < 9; ++i) table.push_back(rgbOf(palette[i]) | 0x070707);
    table[4] = 0x123456;
    const std::vector<uint8_t> indices = {0, 1, 2, 3, 8, 8, 6, 5};
    indexed(4, 2, table, indices);
    const std::vector<uint8_t> original(8, 0);
    for (const MapOptions options : {MapOptions{false, false}, MapOptions{true, false}}) {
        ASSERT_EQ(map(palette, original, options), mapIndicesKept) << reason;
        EXPECT_EQ(mapped(), indices);
        EXPECT_EQ(newPalette(16), palette);
    }
}

TEST_F(ColourMap, ColoursAllInThePaletteMapByColour) {
    std::vector<Colour15> palette = sheetPalette();
    palette[7] = static_cast<Colour15>(palette[3] ^ 0x8000);  // index 3's colour again; bit 15 is no colour
    const uint32_t shared = rgbOf(palette[3]);
    // Each pixel: its colour and the original index there, and the index
    // it must get.
    const struct {
        uint32_t colour;
        uint8_t original, expected;
    } cases[] = {
        {shared, 7, 7},                // the original's index has the colour: kept
        {shared, 3, 3},                // so here
        {shared, 9, 3},                // the original's has another: the lowest
        {rgbOf(palette[12]), 12, 12},  // unchanged
        {rgbOf(palette[12]), 1, 12},   // painted over with another palette colour
        {rgbOf(palette[0]), 15, 0},
    };
    std::vector<uint32_t> colours;
    std::vector<uint8_t> original, expected;
    for (const auto& c : cases) {
        colours.push_back(c.colour);
        original.push_back(c.original);
        expected.push_back(c.expected);
    }

    // True colour.
    trueColour(3, 2, colours);
    ASSERT_EQ(map(palette, original), mapByColour) << reason;
    EXPECT_EQ(mapped(), expected);
    EXPECT_EQ(newPalette(16), palette);
    EXPECT_EQ(mapping.nearestPixels, 0);

    // An indexed picture whose table an editor reordered and trimmed to the
    // colours used, and an 8-bit one beyond the 16 indices of a sheet.
    const std::vector<uint32_t> table = {rgbOf(palette[0]), shared, rgbOf(palette[12])};
    indexed(3, 2, table, {1, 1, 1, 2, 2, 0});
    ASSERT_EQ(map(palette, original), mapByColour) << reason;
    EXPECT_EQ(mapped(), expected);
    std::vector<uint32_t> wide(40, 0x010101);
    wide[20] = shared;
    wide[30] = rgbOf(palette[12]);
    wide[39] = rgbOf(palette[0]);
    indexed(3, 2, wide, {20, 20, 20, 30, 30, 39});
    ASSERT_EQ(map(palette, original), mapByColour) << reason;
    EXPECT_EQ(mapped(), expected);
    EXPECT_EQ(newPalette(16), palette);
}

// Fields of other widths than 8 are widened to 8 bits (componentTo8Bits)
// and then compared at 5 bits, as the colours of a true-colour file always
// were: a 6-bit green g is the palette's g >> 1, a 10-bit field its top 5
// bits, a 3-bit v the 5-bit v << 2 | v >> 1, a 4-bit v the 5-bit
// 17 v >> 3.
TEST_F(ColourMap, DirectColourFieldsAreWidenedBeforeTheyAreCompared) {
    auto word = [](uint32_t r, uint32_t g, uint32_t b) { return static_cast<Colour15>(r | g << 5 | b << 10); };
    std::vector<Colour15> palette(16, word(0, 0, 0));
    palette[1] = word(31, 31, 0);
    palette[2] = word(1, 1, 3);
    palette[3] = word(22, 10, 31);
    palette[4] = word(16, 0, 1) | 0x8000;
    const struct {
        const char* name;
        int32_t widths[3];
        std::vector<uint32_t> fields;  // three a pixel
        std::vector<uint8_t> expected;
    } table[] = {
        {"5-6-5", {5, 6, 5}, {31, 63, 0, 31, 62, 0, 1, 2, 3, 1, 3, 3, 16, 1, 1}, {1, 1, 2, 2, 4}},
        {"10-10-10", {10, 10, 10}, {0x3FF, 0x3E0, 0, 0x020, 0x03F, 0x060, 0x200, 0x000, 0x020}, {1, 2, 4}},
        // Black is at index 0 and at 15, the original pixels' index: 15 stays.
        {"3-4-5", {3, 4, 5}, {5, 5, 31, 7, 15, 0, 0, 0, 0}, {3, 1, 15}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        direct(static_cast<int32_t>(c.expected.size()), 1, c.widths, c.fields);
        ASSERT_EQ(map(palette, std::vector<uint8_t>(c.expected.size(), 15)), mapByColour) << reason;
        EXPECT_EQ(mapped(), c.expected);
        EXPECT_EQ(newPalette(16), palette);
    }
    // A colour the palette lacks is named as its fields widen.
    direct(2, 1, {5, 6, 5}, {31, 63, 0, 31, 1, 2});
    EXPECT_EQ(map(palette, {0, 0}), mapFailed);
    EXPECT_EQ(reason, "pixel (1, 0) has colour #FF0410, which the palette does not have; 1 pixel has no colour in "
                      "the palette; --nearest takes the nearest palette colour for each");
}

TEST_F(ColourMap, AColourThePaletteLacksWherePaletteMayNotChange) {
    const std::vector<Colour15> palette = sheetPalette();
    const uint32_t missing = 0xF80A13;  // narrowed: red 31, green 1, blue 2; no entry has it
    std::vector<uint32_t> colours(320 * 224, rgbOf(palette[2]));
    int32_t count = 0;
    for (int32_t y = 40; y < 224 && count < 1204; ++y)
        for (int32_t x = y == 40 ? 12 : 0; x < 320 && count < 1204; x += 3, ++count)
            colours[static_cast<size_t>(y * 320 + x)] = missing;
    colours[static_cast<size_t>(39 * 320 + 319)] = missing | 0x070707;  // one more, on the row above
    trueColour(320, 224, colours);
    const std::vector<uint8_t> original(320 * 224, 0);
    EXPECT_EQ(map(palette, original), mapFailed);
    EXPECT_EQ(reason,
              "pixel (319, 39) has colour #FF0F17, which the palette does not have; 1,205 pixels have no colour in "
              "the palette; --nearest takes the nearest palette colour for each");

    trueColour(2, 1, {rgbOf(palette[1]), missing});
    EXPECT_EQ(map(palette, {0, 0}), mapFailed);
    EXPECT_EQ(reason, "pixel (1, 0) has colour #F80A13, which the palette does not have; 1 pixel has no colour in "
                      "the palette; --nearest takes the nearest palette colour for each");

    // An indexed picture with --keep-palette: the same, with the colour from its table.
    indexed(2, 1, {rgbOf(palette[1]), missing}, {0, 1});
    EXPECT_EQ(map(palette, {0, 0}, {true, false}), mapFailed);
    EXPECT_EQ(reason, "pixel (1, 0) has colour #F80A13, which the palette does not have; 1 pixel has no colour in "
                      "the palette; --nearest takes the nearest palette colour for each");
}

// The refusal of colours the palette lacks ends with what to do: where some
// of those pixels are transparent (an alpha field below its maximum, a
// table entry's alpha below 255), how many and that the editor dropped
// their colour; else that --nearest takes them. Transparent pixels whose
// colour the palette has play no part.
TEST_F(ColourMap, TheRefusalOfColoursThePaletteLacksSaysWhatToDo) {
    const std::vector<Colour15> palette = sheetPalette();
    const uint32_t had = rgbOf(palette[2]), black = 0x000000;  // the palette has no black
    const std::string advice = " (the disc's pictures have no transparency: paint them, or export with the colour "
                               "values of transparent pixels kept)";
    const struct {
        const char* name;
        std::vector<uint32_t> colours;
        std::vector<uint32_t> alpha;  // empty: no alpha field
        int32_t alphaBits;
        std::string ending;
    } cases[] = {
        {"all of them transparent", {had, black, black, had}, {255, 0, 0, 255}, 8,
         "2 pixels have no colour in the palette, 2 of them transparent" + advice},
        {"some", {black, had, black, black}, {0, 0, 255, 128}, 8,
         "3 pixels have no colour in the palette, 2 of them transparent" + advice},
        {"one, a 1-bit alpha", {had, black, had, had}, {1, 0, 1, 1}, 1,
         "1 pixel has no colour in the palette, and it is transparent (the disc's pictures have no transparency: "
         "paint it, or export with the colour values of transparent pixels kept)"},
        {"only pixels the palette has transparent", {had, black, had, had}, {0, 255, 0, 0}, 8,
         "1 pixel has no colour in the palette; --nearest takes the nearest palette colour for each"},
        {"no alpha field", {had, black, black, had}, {}, 0,
         "2 pixels have no colour in the palette; --nearest takes the nearest palette colour for each"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trueColour(4, 1, c.colours);
        picture.fieldBits[alphaChannel] = c.alphaBits;
        for (size_t p = 0; p < c.alpha.size(); ++p) picture.fields[p * pictureChannels + alphaChannel] = c.alpha[p];
        EXPECT_EQ(map(palette, {2, 2, 2, 2}), mapFailed);
        const size_t first = static_cast<size_t>(std::find(c.colours.begin(), c.colours.end(), black) - c.colours.begin());
        EXPECT_EQ(reason, "pixel (" + std::to_string(first) + ", 0) has colour #000000, which the palette does not have; " +
                              c.ending);
    }
    // An indexed picture with --keep-palette, its table's entry 1 transparent.
    indexed(4, 1, {had, black}, {0, 1, 1, 0});
    picture.tableAlpha[1] = 0;
    EXPECT_EQ(map(palette, {2, 2, 2, 2}, {true, false}), mapFailed);
    EXPECT_EQ(reason, "pixel (1, 0) has colour #000000, which the palette does not have; 2 pixels have no colour in the "
                      "palette, 2 of them transparent" + advice);
}

TEST_F(ColourMap, NearestTakesTheLeastSquaredDistanceAndTheLowerIndexOnATie) {
    // Components red, green, blue of 5 bits.
    auto word = [](uint32_t r, uint32_t g, uint32_t b) { return static_cast<Colour15>(r | g << 5 | b << 10); };
    const std::vector<Colour15> palette = {
        word(0, 0, 0), word(10, 0, 0), word(0, 10, 0), word(0, 0, 10) | 0x8000, word(31, 31, 31), word(10, 0, 0),
        word(4, 4, 4), word(5, 5, 5), word(20, 20, 20), word(20, 20, 21), word(0, 0, 0), word(0, 0, 0),
        word(0, 0, 0), word(0, 0, 0), word(0, 0, 0), word(0, 0, 0)};
    const struct {
        uint32_t r, g, b;
        uint8_t expected;
        bool exact;
    } cases[] = {
        {10, 0, 0, 1, true},   // in the palette twice: the lower index
        {9, 0, 0, 1, false},   // 1 away from 1 (and 5)
        {5, 5, 0, 6, false},   // 0, 1 and 2 at 50, 6 at 18, 7 at 25
        {0, 0, 9, 3, false},   // bit 15 of index 3 is no colour
        {30, 31, 31, 4, false},
        {20, 20, 22, 9, false},
        {4, 5, 5, 7, false},   // 6 at 2, 7 at 1
        {5, 4, 4, 6, false},   // 6 at 1, 7 at 2
        {0, 0, 2, 0, false},   // 0, 10-15 at 4: the lowest
        {15, 15, 15, 8, false},  // 7 at 300, 8 at 75
    };
    std::vector<uint32_t> colours;
    std::vector<uint8_t> expected;
    int32_t inexact = 0;
    for (const auto& c : cases) {
        colours.push_back(c.r << 19 | c.g << 11 | c.b << 3);
        expected.push_back(c.expected);
        if (!c.exact) ++inexact;
    }
    trueColour(static_cast<int32_t>(colours.size()), 1, colours);
    const std::vector<uint8_t> original(colours.size(), 13);  // black, which no pixel has
    ASSERT_EQ(map(palette, original, {false, true}), mapByColour) << reason;
    EXPECT_EQ(mapped(), expected);
    EXPECT_EQ(mapping.nearestPixels, inexact);
    EXPECT_EQ(newPalette(16), palette);
}

TEST_F(ColourMap, NewColoursInAnIndexedPictureChangeThePalette) {
    const std::vector<Colour15> palette = sheetPalette();
    // Index 0 keeps its colour, 3 (bit 15 set) and 4 take new ones, 2
    // takes index 1's colour; 1 and the rest are unused.
    std::vector<uint32_t> table;
    for (size_t i = 0; i < 16; ++i) table.push_back(rgbOf(palette[i]));
    table[1] = 0x010203;  // unused: no effect
    table[2] = rgbOf(palette[1]);
    table[3] = 0xF8F8F8;
    table[4] = 0x0F0F0F;  // 8c + 7
    const std::vector<uint8_t> indices = {0, 2, 3, 4, 4, 3};
    indexed(3, 2, table, indices);
    std::vector<Colour15> expected = palette;
    expected[2] = palette[1] & 0x7FFF;  // bit 15 of index 2 was clear
    expected[3] = 0x8000 | 0x7FFF;      // bit 15 of index 3 kept
    expected[4] = 0x0421;
    const std::vector<uint8_t> original(6, 9);
    // --nearest plays no part without --keep-palette.
    for (const MapOptions options : {MapOptions{false, false}, MapOptions{false, true}}) {
        ASSERT_EQ(map(palette, original, options), mapPaletteChanged) << reason;
        EXPECT_EQ(mapped(), indices);
        EXPECT_EQ(newPalette(16), expected);
        EXPECT_EQ(mapping.changedWords, 3);
        EXPECT_EQ(mapping.nearestPixels, 0);
    }

    // With --keep-palette they are colours the palette lacks; --nearest
    // then gives each of them one index (the choice is tested above).
    EXPECT_EQ(map(palette, original, {true, false}), mapFailed);
    EXPECT_EQ(reason, "pixel (2, 0) has colour #F8F8F8, which the palette does not have; 4 pixels have no colour in "
                      "the palette; --nearest takes the nearest palette colour for each");
    ASSERT_EQ(map(palette, original, {true, true}), mapIndicesKept) << reason;
    EXPECT_EQ(mapping.nearestPixels, 4);
    EXPECT_EQ(newPalette(16), palette);
    const std::vector<uint8_t> got = mapped();
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(got[1], 1);
    EXPECT_EQ(got[2], got[5]);
    EXPECT_EQ(got[3], got[4]);
}

// An edit of a sheet whose palette's order the editor kept or changed a
// little, against the same disc picture: 64 pixels, a quarter of them the
// background (index 0), the rest entries 1 and 3 to 12 (2 and 13 to 15 are
// free). Each case gives the file's table and indices, and what the
// mapping must give: the rule, every pixel, and the entries whose colour
// changes (bit 15 kept from the disc's word).
TEST_F(ColourMap, AKeptOrderRecoloursEntriesAndAReorderOrRebuiltTableIsFoundByColour) {
    const std::vector<Colour15> palette = sheetPalette();
    const uint8_t cycle[] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::vector<uint8_t> sheet(64), background(64);
    for (size_t p = 0; p < 64; ++p) {
        sheet[p] = p < 16 ? 0 : cycle[p % 12];
        background[p] = p < 48 ? 0 : cycle[p % 12];  // mostly background
    }
    const uint32_t red = 0xC81008, green = 0x08C810;  // colours no entry has
    std::vector<uint32_t> same;
    for (const Colour15 word : palette) same.push_back(rgbOf(word));
    auto replaced = [](std::vector<uint8_t> indices, const std::vector<std::pair<uint8_t, uint8_t>>& to) {
        for (uint8_t& index : indices)
            for (const auto& [from, into] : to)
                if (index == from) {
                    index = into;
                    break;
                }
        return indices;
    };
    auto painted = [](std::vector<uint8_t> indices, uint8_t index) {
        for (size_t p = 20; p < 28; ++p) indices[p] = index;
        return indices;
    };
    auto with = [&](const std::vector<std::pair<size_t, uint32_t>>& entries, size_t size = 16) {
        std::vector<uint32_t> table = same;
        for (const auto& [i, colour] : entries) table[i] = colour;
        table.resize(size);
        return table;
    };
    // Colour 4 moved to index 0, 0 to 3 shifted up (entry 2, which the disc
    // does not use, among them), as an editor's rearranging of the palette
    // does; and entries 3 and 7 swapped.
    const std::vector<uint32_t> rotated = with({{0, same[4]}, {1, same[0]}, {2, same[1]}, {3, same[2]}, {4, same[3]}});
    const std::vector<std::pair<uint8_t, uint8_t>> rotation = {{4, 0}, {0, 1}, {1, 2}, {3, 4}};
    const std::vector<uint32_t> swapped = with({{3, same[7]}, {7, same[3]}});
    // A table rebuilt in the order the colours first appear, and a new
    // colour after them.
    std::vector<uint32_t> rebuilt;
    std::vector<uint8_t> rebuiltIndices;
    for (const uint8_t index : sheet) {
        const auto at = std::find(rebuilt.begin(), rebuilt.end(), same[index]);
        rebuiltIndices.push_back(static_cast<uint8_t>(at - rebuilt.begin()));
        if (at == rebuilt.end()) rebuilt.push_back(same[index]);
    }
    const uint8_t rebuiltNew = static_cast<uint8_t>(rebuilt.size());
    rebuilt.push_back(red);
    // Entry 5's pixels split: those of the top rows keep the colour under
    // index 13, which the disc does not use (they moved there); the
    // others' entry is recoloured. Entry 5 then no longer has its colour,
    // which goes to the lowest free entry, 2, as a new colour.
    std::vector<uint8_t> split = sheet;
    for (size_t p = 0; p < 32; ++p)
        if (split[p] == 5) split[p] = 13;

    const struct {
        const char* name;
        const std::vector<Colour15>& palette;
        const std::vector<uint8_t>& original;
        std::vector<uint32_t> table;
        std::vector<uint8_t> indices;
        MapOptions options;
        MapRule rule;
        std::vector<uint8_t> pixels;
        std::vector<std::pair<uint8_t, uint32_t>> changed;  // entry, its new colour
    } cases[] = {
        {"a used entry recoloured, a box painted in it", palette, sheet, with({{3, red}}), painted(sheet, 3), {},
         mapPaletteChanged, painted(sheet, 3), {{3, red}}},
        {"the background recoloured", palette, sheet, with({{0, red}}), sheet, {}, mapPaletteChanged, sheet, {{0, red}}},
        {"a used entry recoloured and a new colour in a free entry", palette, sheet, with({{3, red}, {14, green}}),
         painted(sheet, 14), {}, mapPaletteChanged, painted(sheet, 14), {{3, red}, {14, green}}},
        {"a free entry takes a new colour", palette, sheet, with({{2, green}}), painted(sheet, 2), {}, mapPaletteChanged,
         painted(sheet, 2), {{2, green}}},
        {"colour 4 moved to index 0", palette, sheet, rotated, replaced(sheet, rotation), {}, mapIndicesKept, sheet, {}},
        {"colour 4 moved to index 0 in a picture mostly background", palette, background, rotated,
         replaced(background, rotation), {}, mapByColour, background, {}},
        {"entries 3 and 7 swapped", palette, sheet, swapped, replaced(sheet, {{3, 7}, {7, 3}}), {}, mapIndicesKept, sheet,
         {}},
        {"entries 3 and 7 swapped, a box painted in 3's colour", palette, sheet, swapped,
         painted(replaced(sheet, {{3, 7}, {7, 3}}), 7), {}, mapIndicesKept, painted(sheet, 3), {}},
        {"the unused entries cut off the end", palette, sheet, with({}, 13), sheet, {}, mapIndicesKept, sheet, {}},
        {"a rebuilt table with a new colour", palette, sheet, rebuilt, painted(rebuiltIndices, rebuiltNew), {},
         mapNewColours, painted(sheet, 2), {{2, red}}},
        {"a colour split off its recoloured entry", palette, sheet, with({{5, red}, {13, same[5]}}), split, {},
         mapPaletteChanged, replaced(split, {{13, 2}}), {{2, same[5]}, {5, red}}},
        {"a recoloured entry with --keep-palette and --nearest", palette, sheet, with({{0, same[1] + 0x080000}}), sheet,
         {true, true}, mapIndicesKept, replaced(sheet, {{0, 1}}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        indexed(8, 8, c.table, c.indices);
        ASSERT_EQ(map(c.palette, c.original, c.options), c.rule) << reason;
        EXPECT_EQ(mapped(), c.pixels);
        std::vector<Colour15> expected = c.palette;
        for (const auto& [entry, colour] : c.changed)
            expected[entry] = static_cast<Colour15>((c.palette[entry] & 0x8000) | narrowColour(colour >> 16, colour >> 8 & 0xFF, colour & 0xFF));
        EXPECT_EQ(newPalette(16), expected);
        ASSERT_EQ(mapping.changedWords, static_cast<int32_t>(c.changed.size()));
        for (size_t i = 0; i < c.changed.size(); ++i) EXPECT_EQ(mapping.changedEntries[i], c.changed[i].first);
    }
}

// Whether the order is kept is decided by the pixels that show their
// original colour: at least half of them on their original index (a tie
// too) keeps it, and a recoloured entry is taken as one; fewer, and the
// table counts as rebuilt, so the same colour is new and takes a free
// entry. With --keep-palette a recoloured entry is a colour the palette
// lacks.
TEST_F(ColourMap, TheOrderIsKeptWhenHalfThePixelsThatKeepTheirColourKeepTheirIndex) {
    const std::vector<Colour15> palette = sheetPalette();
    const uint32_t red = 0xC81008;
    std::vector<uint32_t> table;
    for (const Colour15 word : palette) table.push_back(rgbOf(word));
    table[1] = red;                // recoloured
    std::swap(table[3], table[4]);  // swapped
    const std::vector<uint8_t> original = {1, 1, 3, 4, 5, 6};
    const std::vector<uint8_t> tie = {1, 1, 4, 3, 5, 6};       // 2 of the 4 that keep their colour keep the index
    const std::vector<uint8_t> fewer = {1, 1, 4, 3, 5, 9};     // 1 of 3
    const std::vector<uint8_t> noneSame = {1, 1, 1, 1, 1, 1};  // none keeps its colour

    indexed(6, 1, table, tie);
    ASSERT_EQ(map(palette, original), mapPaletteChanged) << reason;
    EXPECT_EQ(mapped(), original);
    ASSERT_EQ(mapping.changedWords, 1);
    EXPECT_EQ(mapping.changedEntries[0], 1);
    EXPECT_EQ(mapping.palette[1], narrowColour(0xC8, 0x10, 0x08));  // bit 15 of index 1 was clear

    indexed(6, 1, table, fewer);
    ASSERT_EQ(map(palette, original), mapNewColours) << reason;
    EXPECT_EQ(mapped(), (std::vector<uint8_t>{0, 0, 3, 4, 5, 9}));  // the lowest free entry: 0
    ASSERT_EQ(mapping.changedWords, 1);
    EXPECT_EQ(mapping.changedEntries[0], 0);

    indexed(6, 1, table, noneSame);
    ASSERT_EQ(map(palette, original), mapPaletteChanged) << reason;
    EXPECT_EQ(mapped(), noneSame);

    indexed(6, 1, table, tie);
    EXPECT_EQ(map(palette, original, {true, false}), mapFailed);
    EXPECT_EQ(reason, "pixel (0, 0) has colour #C81008, which the palette does not have; 2 pixels have no colour in "
                      "the palette; --nearest takes the nearest palette colour for each");
}

// A sheet whose file uses indices past its 16 (a table an editor rebuilt)
// is mapped by colour; a colour new to the palette takes the lowest entry
// that neither the disc's picture nor a pixel found by colour uses.
TEST_F(ColourMap, ASheetWithIndicesPast16IsMappedByColour) {
    const std::vector<Colour15> palette = sheetPalette();
    std::vector<uint32_t> table(32, 0x080808);
    for (size_t i = 0; i < 16; ++i) table[i] = rgbOf(palette[i]);
    table[20] = rgbOf(palette[6]);  // a colour the palette has
    table[21] = 0x102030;           // one it lacks
    const std::vector<uint8_t> original = {0, 0, 0, 0, 0, 0};

    indexed(3, 2, table, {0, 1, 20, 20, 2, 3});  // index 20: found by its colour
    ASSERT_EQ(map(palette, original), mapByColour) << reason;
    EXPECT_EQ(mapped(), (std::vector<uint8_t>{0, 1, 6, 6, 2, 3}));
    EXPECT_EQ(newPalette(16), palette);

    // Entries 1, 2 and 6 are taken by pixels found by colour, 0 by the
    // disc's picture: the new colour goes to 3 (bit 15 kept).
    indexed(3, 2, table, {0, 1, 20, 20, 2, 21});
    ASSERT_EQ(map(palette, original), mapNewColours) << reason;
    EXPECT_EQ(mapped(), (std::vector<uint8_t>{0, 1, 6, 6, 2, 3}));
    std::vector<Colour15> expected = palette;
    expected[3] = static_cast<Colour15>(0x8000 | narrowColour(0x10, 0x20, 0x30));
    EXPECT_EQ(newPalette(16), expected);
    ASSERT_EQ(mapping.changedWords, 1);
    EXPECT_EQ(mapping.changedEntries[0], 3);
}

// The ways writers narrow vard's 8-bit component 8c to an n-bit field.
enum class Writer { truncating, flooring, rounding };

uint32_t narrowed(uint32_t component5, int32_t bits, Writer writer) {
    const double v = 8.0 * component5;
    const double top = (1 << bits) - 1;
    switch (writer) {
    case Writer::truncating: return (8 * component5) >> (8 - bits);
    case Writer::flooring: return static_cast<uint32_t>(std::floor(v * top / 255.0));
    case Writer::rounding: return static_cast<uint32_t>(std::floor(v * top / 255.0 + 0.5));
    }
    return 0;
}

// 256 colours in which every component has its neighbours (which a
// narrower field cannot tell apart), colour 40 again at 200, bit 15 on some.
std::vector<Colour15> neighbourPalette() {
    std::vector<Colour15> palette;
    for (uint32_t i = 0; i < 256; ++i)
        palette.push_back(static_cast<Colour15>(i % 32 | (i * 7 + i / 32) % 32 << 5 | (i * 13 + 5) % 32 << 10 |
                                                (i % 7 == 0 ? 0x8000 : 0)));
    palette[200] = static_cast<Colour15>(palette[40] ^ 0x8000);
    return palette;
}

struct Layout {
    const char* name;
    int32_t widths[3];
};
const Layout narrowLayouts[] = {{"5-6-5", {5, 6, 5}}, {"5-5-5", {5, 5, 5}}, {"4-4-4", {4, 4, 4}}, {"2-3-2", {2, 3, 2}}};
const Writer writers[] = {Writer::truncating, Writer::flooring, Writer::rounding};

// The fields a writer gives for each pixel's palette colour.
std::vector<uint32_t> writtenFields(const std::vector<Colour15>& palette, const std::vector<uint8_t>& indices,
                                    const int32_t (&widths)[3], Writer writer) {
    std::vector<uint32_t> fields;
    for (const uint8_t index : indices)
        for (int32_t c = 0; c < 3; ++c) fields.push_back(narrowed(palette[index] >> (5 * c) & 31, widths[c], writer));
    return fields;
}

// A picture saved unchanged with fields of fewer than 8 bits, by any of the
// three writers, is the disc's picture: every index and the palette as they
// were, though a field can match two neighbouring colours.
TEST_F(ColourMap, NarrowFieldsSavedUnchangedByEachWriterAreTheDiscsPicture) {
    const std::vector<Colour15> palette = neighbourPalette();
    std::mt19937 random(19);
    std::vector<uint8_t> original(64 * 48);
    for (uint8_t& index : original) index = static_cast<uint8_t>(random() % 256);
    for (const Layout& layout : narrowLayouts) {
        for (const Writer writer : writers) {
            SCOPED_TRACE(std::string(layout.name) + " writer " + std::to_string(static_cast<int>(writer)));
            direct(64, 48, layout.widths, writtenFields(palette, original, layout.widths, writer));
            ASSERT_EQ(map(palette, original), mapByColour) << reason;
            EXPECT_EQ(mapped(), original);
            EXPECT_EQ(newPalette(256), palette);
            EXPECT_EQ(mapping.nearestPixels, 0);
        }
    }
}

// An edit in such a file: the pixels left alone keep their indices; one
// painted with a palette colour takes an entry that the file's writer
// narrows to the same fields (the very colour where the fields tell it).
TEST_F(ColourMap, NarrowFieldsEditedKeepTheUntouchedPixelsAndTakeThePaintedColour) {
    const std::vector<Colour15> palette = neighbourPalette();
    std::mt19937 random(7);
    const int32_t width = 64, height = 48;
    std::vector<uint8_t> original(width * height), edited;
    for (uint8_t& index : original) index = static_cast<uint8_t>(random() % 256);
    edited = original;
    // Rows 10 to 19 painted with colour 77, a few pixels with 200's (40's).
    for (int32_t p = 10 * width; p < 20 * width; ++p) edited[static_cast<size_t>(p)] = 77;
    for (int32_t p = 30 * width; p < 30 * width + 9; ++p) edited[static_cast<size_t>(p)] = 200;
    for (const Layout& layout : narrowLayouts) {
        for (const Writer writer : writers) {
            SCOPED_TRACE(std::string(layout.name) + " writer " + std::to_string(static_cast<int>(writer)));
            const std::vector<uint32_t> fields = writtenFields(palette, edited, layout.widths, writer);
            direct(width, height, layout.widths, fields);
            ASSERT_EQ(map(palette, original), mapByColour) << reason;
            EXPECT_EQ(newPalette(256), palette);
            const std::vector<uint8_t> got = mapped();
            int32_t untouchedMoved = 0, paintedWrong = 0, paintedOther = 0;
            for (size_t p = 0; p < got.size(); ++p) {
                if (edited[p] == original[p]) {
                    untouchedMoved += got[p] != original[p] ? 1 : 0;
                    continue;
                }
                const std::vector<uint32_t> again = writtenFields(palette, {got[p]}, layout.widths, writer);
                paintedWrong += !std::equal(again.begin(), again.end(), fields.begin() + 3 * static_cast<long>(p)) ? 1 : 0;
                paintedOther += (palette[got[p]] & 0x7FFF) != (palette[edited[p]] & 0x7FFF) ? 1 : 0;
            }
            EXPECT_EQ(untouchedMoved, 0);
            EXPECT_EQ(paintedWrong, 0);
            // A truncating writer at 5 and 6 bits keeps every colour apart.
            if (writer == Writer::truncating && layout.widths[2] == 5) {
                EXPECT_EQ(paintedOther, 0);
            }
        }
    }
}

// A narrow field that matches no palette colour in any way is a colour the
// palette lacks, named and measured as the rounding writer widens it: a
// 6-bit green 11 is 45 (0x2D), not 44 as repeated bits give.
TEST_F(ColourMap, ANarrowFieldThatMatchesNothingIsWidenedAsTheRoundingWriterWidens) {
    auto word = [](uint32_t r, uint32_t g, uint32_t b) { return static_cast<Colour15>(r | g << 5 | b << 10); };
    std::vector<Colour15> palette(16, word(31, 31, 31));
    palette[1] = word(0, 0, 0);
    palette[2] = word(0, 3, 0);   // green 45 narrows to 5: 2 away
    palette[3] = word(0, 8, 0);   // 3 away
    palette[4] = word(0, 4, 0);   // 1 away
    direct(2, 1, {5, 6, 5}, {0, 0, 0, 0, 11, 0});
    EXPECT_EQ(map(palette, {1, 1}), mapFailed);
    EXPECT_EQ(reason, "pixel (1, 0) has colour #002D00, which the palette does not have; 1 pixel has no colour in "
                      "the palette; --nearest takes the nearest palette colour for each");
    ASSERT_EQ(map(palette, {1, 1}, {false, true}), mapByColour) << reason;
    EXPECT_EQ(mapped(), (std::vector<uint8_t>{1, 4}));
    EXPECT_EQ(mapping.nearestPixels, 1);
    EXPECT_EQ(newPalette(16), palette);
}

// An indexed picture whose table an editor rebuilt (reordered, trimmed, the
// duplicate colour once) with new colours: pixels by colour, so every
// untouched pixel keeps its index; the new colours take the free entries
// (used by no pixel of the disc's picture nor found by colour) lowest
// first, in the order they first appear.
TEST_F(ColourMap, NewColoursInARebuiltTableTakeOnlyFreeEntries) {
    std::vector<Colour15> palette = sheetPalette();
    palette[9] = static_cast<Colour15>(palette[2] ^ 0x8000);  // index 2's colour again
    // The disc's picture uses 0 to 9; 10 to 15 are free.
    const std::vector<uint8_t> original = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 2, 9};
    // The file: its table the colours used in reverse order, then two new
    // ones; the last pixels painted with 10's colour (found by colour, so
    // 10 is taken), the first new colour twice, the second once.
    std::vector<uint32_t> table;
    for (int32_t i = 10; i >= 0; --i) table.push_back(rgbOf(palette[static_cast<size_t>(i)]));
    table.push_back(0xF80000);  // 11: new
    table.push_back(0x00F800);  // 12: new
    auto at = [&](int32_t paletteIndex) { return static_cast<uint8_t>(10 - paletteIndex); };
    const std::vector<uint8_t> indices = {at(0), 12, at(2), at(3), 11, at(5), at(6), at(7), at(8), at(9), at(10), 11};
    indexed(4, 3, table, indices);
    for (const MapOptions options : {MapOptions{false, false}, MapOptions{false, true}}) {
        ASSERT_EQ(map(palette, original, options), mapNewColours) << reason;
        EXPECT_EQ(mapped(), (std::vector<uint8_t>{0, 11, 2, 3, 12, 5, 6, 7, 8, 9, 10, 12}));
        std::vector<Colour15> expected = palette;
        expected[11] = static_cast<Colour15>((palette[11] & 0x8000) | narrowColour(0, 0xF8, 0));
        expected[12] = static_cast<Colour15>((palette[12] & 0x8000) | narrowColour(0xF8, 0, 0));
        EXPECT_EQ(newPalette(16), expected);
        ASSERT_EQ(mapping.changedWords, 2);
        EXPECT_EQ(mapping.changedEntries[0], 11);
        EXPECT_EQ(mapping.changedEntries[1], 12);
        EXPECT_EQ(mapping.nearestPixels, 0);
    }
}

// More new colours than free entries: a failure with both counts; with
// --nearest the palette stays and each takes its nearest colour; with
// --keep-palette the colour the palette lacks is named as before.
TEST_F(ColourMap, MoreNewColoursThanFreeEntries) {
    const std::vector<Colour15> palette = sheetPalette();
    std::vector<uint8_t> original(16);
    for (size_t i = 0; i < 16; ++i) original[i] = static_cast<uint8_t>(i < 14 ? i : 0);  // 14 and 15 free
    std::vector<uint32_t> table;
    for (size_t i = 0; i < 16; ++i) table.push_back(rgbOf(palette[15 - i]));  // reversed: mapped by colour
    const uint32_t added[] = {0x080000, 0x000800, 0x000008};
    for (const uint32_t colour : added) table.push_back(colour);
    const struct {
        int32_t newColours;
        std::string reason;
    } cases[] = {
        {2, ""},
        {3, "has 3 colours new to the palette, more than the 2 palette entries that the disc's picture does not use"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.newColours);
        std::vector<uint8_t> indices;
        for (size_t i = 0; i < 16; ++i) indices.push_back(static_cast<uint8_t>(15 - original[i]));
        for (int32_t n = 0; n < c.newColours; ++n) indices[static_cast<size_t>(n)] = static_cast<uint8_t>(16 + n);
        indexed(4, 4, table, indices);
        const MapRule rule = map(palette, original);
        EXPECT_EQ(reason, c.reason);
        if (!c.reason.empty()) {
            EXPECT_EQ(rule, mapFailed);
            ASSERT_EQ(map(palette, original, {false, true}), mapByColour) << reason;
            EXPECT_EQ(newPalette(16), palette);
            EXPECT_EQ(mapping.nearestPixels, c.newColours);
            const std::vector<uint8_t> got = mapped();
            EXPECT_TRUE(std::equal(got.begin() + c.newColours, got.end(), original.begin() + c.newColours));
            EXPECT_EQ(map(palette, original, {true, false}), mapFailed);
            EXPECT_EQ(reason, "pixel (0, 0) has colour #080000, which the palette does not have; 3 pixels have no "
                              "colour in the palette; --nearest takes the nearest palette colour for each");
        } else {
            EXPECT_EQ(rule, mapNewColours);
            EXPECT_EQ(mapping.changedWords, 2);
        }
    }
}

// Every entry of a 256-colour picture that uses them all recoloured, no
// pixel touched: every entry changes, bit 15 of each kept.
TEST_F(ColourMap, EveryEntryRecolouredChangesEveryEntry) {
    const std::vector<Colour15> palette = neighbourPalette();
    std::vector<uint8_t> original(64 * 16);
    for (size_t p = 0; p < original.size(); ++p) original[p] = static_cast<uint8_t>(p * 7 % 256);
    std::vector<uint32_t> table;
    for (const Colour15 word : palette) table.push_back(rgbOf(static_cast<Colour15>(word ^ 0x1CE7)));
    indexed(64, 16, table, original);
    ASSERT_EQ(map(palette, original), mapPaletteChanged) << reason;
    EXPECT_EQ(mapped(), original);
    ASSERT_EQ(mapping.changedWords, 256);
    for (int32_t i = 0; i < 256; ++i) {
        EXPECT_EQ(mapping.changedEntries[i], i);
        EXPECT_EQ(mapping.palette[i], palette[static_cast<size_t>(i)] ^ 0x1CE7) << i;
    }
}

}  // namespace
