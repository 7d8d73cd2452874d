// Deciding an entry's new palette words and pixel indices from a picture
// read back (vardpack/picture_read.h) and what the entry holds on the disc.
//
// Colours are compared at the disc's precision: an 8-bit component v of
// the file is the 5-bit component v >> 3, the inverse of vard's widening to
// 8 x c, so a colour vard wrote comes back exactly. A direct-colour field of
// n bits is first widened to 8 (componentTo8Bits). Only bits 0-14 of a
// palette word are its colour; bit 15 is never compared and is always kept.
//
// The palette changes only where the user put new colours into the picture.
// In order:
// 1. An indexed picture whose colour table agrees with the palette at every
//    index it uses: its indices are the pixels as they are, the palette
//    stays.
// 2. A picture whose colours are all in the palette (its table reordered or
//    trimmed, or true colour), or any picture with keepPalette: the palette
//    stays and each pixel becomes the palette index of its colour. Where
//    several indices share that colour, the one the original pixel has if it
//    is among them, else the lowest. A colour the palette does not have is a
//    failure, or with `nearest` the palette colour nearest to it (least sum
//    of squared differences of the three 5-bit components; on a tie the
//    lower index).
// 3. An indexed picture, without keepPalette, that uses colours the palette
//    does not have: each index it uses takes its table colour (bit 15 kept),
//    every other word stays, and the indices are the pixels. `nearest` plays
//    no part. Every index used must be below colourCount (16 for a sheet);
//    one that is not is a failure naming its first pixel.
#pragma once

#include <cstdint>
#include <string>

#include "driver/workspace.h"
#include "vardpack/picture_read.h"

struct MapOptions {
    bool keepPalette;  // --keep-palette: the palette may not change
    bool nearest;      // --nearest: a colour the palette lacks takes its nearest
};

// Which of the three ways above gave the result.
enum MapRule : int {
    mapFailed = 0,
    mapIndicesKept = 1,     // 1: the indices are the pixels, the palette is unchanged
    mapByColour = 2,        // 2: pixels found by colour, the palette is unchanged
    mapPaletteChanged = 3,  // 3: the indices are the pixels, the palette took the table's colours
};

struct ColourMapping {
    MapRule rule;
    Colour15 palette[256];  // the new palette words; the first colourCount are meaningful
    uint8_t* pixels;        // the caller's buffer of width x height indices, top row first
    int32_t nearestPixels;  // pixels that `nearest` gave a colour other than their own (rule 2)
    int32_t changedWords;   // palette words whose colour differs from before (rule 3)
};

// The 15-bit colour of an 8-bit red, green and blue.
Colour15 narrowColour(uint32_t red, uint32_t green, uint32_t blue);

// Maps `picture` onto the entry whose colourCount palette words (256 or 16,
// bit 15 included) and original pixels (one index a pixel, the picture's
// shape, top row first) are given. Fills `mapping` (its `pixels` set by the
// caller) and gives back its rule, or mapFailed with one short reason, e.g.
// "pixel (12, 40) has colour #F80810, which the palette does not have;
// 1,204 pixels have no colour in the palette".
MapRule mapColours(const FilePicture& picture, const Colour15* palette, const uint8_t* originalPixels,
                   int32_t colourCount, MapOptions options, ColourMapping& mapping, std::string& reason);
