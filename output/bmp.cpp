#include "output/bmp.h"

#include <cstring>

#include "common/little_endian.h"
#include "driver/disc_layout.h"

namespace {

// A file is assembled here, headers and rows, and handed to the stream in
// pieces of this size. Every picture of a run fits whole (the largest file is
// 72,758 bytes), so with the stream unbuffered a file goes to the system in
// one write, copied once.
uint8_t fileImage[80 * 1024];
size_t fileImageUsed = 0;
static_assert(bmpHeaderBytes + 4 * tiledColours + tiledWidth * tiledHeight <= sizeof fileImage,
              "the largest picture's file, 72,758 bytes, is one write");

// Hands the assembled bytes to the stream; false if the write fails.
bool flushFileImage(std::FILE* file) {
    const size_t bytes = fileImageUsed;
    fileImageUsed = 0;
    return bytes == 0 || std::fwrite(fileImage, 1, bytes, file) == bytes;
}

// Appends bytes to the file being assembled, handing full pieces on; with
// `swapNibbles` each byte's two nibbles change places (the 4-bit format
// keeps the left pixel of a pair in the high nibble, the disc the low).
bool putBytes(std::FILE* file, const uint8_t* bytes, size_t count, bool swapNibbles = false) {
    while (count > 0) {
        const size_t room = sizeof fileImage - fileImageUsed;
        const size_t take = count < room ? count : room;
        if (swapNibbles) {
            for (size_t i = 0; i < take; ++i)
                fileImage[fileImageUsed + i] = static_cast<uint8_t>(bytes[i] << 4 | bytes[i] >> 4);
        } else {
            std::memcpy(fileImage + fileImageUsed, bytes, take);
        }
        fileImageUsed += take;
        bytes += take;
        count -= take;
        if (fileImageUsed == sizeof fileImage && !flushFileImage(file)) return false;
    }
    return true;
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

// Creates the file `name` unbuffered in ws.outputFile: the bytes come in
// whole pieces. False, with its message, if it cannot be created.
bool createPicture(Workspace& ws, const char* name) {
    ws.outputFile = std::fopen(name, "wb");
    if (ws.outputFile == nullptr) {
        // "errror" with three r's is the tool's own message, letter for
        // letter: scripts that read the console match it, so it stays.
        std::printf("file create errror.[%s]\n", name);
        return false;
    }
    std::setvbuf(ws.outputFile, nullptr, _IONBF, 0);
    return true;
}

// Closes the file. The data reach it only when the stream is flushed: the
// close is part of the write, and a full disk shows there.
RunStatus closePicture(Workspace& ws, const char* name, bool written) {
    const bool closed = std::fclose(ws.outputFile) == 0;
    ws.outputFile = nullptr;
    if (!written || !closed) {
        std::printf("file write error.[%s]\n", name);
        return runFailed;
    }
    return runComplete;
}

}  // namespace

RunStatus writeWholePicture(Workspace& ws, const char* name, const uint8_t* bytes, size_t count) {
    if (!createPicture(ws, name)) return runFailed;
    const bool written = count == 0 || std::fwrite(bytes, 1, count, ws.outputFile) == count;
    return closePicture(ws, name, written);
}

RunStatus writeBmpPicture(Workspace& ws, const Picture& picture, const char* prefix, int32_t index) {
    char name[outputNameSize];
    outputName(prefix, index, name);
    if (!createPicture(ws, name)) return runFailed;

    const int32_t rowBytes = pictureRowBytes(picture);
    const int32_t rowPad = (4 - rowBytes % 4) % 4;
    uint8_t header[bmpHeaderBytes + 4 * 256];
    const uint8_t* end = putHeaders(picture, header);

    fileImageUsed = 0;
    bool written = putBytes(ws.outputFile, header, static_cast<size_t>(end - header));
    static const uint8_t zeros[3] = {0, 0, 0};
    const bool swap = picture.colourCount == 16;
    for (int32_t row = picture.height - 1; row >= 0 && written; --row) {
        const uint8_t* pixels = picture.rows + static_cast<size_t>(row) * static_cast<size_t>(rowBytes);
        written = putBytes(ws.outputFile, pixels, static_cast<size_t>(rowBytes), swap) &&
                  putBytes(ws.outputFile, zeros, static_cast<size_t>(rowPad));
    }
    written = flushFileImage(ws.outputFile) && written;
    return closePicture(ws, name, written);
}
