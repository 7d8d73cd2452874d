// The ISO 9660 file system (ECMA-119) of a disc image, read through the
// image's sectors alone (image/disc_image.h): whatever the kind of image,
// the walk sees logical sectors of 2,048 bytes.
//
// Only what the extractor needs: the primary volume descriptor, its
// directory records, names matched without regard to case and with or
// without ";1", files of one extent, read front to back.
#pragma once

#include <cstdint>

#include "image/disc_image.h"

// A file inside an image: its one extent, and how far it has been read.
struct ImageFile {
    int64_t firstSector;  // logical sector of the file's first byte
    int64_t size;         // bytes, as its directory record gives them
    int64_t position;     // of the next byte to deliver, 0 to size
};

// Looks up `path` ("OLM/SD.BIN": names separated by '/') from the root
// directory of the primary volume descriptor. False if any part of the path
// is missing or damaged, or the file is a directory, has more than one
// extent, is recorded interleaved, or begins outside the image.
bool findImageFile(DiscImage& image, const char* path, ImageFile& file);

// The bytes of `file` that `image` holds: its recorded size, or fewer
// where the image ends before the file does; exactly what readImageFile
// delivers of it read front to back. A reader that takes a file whole
// sizes it by this, never by the recorded size alone, which a damaged
// directory may give as anything up to 4 GiB.
int64_t imageFileHeld(const DiscImage& image, const ImageFile& file);

// Delivers up to `count` of the file's next bytes into `destination`; gives
// back how many. Never more than the file's recorded size, and only the
// bytes that the image holds: a truncated image gives a short count.
int32_t readImageFile(DiscImage& image, ImageFile& file, uint8_t* destination, int32_t count);
