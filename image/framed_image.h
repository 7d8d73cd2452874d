// Disc images that hold the disc's sectors one after another, each framed
// the same way: 2,048 bytes of user data alone (an ISO image), or the raw
// sector (2,352 bytes, MODE1 or MODE2 form 1), without its sync and header
// (2,336 bytes, MODE2), or with 96 bytes of subchannel after it (2,448).
// The framing is recognised from the content: the sync pattern and the
// mode in the header of sector 16, and the "CD001" of the volume descriptor
// that every ISO 9660 disc has there. Logical sector N is then a fixed
// place of the file, and reading it is one seek and one read.
#pragma once

#include <cstdint>
#include <cstdio>

#include "image/cd_sector.h"

// How each sector of the image is framed: what its bytes hold around the
// 2,048 of user data, and so how a changed one is checked and coded
// (image/framed_patch.h).
enum class Framing : int32_t {
    plain = 0,        // 2,048-byte sectors: the user data alone (an ISO image)
    mode1,            // 2,352-byte MODE1 sectors with sync and header
    mode2,            // 2,352-byte MODE2 form 1 sectors with sync and header
    headless,         // 2,336-byte MODE2 sectors without sync and header
    subchannelMode1,  // 2,448 bytes: a MODE1 sector and 96 bytes of subchannel
    subchannelMode2,  // 2,448 bytes: a MODE2 sector and 96 bytes of subchannel
};

// Where the user data of each sector lies in the image file.
struct ImageLayout {
    int64_t trackStart;   // byte of the image file where sector 0 begins
    int64_t imageEnd;     // bytes in the image file
    int32_t sectorBytes;  // 2048, 2336, 2352 or 2448
    int32_t dataOffset;   // of the 2,048 bytes of user data within a sector
    Framing framing;      // what sectorBytes and dataOffset make
};

// Finds the framing of the image open as `image`, whose sector 0 is at
// layout.trackStart: a volume descriptor ("CD001") must be in the user data
// of sector 16. The sector size already in layout.sectorBytes, if any (a
// cue sheet's track mode), is tried first. Sets layout.imageEnd from the
// file's size, and the framing. False, with no sector size, if no framing
// fits.
bool recogniseFraming(std::FILE* image, ImageLayout& layout);

// Reads up to count bytes of the user data of logical sector `sector`, from
// `offset` within it (offset + count <= 2,048); gives back how many the
// image holds of them.
int32_t readFramedSector(std::FILE* image, const ImageLayout& layout, int64_t sector, int32_t offset,
                         uint8_t* destination, int32_t count);

// The bytes of user data that the image holds from sector 0 on, taken as
// one run: 2,048 for every sector before the last one the file reaches
// into, and what it has of that one's user data.
int64_t framedDataEnd(const ImageLayout& layout);
