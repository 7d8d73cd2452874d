// Reading an edited picture back from a PNG file held in memory.
//
// Every file that a conforming encoder writes is read: colour types 0
// (grey), 2 (RGB), 3 (indexed), 4 (grey and alpha) and 6 (RGB and alpha),
// each at the bit depths the format gives it (1, 2, 4, 8 and 16), rows
// interlaced (Adam7) or not, every filter type, the image data split over
// any number of IDAT chunks, a PLTE of fewer than 256 entries, and tRNS:
// alpha for the entries of an indexed picture, one colour that is
// transparent in a grey or RGB one. Ancillary chunks are otherwise skipped.
//
// An indexed file keeps its PLTE and its indices as the file has them; a
// grey file gives each pixel's grey as its red, green and blue field, and
// every sample is a field of the file's bit depth (a 16-bit sample is
// narrowed by its top byte, as componentTo8Bits does). Alpha is a field of
// the same depth, or for tRNS's colour a field of one bit: 0 for a pixel of
// that colour, 1 for any other.
//
// Every chunk is taken as hostile: its CRC is checked, the critical chunks
// must come in the format's order, the shape is checked against the
// caller's before the image data are inflated, and the inflation is bounded
// by the bytes that IHDR's shape and depth give the rows.
#pragma once

#include <cstdint>
#include <string>

#include "vardpack/file_picture.h"

// True if bytes[0, size) begin with the 8-byte PNG signature.
bool hasPngSignature(const uint8_t* bytes, int64_t size);

// Reads the PNG file bytes[0, size) into `picture` (whose buffers must have
// been taken), for readPicture, which also checks the indices against the
// colour table. The picture must have one of the shapeCount shapes. On
// failure gives back false with one short reason.
bool readPng(const uint8_t* bytes, int64_t size, const PictureShape* shapes, int32_t shapeCount, FilePicture& picture,
             std::string& reason);
