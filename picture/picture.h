// A picture of the disc as the tool holds it, below every folder that
// makes, writes or reads one: its palette word, its form in memory and the
// shapes that the disc's two kinds of picture have. The extraction
// (driver/), the picture writers (output/), vardpack and the program that
// makes test discs all take it from here.
#pragma once

#include <cstdint>

// A palette word as the disc stores it, little-endian: bits 0-4 red,
// bits 5-9 green, bits 10-14 blue; bit 15 carries no colour.
using Colour15 = uint16_t;

// A picture as the extraction assembles it, in the form of no file: its
// palette as the disc holds it (colourCount Colour15 words, little-endian,
// bit 15 as stored) and its rows, top row first, one after another with no
// padding. With 256 colours a pixel is a byte; with 16, a byte holds two
// pixels, the left one in the low nibble, as the sheets store them.
struct Picture {
    const uint8_t* palette;
    const uint8_t* rows;
    int32_t width;
    int32_t height;
    int32_t colourCount;
};

// The bytes of one row of a picture.
constexpr int32_t pictureRowBytes(const Picture& picture) {
    return picture.colourCount == 256 ? picture.width : picture.width / 2;
}

// Tiled pictures (EVEGRAPH.BIN, FGTGRAPH.BIN): 320 x 224, one palette index
// a pixel (their tiles: driver/disc_layout.h).
constexpr int32_t tiledWidth = 320;
constexpr int32_t tiledHeight = 224;
constexpr int32_t tiledColours = 256;

// Sheets (SD.BIN): 40 pixels wide, two pixels a byte (left pixel in the low
// nibble); their heights, 960 or 912 rows, by sheet: driver/disc_layout.h.
constexpr int32_t sheetWidth = 40;
constexpr int32_t sheetRowBytes = sheetWidth / 2;  // 20
constexpr int32_t sheetColours = 16;
