// A 5 x 7 bitmap font for the sample pictures: the digits, A to Z and the
// underscore, which is all that picture names and index codes use.
#pragma once

#include <cstdint>

constexpr int32_t glyphWidth = 5;
constexpr int32_t glyphHeight = 7;

// The seven rows of `c`, top row first; bit 4 of a row is its leftmost
// pixel. A character the font lacks gives seven empty rows.
const uint8_t* glyphRows(char c);

// True if pixel (x, y) of the glyph of `c` is lit (0 <= x < 5, 0 <= y < 7).
bool glyphPixel(char c, int32_t x, int32_t y);
