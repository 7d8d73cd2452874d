// What the pictures of both kinds of sample disc are made of: a canvas of
// colour indexes painted with noise (or none), the colour ranges and
// palettes of a tiled picture and of a sheet, the marks that both kinds
// share (the picture's name, the sheets' frames), and the unpacked bytes of
// an entry as the disc holds them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/disc_layout.h"
#include "mkdisc/disc.h"
#include "mkdisc/keys.h"

// ---- Painting with noise. A pixel painted with (first, span) takes the
// colour `first`, or, if the noise picks it, one of first to first+span-1:
// colours that the palette keeps close together.

struct Noise {
    uint64_t key;
    uint64_t threshold;  // a pixel is noisy if the low 32 bits of its hash are below this
};

inline Noise makeNoise(uint64_t key, int32_t level) {
    return Noise{key, static_cast<uint64_t>(std::clamp(level, 0, maxNoiseLevel)) << 16};
}

inline uint8_t noisy(const Noise& noise, int32_t pixel, int32_t first, int32_t span) {
    const uint64_t h = hashAt(noise.key, static_cast<uint64_t>(pixel));
    if ((h & 0xFFFFFFFFu) >= noise.threshold) return static_cast<uint8_t>(first);
    return static_cast<uint8_t>(first + static_cast<int32_t>((h >> 32) % static_cast<uint64_t>(span)));
}

struct Canvas {
    int32_t width;
    int32_t height;
    std::vector<uint8_t> pixels;  // one colour index a pixel, top row first
    Noise noise;
};

inline void paint(Canvas& canvas, int32_t x, int32_t y, int32_t first, int32_t span) {
    if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return;
    const int32_t pixel = y * canvas.width + x;
    canvas.pixels[static_cast<size_t>(pixel)] = noisy(canvas.noise, pixel, first, span);
}

inline void paintBox(Canvas& canvas, int32_t left, int32_t top, int32_t width, int32_t height, int32_t first, int32_t span) {
    for (int32_t y = top; y < top + height; ++y)
        for (int32_t x = left; x < left + width; ++x) paint(canvas, x, y, first, span);
}

// Text at `scale` pixels a font pixel, one font pixel between characters.
// With an outline span above 0, every lit block first gets a border of one
// pixel in the outline colours.
void paintText(Canvas& canvas, const char* text, int32_t left, int32_t top, int32_t scale, int32_t fill,
               int32_t outlineFirst, int32_t outlineSpan);
int32_t textWidth(int32_t length, int32_t scale);

// ---- Tiled pictures

// Colour indexes of a tiled picture.
constexpr int32_t rampFirst = 0;
constexpr int32_t rampCount = 192;
constexpr int32_t backgroundNoise = 32;  // the background is the ramp at 0-159 plus 0-31
constexpr int32_t shadeFirst = 192;      // 32 near-blacks: number boxes, name outline
constexpr int32_t shadeCount = 32;
constexpr int32_t borderFirst = 224;     // 16 yellows: tile borders
constexpr int32_t borderCount = 16;
constexpr int32_t nameColour = 240;
constexpr int32_t digitColour = 241;
static_assert(rampFirst + rampCount == shadeFirst && shadeFirst + shadeCount == borderFirst &&
                  borderFirst + borderCount == nameColour && digitColour < tiledColours,
              "the colour ranges of a tiled picture follow each other");

constexpr int32_t nameScale = 4;
constexpr int32_t nameTop = 114;          // between band 3's numbers (top) and band 4's (bottom)
constexpr int32_t numberScale = 2;
constexpr int32_t numberBoxWidth = 26;   // two digits of 10 pixels, 2 apart, 2 pixels round them
constexpr int32_t numberBoxHeight = 16;
constexpr int32_t nameBand = 4;           // the band whose numbers sit at the bottom of their tiles

// The palette of a tiled picture. The ramp part is one ramp, or `ramps`
// shorter ones from colours of their own.
std::vector<uint8_t> tiledPalette(uint64_t key, int32_t ramps);

// The picture's own name without ".BMP", as the tool will write it.
std::string pictureName(const char* prefix, int32_t index);

// The picture's own output name in large type across the middle.
void paintPictureName(Canvas& canvas, const char* prefix, int32_t index);

// An unpacked tiled entry: the palette, then the 35 tiles of the canvas.
std::vector<uint8_t> tiledEntryBytes(std::vector<uint8_t> out, const Canvas& canvas);

// ---- Sheets

// Colour indexes of a sheet.
constexpr int32_t sheetRampCount = 8;     // background: 0-3 down the sheet, plus 0-3 of noise
constexpr int32_t sheetNoise = 4;
constexpr int32_t separatorColour = 8;    // the first row of every frame
constexpr int32_t sheetTextColour = 9;
constexpr int32_t diagonalColour = 10;
constexpr int32_t arrowColour = 11;
constexpr int32_t barColour = 12;
constexpr int32_t sheetBoxColour = 15;
constexpr int32_t frameHeight = 48;
static_assert(960 % frameHeight == 0 && 912 % frameHeight == 0, "whole frames fill every sheet");

// The palette of a sheet: its ramp, then the colours of its marks.
std::vector<uint8_t> sheetPalette(uint64_t key);

// Every 48-row frame of a sheet: a separator row; in the left half the
// frame number over the sheet's code, and a line going down to the right;
// in the right half an arrow pointing up, and a bar at the bottom.
void paintFrames(Canvas& canvas, int32_t sheet);

// An unpacked sheet: the palette, then the rows, two pixels a byte with the
// left pixel in the low nibble.
std::vector<uint8_t> sheetEntryBytes(std::vector<uint8_t> out, const Canvas& canvas);
