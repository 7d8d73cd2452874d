// Uncompressed Windows bitmap output: BITMAPFILEHEADER (14 bytes),
// BITMAPINFOHEADER (40 bytes), a colour table of RGBQUAD entries, then the
// pixel rows bottom row first, each padded with zeros to a multiple of 4.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/workspace.h"
#include "output/picture_formats.h"
#include "output/picture_names.h"  // the names the pictures are written under

constexpr int32_t bmpHeaderBytes = 54;

// One colour table entry (blue, green, red, 0) widened from a Colour15 word:
// each 5-bit component moves to bits 3-7, bit 15 is dropped.
void widenColour(Colour15 word, uint8_t entry[4]);

// Encodes the picture as a whole BMP file into file[0, capacity): the
// headers, the colour table widened from its palette, then its rows bottom
// row first, each padded to a multiple of 4 bytes (with 16 colours the
// nibbles of each byte swapped, as the 4-bit format wants the left pixel
// high). Gives back the file's length, or pictureTooLarge (nothing written)
// if it does not fit: every picture of the disc fits ws.fileBuffer whole,
// only a shape that no disc has may not. The row of ".BMP" in
// pictureFormats (output/picture_formats.h); it needs no working buffer.
int64_t encodeBmpPicture(EncodeSpace& space, const Picture& picture, uint8_t* file, size_t capacity);
