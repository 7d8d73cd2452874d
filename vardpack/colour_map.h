// Deciding an entry's new palette words and pixel indices from a picture
// read back (vardpack/file_picture.h) and what the entry holds on the disc.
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
// The palette changes only where the user changed it: every pixel shows
// the file's colour, and one whose colour is left as it was keeps its index
// (unless the user recoloured its entry). In order:
// 1. An indexed picture keeps the palette's order when every index its
//    pixels use is an entry of the palette and, among the pixels that show
//    their original pixel's colour, at least half have its index too (a
//    tie, or no such pixel, counts as kept). Each index that pixels use
//    and whose table colour is not the palette's is then either moved, if
//    more of its pixels lie on original pixels of that colour than on
//    original pixels of its own entry (an editor rearranged the palette:
//    its pixels go back by colour; those painted with it elsewhere, on
//    neither, do not count), or recoloured: the entry takes the table's colour, bit 15 kept (never
//    with keepPalette, which takes no colour from the file). An entry that
//    no pixel uses keeps its word. Every pixel then keeps its index, but
//    one of a moved index, found by its colour among the new words as in 2:
//    mapIndicesKept with the palette as it was, else mapPaletteChanged.
// 2. Any other picture: each pixel becomes the palette index of its colour.
//    Where several indices hold a colour that matches, the one the original
//    pixel has if it is among them, else the lowest. For fields of fewer
//    than 8 bits this is asked first of the matches by the file's own way
//    for each channel (the way that the most pixels showing their original
//    colour follow; truncating on a tie), then of the matches by any way:
//    an untouched pixel keeps its index, one painted with a palette colour
//    takes that colour rather than a neighbour (mapByColour). Colours the
//    palette does not have (in 1 too, where a moved entry's colour went to
//    an entry recoloured):
//    - in an indexed picture without keepPalette, each takes a free entry
//      (one that no original pixel uses, no pixel maps to and the file
//      did not recolour), lowest first, in the order the colours first
//      appear (rows top first) (mapNewColours in 2). More new colours than
//      such entries is a failure giving both counts; with `nearest` the
//      palette then stays and they are taken as below.
//    - else (true colour, keepPalette) a failure, or with `nearest` the
//      palette colour nearest to it (least sum of squared differences of
//      the three 5-bit components, a field of fewer than 8 bits widened as
//      the rounding writer widens it; on a tie the lower index). The
//      failure says how many of those pixels are transparent, if any are
//      (an editor may have saved erased pixels as black), else that
//      --nearest would take them.
#pragma once

#include <cstdint>
#include <string>

#include "driver/workspace.h"
#include "vardpack/file_picture.h"

struct MapOptions {
    bool keepPalette;  // --keep-palette: the palette may not change
    bool nearest;      // --nearest: a colour the palette lacks takes its nearest
};

// Which of the ways above gave the result.
enum MapRule : int {
    mapFailed = 0,
    mapIndicesKept = 1,     // 1: the palette's order kept, the palette unchanged
    mapByColour = 2,        // 2: pixels found by colour, the palette unchanged
    mapPaletteChanged = 3,  // 1: the palette's order kept, entries recoloured (or new colours in free entries)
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

// Whether pixel `at` of `picture` is not fully opaque: its alpha below its
// field's maximum, or its table entry's alpha below 255. A picture without
// alpha has none such.
bool pixelTransparent(const FilePicture& picture, int64_t at);

// Maps `picture` onto the entry whose colourCount palette words (256 or 16,
// bit 15 included) and original pixels (one index a pixel, the picture's
// shape, top row first) are given. Fills `mapping` (its `pixels` set by the
// caller) and gives back its rule, or mapFailed with one short reason, e.g.
// "pixel (12, 40) has colour #F80810, which the palette does not have;
// 1,204 pixels have no colour in the palette; --nearest takes the nearest
// palette colour for each", or "has 5 colours new to
// the palette, more than the 3 palette entries that the disc's picture
// does not use".
MapRule mapColours(const FilePicture& picture, const Colour15* palette, const uint8_t* originalPixels,
                   int32_t colourCount, MapOptions options, ColourMapping& mapping, std::string& reason);
