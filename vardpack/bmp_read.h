// Reading an edited picture back from a Windows bitmap file held in memory.
//
// Accepted, as editors and libraries write them: the 12-byte core header and
// the 40, 52, 56, 108 (V4) and 124-byte (V5) info headers; rows bottom-up or
// (info headers only) top-down; 1, 4, 8, 16, 24 and 32 bits a pixel; no
// compression, RLE8, RLE4, and bit fields for 16 and 32 bits (BI_BITFIELDS,
// BI_ALPHABITFIELDS), with alpha under an alpha mask. An indexed file (1, 4
// or 8 bits) keeps its colour table and its indices as the file has them; a
// direct-colour file gives each pixel's field values (vardpack/file_picture.h).
//
// Every header field is taken as hostile: the picture must have one of the
// shapes the caller accepts before any pixel is looked at, every offset and
// count is checked against the file's size in 64-bit arithmetic, and any
// fault ends in one short reason, never in a read outside the file.
#pragma once

#include <cstdint>
#include <string>

#include "vardpack/file_picture.h"

// True if bytes[0, size) begin as a bitmap file does, with "BM".
bool hasBmpSignature(const uint8_t* bytes, int64_t size);

// Reads the bitmap file bytes[0, size) into `picture` (whose buffers must
// have been taken), for readPicture, which also checks the indices against
// the colour table. The picture must have one of the shapeCount shapes. On
// failure gives back false with one short reason.
//
// An indexed file keeps its colour table and its indices as the file has
// them. A direct-colour file gives the field values under its masks: 5-5-5
// (the top bit unused) for 16 bits without bit fields, 8-8-8 for 24 bits and
// for 32 bits without bit fields (the top byte unused), and the masks' own
// widths with bit fields. With bit fields, alpha is the field under the
// alpha mask where the header has one (56 bytes or more, or after a 40-byte
// header with BI_ALPHABITFIELDS) and it is one run of bits inside the pixel;
// no file is refused for its alpha mask, which otherwise gives no alpha.
bool readBmp(const uint8_t* bytes, int64_t size, const PictureShape* shapes, int32_t shapeCount, FilePicture& picture,
             std::string& reason);
