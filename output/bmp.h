// Uncompressed Windows bitmap output: BITMAPFILEHEADER (14 bytes),
// BITMAPINFOHEADER (40 bytes), a colour table of RGBQUAD entries, then the
// pixel rows bottom row first, each padded with zeros to a multiple of 4.
#pragma once

#include <cstdint>

#include "driver/workspace.h"
#include "output/picture_names.h"  // the names the pictures are written under

constexpr int32_t bmpHeaderBytes = 54;

// One colour table entry (blue, green, red, 0) widened from a Colour15 word:
// each 5-bit component moves to bits 3-7, bit 15 is dropped.
void widenColour(Colour15 word, uint8_t entry[4]);

// Writes pictureBuffer (pictureWidth x pictureHeight, with the first
// colourCount words of paletteBuffer) as <prefix><code>.BMP in the current
// directory and closes it. colourCount is 256 (one byte a pixel) or 16 (two
// pixels a byte, left pixel in the low nibble; the nibbles of pictureBuffer
// are swapped in place first, as the 4-bit format wants the left pixel high).
// On failure prints "file create errror.[name]" or "file write error.[name]".
// With ws.keptPictures set it writes no file: the picture goes to the next
// slot there (runFailed if none is left), pictureBuffer changing as it would.
RunStatus writePicture(Workspace& ws, const char* prefix, int32_t index, int32_t colourCount);

// A 320 x 224 picture of 256 colours assembled in pictureBuffer as its
// file's bytes: room for the headers and the colour table first, then the
// rows bottom row first, 320 bytes each with no padding. Its file is then
// one write from pictureBuffer, with no copy of the rows.
constexpr int32_t tiledAssembledWidth = 320;
constexpr int32_t tiledAssembledHeight = 224;
constexpr int32_t tiledRowsOffset = bmpHeaderBytes + 4 * 256;  // 1,078
constexpr size_t tiledAssembledFileBytes = tiledRowsOffset + tiledAssembledWidth * tiledAssembledHeight;  // 72,758
static_assert(tiledAssembledWidth % 4 == 0, "the rows of a tiled picture need no padding");
static_assert(tiledAssembledFileBytes <= pictureBufferSize, "the file's bytes fit pictureBuffer");

// Puts the headers and the colour table (paletteBuffer's 256 words) in front
// of the rows that the caller assembled from tiledRowsOffset on and writes
// the whole as <prefix><code>.BMP, as writePicture would have written the
// same picture; with ws.keptPictures it keeps the picture, top row first,
// instead. Sets pictureWidth and pictureHeight to 320 x 224.
RunStatus writeAssembledTiledPicture(Workspace& ws, const char* prefix, int32_t index);
