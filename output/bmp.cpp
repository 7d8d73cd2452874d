#include "output/bmp.h"

#include <cstring>

#include "common/little_endian.h"

namespace {

// A file is assembled here, headers and rows, and handed to the stream in
// pieces of this size. Every picture of a run fits whole (the largest file is
// 72,758 bytes), so with the stream unbuffered a file goes to the system in
// one write, copied once.
uint8_t fileImage[80 * 1024];
size_t fileImageUsed = 0;

// Hands the assembled bytes to the stream; false if the write fails.
bool flushFileImage(std::FILE* file) {
    const size_t bytes = fileImageUsed;
    fileImageUsed = 0;
    return bytes == 0 || std::fwrite(fileImage, 1, bytes, file) == bytes;
}

// Appends bytes to the file being assembled, handing full pieces on.
bool putBytes(std::FILE* file, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        const size_t room = sizeof fileImage - fileImageUsed;
        const size_t take = count < room ? count : room;
        std::memcpy(fileImage + fileImageUsed, bytes, take);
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

// The 4-bit format keeps the left pixel of a pair in the high nibble.
void swapNibbles(Workspace& ws) {
    uint8_t* pixels = ws.pictureBuffer;
    for (int32_t i = ws.pictureWidth * ws.pictureHeight / 2 - 1; i >= 0; --i)
        pixels[i] = static_cast<uint8_t>(pixels[i] << 4 | pixels[i] >> 4);
}

// Keeps the picture in the next slot of ws.keptPictures as the disc holds
// it, then leaves pictureBuffer as writing the file would have left it.
RunStatus keepPicture(Workspace& ws, int32_t colourCount) {
    KeptPictures& kept = *ws.keptPictures;
    const int32_t bytes = colourCount == 256 ? ws.pictureWidth * ws.pictureHeight : ws.pictureWidth * ws.pictureHeight / 2;
    if (kept.kept >= kept.capacity || bytes < 0 || bytes > keptPixelBytes) return runFailed;
    KeptPicture& picture = kept.pictures[kept.kept++];
    std::memcpy(picture.palette, ws.paletteBuffer, sizeof picture.palette);
    std::memcpy(picture.pixels, ws.pictureBuffer, static_cast<size_t>(bytes));
    picture.width = ws.pictureWidth;
    picture.height = ws.pictureHeight;
    picture.colourCount = colourCount;
    if (colourCount == 16) swapNibbles(ws);
    return runComplete;
}

}  // namespace

namespace {

// The file header, the info header and the colour table of a picture of
// ws.pictureWidth x ws.pictureHeight with the first colourCount words of
// paletteBuffer, from `at` on; gives back the position after them.
uint8_t* putHeaders(const Workspace& ws, int32_t colourCount, uint8_t* at) {
    const int32_t width = ws.pictureWidth;
    const int32_t height = ws.pictureHeight;
    const int32_t rowBytes = colourCount == 256 ? width : width / 2;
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
        const Colour15 word = static_cast<Colour15>(loadLittle16(ws.paletteBuffer + 2 * i));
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

RunStatus writePicture(Workspace& ws, const char* prefix, int32_t index, int32_t colourCount) {
    if (ws.keptPictures != nullptr) return keepPicture(ws, colourCount);
    char name[outputNameSize];
    outputName(prefix, index, name);

    const int32_t height = ws.pictureHeight;
    if (colourCount == 16) swapNibbles(ws);
    if (!createPicture(ws, name)) return runFailed;

    const int32_t rowBytes = colourCount == 256 ? ws.pictureWidth : ws.pictureWidth / 2;
    const int32_t rowPad = (4 - rowBytes % 4) % 4;
    // Header and colour table, built in memory and written in one piece.
    uint8_t header[bmpHeaderBytes + 4 * 256];
    const uint8_t* end = putHeaders(ws, colourCount, header);

    fileImageUsed = 0;
    bool written = putBytes(ws.outputFile, header, static_cast<size_t>(end - header));
    static const uint8_t zeros[3] = {0, 0, 0};
    for (int32_t row = height - 1; row >= 0 && written; --row) {
        const uint8_t* pixels = ws.pictureBuffer + static_cast<size_t>(row) * static_cast<size_t>(rowBytes);
        written = putBytes(ws.outputFile, pixels, static_cast<size_t>(rowBytes)) &&
                  putBytes(ws.outputFile, zeros, static_cast<size_t>(rowPad));
    }
    written = flushFileImage(ws.outputFile) && written;
    return closePicture(ws, name, written);
}

RunStatus writeAssembledTiledPicture(Workspace& ws, const char* prefix, int32_t index) {
    uint8_t* rows = ws.pictureBuffer + tiledRowsOffset;
    if (ws.keptPictures != nullptr) {
        KeptPictures& kept = *ws.keptPictures;
        if (kept.kept >= kept.capacity) return runFailed;
        KeptPicture& picture = kept.pictures[kept.kept++];
        std::memcpy(picture.palette, ws.paletteBuffer, sizeof picture.palette);
        for (int32_t row = 0; row < tiledAssembledHeight; ++row)
            std::memcpy(picture.pixels + row * tiledAssembledWidth,
                        rows + (tiledAssembledHeight - 1 - row) * tiledAssembledWidth, tiledAssembledWidth);
        picture.width = tiledAssembledWidth;
        picture.height = tiledAssembledHeight;
        picture.colourCount = 256;
        return runComplete;
    }
    char name[outputNameSize];
    outputName(prefix, index, name);
    if (!createPicture(ws, name)) return runFailed;
    ws.pictureWidth = tiledAssembledWidth;
    ws.pictureHeight = tiledAssembledHeight;
    putHeaders(ws, 256, ws.pictureBuffer);
    const bool written = std::fwrite(ws.pictureBuffer, 1, tiledAssembledFileBytes, ws.outputFile) == tiledAssembledFileBytes;
    return closePicture(ws, name, written);
}
