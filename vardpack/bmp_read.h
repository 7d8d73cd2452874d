// Reading an edited picture back from a Windows bitmap file held in memory.
//
// Accepted, as editors and libraries write them: the 12-byte core header and
// the 40, 52, 56, 108 (V4) and 124-byte (V5) info headers; rows bottom-up or
// (info headers only) top-down; 1, 4, 8, 16, 24 and 32 bits a pixel; no
// compression, RLE8, RLE4, and bit fields for 16 and 32 bits (BI_BITFIELDS,
// BI_ALPHABITFIELDS). Alpha is ignored. An indexed file (1, 4 or 8 bits)
// keeps its colour table and its indices as the file has them; a true-colour
// file gives one colour a pixel.
//
// Every header field is taken as hostile: the picture must have one of the
// shapes the caller accepts before any pixel is looked at, every offset and
// count is checked against the file's size in 64-bit arithmetic, and any
// fault ends in one short reason, never in a read outside the file.
#pragma once

#include <cstdint>
#include <string>

#include "driver/workspace.h"
#include "common/thousands.h"

// The most pixels a picture may have: the largest shape the disc holds
// (a 40 x 960 sheet and a 320 x 224 picture both fit).
constexpr int32_t bmpMostPixels = 320 * 960;
constexpr int32_t bmpTableEntries = 256;  // the longest colour table, 8 bits a pixel

static_assert(bmpMostPixels == pictureBufferSize, "a picture read back fits where vard assembles one");
static_assert(bmpTableEntries * 2 == paletteBufferSize, "a colour table is as long as the longest palette");

// A shape that the caller accepts, in pixels.
struct BmpShape {
    int32_t width;
    int32_t height;
};

// A picture read from a file; rows top row first, x left to right.
struct BmpPicture {
    int32_t width;
    int32_t height;
    bool indexed;       // 1, 4 or 8 bits a pixel: `indices` and `table` hold the picture
    int32_t bitsPerPixel;
    int32_t tableSize;  // entries the file's colour table has (0 for true colour: it is ignored)
    uint8_t table[bmpTableEntries][3];  // red, green, blue; zero past tableSize
    uint8_t* indices;   // bmpMostPixels bytes: width x height indices below tableSize
    uint32_t* colours;  // bmpMostPixels words: width x height colours 0xRRGGBB (true colour)
};

// Takes the two pixel buffers of `picture`, each for bmpMostPixels pixels;
// false if the memory cannot be had. giveBackBmpPicture returns them.
bool takeBmpPicture(BmpPicture& picture);
void giveBackBmpPicture(BmpPicture& picture);

// Reads the bitmap file bytes[0, size) into `picture` (whose buffers must
// have been taken). The picture must have one of the shapeCount shapes (each
// at most bmpMostPixels pixels). On failure gives back false with one short
// human-readable reason, e.g. "is 100 x 100 pixels, not 320 x 224".
bool readBmp(const uint8_t* bytes, int64_t size, const BmpShape* shapes, int32_t shapeCount, BmpPicture& picture,
             std::string& reason);


// An n-bit colour component (1 to 32 bits) as 8 bits: an n of 8 or fewer by
// repeating its bits from the top down (5-bit v gives v << 3 | v >> 2), a
// wider one by its top 8 bits. Either way the top n bits (the top 8 for a
// wider one) are the value itself, so narrowing back by a shift is exact.
uint8_t componentTo8Bits(uint32_t value, int32_t bits);
