#include "output/bmp.h"

#include <cstring>

#include "common/little_endian.h"
#include "picture/picture.h"

namespace {

// A file is assembled in ws.fileBuffer, headers and rows, and handed to the
// stream in one write, copied once: every picture of a run fits whole.
static_assert(bmpHeaderBytes + 4 * tiledColours + tiledWidth * tiledHeight <= fileBufferSize,
              "the largest picture's file, 72,758 bytes, is one write");

// The bytes of the picture's file: the headers, the colour table and the
// rows with their padding.
size_t bmpFileBytes(const Picture& picture) {
    const int32_t rowBytes = pictureRowBytes(picture);
    const int32_t rowPad = (4 - rowBytes % 4) % 4;
    return static_cast<size_t>(bmpHeaderBytes + 4 * picture.colourCount) +
           static_cast<size_t>(rowBytes + rowPad) * static_cast<size_t>(picture.height);
}

// Copies bytes to `at`; with `swapNibbles` each byte's two nibbles change
// places (the 4-bit format keeps the left pixel of a pair in the high
// nibble, the disc the low). Gives back the position after them.
uint8_t* putBytes(uint8_t* at, const uint8_t* bytes, size_t count, bool swapNibbles = false) {
    if (swapNibbles) {
        for (size_t i = 0; i < count; ++i) at[i] = static_cast<uint8_t>(bytes[i] << 4 | bytes[i] >> 4);
    } else if (count > 0) {
        std::memcpy(at, bytes, count);
    }
    return at + count;
}

}  // namespace

void widenColour(Colour15 word, uint8_t entry[4]) {
    entry[0] = static_cast<uint8_t>((word & 0x7C00u) >> 7);  // blue
    entry[1] = static_cast<uint8_t>((word & 0x03E0u) >> 2);  // green
    entry[2] = static_cast<uint8_t>((word & 0x001Fu) << 3);  // red
    entry[3] = 0;
}

namespace {

// The file header, the info header and the colour table of the picture,
// from `at` on; gives back the position after them.
uint8_t* putHeaders(const Picture& picture, uint8_t* at) {
    const int32_t width = picture.width;
    const int32_t height = picture.height;
    const int32_t colourCount = picture.colourCount;
    const int32_t rowBytes = pictureRowBytes(picture);
    const int32_t rowPad = (4 - rowBytes % 4) % 4;
    const uint32_t pixelOffset = 4u * static_cast<uint32_t>(colourCount) + bmpHeaderBytes;
    *at++ = 'B';  // bfType
    *at++ = 'M';
    at = storeLittle32(at, pixelOffset + static_cast<uint32_t>((rowBytes + rowPad) * height));  // bfSize
    at = storeLittle32(at, 0);                                         // bfReserved1, bfReserved2
    at = storeLittle32(at, pixelOffset);                               // bfOffBits
    at = storeLittle32(at, 40);                                        // biSize
    at = storeLittle32(at, static_cast<uint32_t>(width));              // biWidth
    at = storeLittle32(at, static_cast<uint32_t>(height));             // biHeight > 0: bottom row first
    at = storeLittle16(at, 1);                                         // biPlanes
    at = storeLittle16(at, colourCount == 256 ? 8 : 4);                // biBitCount
    at = storeLittle32(at, 0);                                         // biCompression: none
    at = storeLittle32(at, 0);                                         // biSizeImage
    at = storeLittle32(at, 0);                                         // biXPelsPerMeter
    at = storeLittle32(at, 0);                                         // biYPelsPerMeter
    at = storeLittle32(at, static_cast<uint32_t>(colourCount));        // biClrUsed
    at = storeLittle32(at, 0);                                         // biClrImportant
    for (int32_t i = 0; i < colourCount; ++i, at += 4) {
        const Colour15 word = static_cast<Colour15>(loadLittle16(picture.palette + 2 * i));
        widenColour(word, at);
    }
    return at;
}

}  // namespace

int64_t encodeBmpPicture(EncodeSpace&, const Picture& picture, uint8_t* file, size_t capacity) {
    // A picture of a shape that no disc has may be too large to assemble.
    if (bmpFileBytes(picture) > capacity) return pictureTooLarge;
    const int32_t rowBytes = pictureRowBytes(picture);
    const int32_t rowPad = (4 - rowBytes % 4) % 4;
    uint8_t* at = putHeaders(picture, file);
    static const uint8_t zeros[3] = {0, 0, 0};
    const bool swap = picture.colourCount == 16;
    for (int32_t row = picture.height - 1; row >= 0; --row) {
        const uint8_t* pixels = picture.rows + static_cast<size_t>(row) * static_cast<size_t>(rowBytes);
        at = putBytes(at, pixels, static_cast<size_t>(rowBytes), swap);
        at = putBytes(at, zeros, static_cast<size_t>(rowPad));
    }
    return static_cast<int64_t>(at - file);
}
