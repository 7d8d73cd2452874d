// An edited picture read back from its file, whatever the file's format,
// as a FilePicture (vardpack/file_picture.h). readPicture tells the format from the file's first bytes, asking
// each format's row of pictureReaders (the read half of the row of
// pictureFormats, output/picture_formats.h) in turn, and hands the file to
// that row's reader (vardpack/bmp_read.h for BMP files, vardpack/png_read.h
// for PNG files); what is checked the same way for every format (the shape,
// the indices against the table) is checked here.
//
// Every file is taken as hostile: the picture must have one of the shapes
// the caller accepts before any pixel is looked at, and any fault ends in
// one short reason, never in a read outside the file.
#pragma once

#include <cstdint>
#include <string>

#include "output/picture_formats.h"
#include "vardpack/file_picture.h"

// Reads the picture file bytes[0, size) into `picture` (whose buffers must
// have been taken). The picture must have one of the shapeCount shapes (each
// at most pictureMostPixels pixels). On failure gives back false with one
// short human-readable reason, e.g. "is 100 x 100 pixels, not 320 x 224".
bool readPicture(const uint8_t* bytes, int64_t size, const PictureShape* shapes, int32_t shapeCount,
                 FilePicture& picture, std::string& reason);

// The read half of a picture format: whether a file's first bytes are the
// format's (its signature, whatever the file's name says), and its reader,
// which fills `picture` (buffers taken) from bytes[0, size), its shape one
// of the shapeCount shapes, or gives back false with one short reason.
using HasPictureSignature = bool (*)(const uint8_t* bytes, int64_t size);
using ReadPictureFile = bool (*)(const uint8_t* bytes, int64_t size, const PictureShape* shapes, int32_t shapeCount,
                                 FilePicture& picture, std::string& reason);
struct PictureReader {
    PictureFormatId format;  // the row of pictureFormats that this one reads back
    HasPictureSignature hasSignature;
    ReadPictureFile read;
};
// One row a format, in the order of pictureFormats.
extern const PictureReader pictureReaders[pictureFormatCount];
