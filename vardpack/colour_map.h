// Deciding an entry's new palette words and pixel indices from a picture
// read back (vardpack/picture_read.h) and what the entry holds on the disc.
//
// Colours are compared at the disc's precision: an 8-bit component v of
// the file is the 5-bit component v >> 3, the inverse of vard's widening to
// 8 x c, so a colour vard wrote comes back exactly. A direct-colour field of
// 8 bits or more is first widened to 8 (componentTo8Bits). A field of n
// bits, fewer than 8 (16-bit files), matches a palette component c when it
// is what one of the ways writers narrow vard's 8 x c gives: truncating
// (8c >> (8 - n)), rounding (round(8c x (2^n - 1) / 255)) or flooring
// (floor(8c x (2^n - 1) / 255)); or when it widens by repeated bits to c
// at 5 bits. A field can so match two neighbouring components. Only bits
// 0-14 of a palette word are its colour; bit 15 is
// never compared and is always kept.
//
// The palette changes only where the user put new colours into the picture,
// and only at entries that no pixel of the disc's picture uses ("free"
// entries), so a pixel left untouched keeps its index. In order:
// 1. An indexed picture whose colour table, at every index its pixels use,
//    agrees with the palette or names an entry that the disc's picture does
//    not use: its indices are the pixels as they are. The palette stays
//    (mapIndicesKept), or takes the table's colour (bit 15 kept) at those
//    free entries where it differs (mapPaletteChanged; never with
//    keepPalette, which asks for agreement at every index used).
// 2. Any other picture: each pixel becomes the palette index of its colour.
//    Where several indices hold a colour that matches, the one the original
//    pixel has if it is among them, else the lowest. For fields of fewer
//    than 8 bits this is asked first of the matches by the file's own way
//    for each channel (the way that the most pixels showing their original
//    colour follow; truncating on a tie), then of the matches by any way:
//    an untouched pixel keeps its index, one painted with a palette colour
//    takes that colour rather than a neighbour. Colours the palette
//    does not have:
//    - in an indexed picture without keepPalette, each takes a free entry
//      that no pixel maps to, lowest first, in the order the colours first
//      appear (rows top first) (mapNewColours). More new colours than such
//      entries is a failure giving both counts; with `nearest` the palette
//      then stays and they are taken as below.
//    - else (true colour, keepPalette) a failure, or with `nearest` the
//      palette colour nearest to it (least sum of squared differences of
//      the three 5-bit components, a field of fewer than 8 bits widened as
//      the rounding writer widens it; on a tie the lower index).
#pragma once

#include <cstdint>
#include <string>

#include "driver/workspace.h"
#include "vardpack/picture_read.h"

struct MapOptions {
    bool keepPalette;  // --keep-palette: the palette may not change
    bool nearest;      // --nearest: a colour the palette lacks takes its nearest
};

// Which of the ways above gave the result.
enum MapRule : int {
    mapFailed = 0,
    mapIndicesKept = 1,     // 1: the indices are the pixels, the palette is unchanged
    mapByColour = 2,        // 2: pixels found by colour, the palette is unchanged
    mapPaletteChanged = 3,  // 1: the indices are the pixels, free entries took the table's colours
    mapNewColours = 4,      // 2: pixels found by colour, new colours put into free entries
};

struct ColourMapping {
    MapRule rule;
    Colour15 palette[256];  // the new palette words; the first colourCount are meaningful
    uint8_t* pixels;        // the caller's buffer of width x height indices, top row first
    int32_t nearestPixels;  // pixels that `nearest` gave a colour other than their own (rule 2)
    int32_t changedWords;   // palette words whose colour differs from before
    uint8_t changedEntries[256];  // the first changedWords: those words' indices, lowest first
};

// The 15-bit colour of an 8-bit red, green and blue.
Colour15 narrowColour(uint32_t red, uint32_t green, uint32_t blue);

// Maps `picture` onto the entry whose colourCount palette words (256 or 16,
// bit 15 included) and original pixels (one index a pixel, the picture's
// shape, top row first) are given. Fills `mapping` (its `pixels` set by the
// caller) and gives back its rule, or mapFailed with one short reason, e.g.
// "pixel (12, 40) has colour #F80810, which the palette does not have;
// 1,204 pixels have no colour in the palette", or "has 5 colours new to
// the palette, more than the 3 palette entries that the disc's picture
// does not use".
MapRule mapColours(const FilePicture& picture, const Colour15* palette, const uint8_t* originalPixels,
                   int32_t colourCount, MapOptions options, ColourMapping& mapping, std::string& reason);
