// A picture as its file gives it, whatever the file's format: either
// indexed (one index a pixel and the file's own colour table) or direct
// colour (for each pixel each channel's field value as the file stores it,
// with the fields' widths in bits, and alpha where the file has it); and
// what every format's reader checks the same way (vardpack/picture_read.h
// chooses the reader).
#pragma once

#include <cstdint>
#include <string>

#include "driver/workspace.h"

// The most pixels a picture may have: the largest shape the disc holds
// (a 40 x 960 sheet and a 320 x 224 picture both fit).
constexpr int32_t pictureMostPixels = 320 * 960;
constexpr int32_t pictureTableEntries = 256;  // the longest colour table, 8 bits a pixel

static_assert(pictureMostPixels == pictureBufferSize, "a picture read back fits where vard assembles one");
static_assert(pictureTableEntries * 2 == paletteBufferSize, "a colour table is as long as the longest palette");

// A shape that the caller accepts, in pixels.
struct PictureShape {
    int32_t width;
    int32_t height;
};

// The channels of a direct-colour pixel, in the order of its fields.
constexpr int32_t redChannel = 0;
constexpr int32_t greenChannel = 1;
constexpr int32_t blueChannel = 2;
constexpr int32_t alphaChannel = 3;
constexpr int32_t pictureChannels = 4;
static_assert(redChannel == 0 && greenChannel == redChannel + 1 && blueChannel == greenChannel + 1 &&
                  alphaChannel == blueChannel + 1 && pictureChannels == alphaChannel + 1,
              "the colours in order, then alpha, each pixel's fields together");

// A picture as its file gives it; rows top row first, x left to right.
struct FilePicture {
    int32_t width;
    int32_t height;
    bool indexed;          // `indices` and `table` hold the picture; else `fields` do
    int32_t bitsPerPixel;  // as the file stores a pixel (8 or fewer when indexed, but a grey PNG's too)
    // Indexed: every index below tableSize.
    int32_t tableSize;                      // entries the file's colour table has (0 for direct colour)
    uint8_t table[pictureTableEntries][3];  // red, green, blue, 8 bits each as the file has them; zero past tableSize
    uint8_t* indices;                       // pictureMostPixels bytes: width x height indices
    // Indexed: each entry's opacity, 255 for opaque; below it only where
    // the file gives entries alpha (a PNG's tRNS chunk). 255 past tableSize.
    uint8_t tableAlpha[pictureTableEntries];
    // Direct colour: each channel's width in bits, 1 to 32 for red, green
    // and blue; alpha's is 0 where the file has no alpha (all 0 when indexed).
    int32_t fieldBits[pictureChannels];
    // pictureMostPixels x pictureChannels values: channel c of pixel p at
    // fields[p * pictureChannels + c], below 2^fieldBits[c] (0 for alpha
    // without bits). Not widened: a 5-bit field is 0 to 31.
    uint32_t* fields;
};

// Takes the two pixel buffers of `picture`, for pictureMostPixels pixels;
// false if the memory cannot be had. giveBackFilePicture returns them.
bool takeFilePicture(FilePicture& picture);
void giveBackFilePicture(FilePicture& picture);

// For a format's reader: true if width x height is one of the shapes, each
// at most pictureMostPixels pixels; else false with the reason.
bool acceptShape(int64_t width, int64_t height, const PictureShape* shapes, int32_t shapeCount, std::string& reason);

// An n-bit field (1 to 32 bits) as 8 bits: an n of 8 or fewer by repeating
// its bits from the top down (5-bit v gives v << 3 | v >> 2), a wider one by
// its top 8 bits. Either way the top n bits (the top 8 for a wider one) are
// the value itself, so narrowing back by a shift is exact.
uint8_t componentTo8Bits(uint32_t value, int32_t bits);
