// The picture reader (readPicture, and through it the PNG reader) on any
// bytes. The input sits flush against the end of its own allocation, so a
// read past the file is a read past the buffer, which AddressSanitizer
// reports.
//
// Besides the disc's three shapes, the shape that the file's IHDR names
// (if it fits the buffers) is accepted, so that small inputs reach the
// inflation, the filters and the interlace. A picture read must keep the
// reader's promises: a reason exactly on failure, one of the shapes,
// indices below the table and fields below their widths, the widths those
// a PNG has (the file's depth, alpha of that depth or of one bit), and every
// entry past the table opaque.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vardpack/picture_read.h"

namespace {

uint32_t big32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
           static_cast<uint32_t>(at[2]) << 8 | at[3];
}

// The width and height that the first chunk names, if it is read as IHDR.
bool headerShape(const uint8_t* data, size_t size, PictureShape& shape) {
    if (size < 24) return false;
    const uint32_t width = big32(data + 16), height = big32(data + 20);
    if (width == 0 || height == 0 || width > pictureMostPixels || height > pictureMostPixels ||
        static_cast<uint64_t>(width) * height > pictureMostPixels)
        return false;
    shape = {static_cast<int32_t>(width), static_cast<int32_t>(height)};
    return true;
}

bool isDepth(int32_t bits) {
    return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FilePicture picture{};
    if (picture.indices == nullptr && !takeFilePicture(picture)) std::abort();

    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
    if (size > 0) std::memcpy(bytes, data, size);
    PictureShape shapes[4] = {{320, 224}, {40, 960}, {40, 912}, {0, 0}};
    const int32_t shapeCount = headerShape(bytes, size, shapes[3]) ? 4 : 3;

    std::string reason;
    const bool read = readPicture(bytes, static_cast<int64_t>(size), shapes, shapeCount, picture, reason);
    std::free(bytes);
    if (read != reason.empty()) std::abort();
    if (!read) return 0;
    bool shaped = false;
    for (int32_t i = 0; i < shapeCount; ++i)
        shaped = shaped || (picture.width == shapes[i].width && picture.height == shapes[i].height);
    if (!shaped || picture.tableSize < 0 || picture.tableSize > pictureTableEntries) std::abort();
    const int64_t pixels = static_cast<int64_t>(picture.width) * picture.height;
    if (picture.indexed) {
        for (int64_t p = 0; p < pixels; ++p)
            if (picture.indices[p] >= picture.tableSize) std::abort();
        for (int32_t i = picture.tableSize; i < pictureTableEntries; ++i)
            if (picture.tableAlpha[i] != 0xFF) std::abort();
        for (int32_t c = 0; c < pictureChannels; ++c)
            if (picture.fieldBits[c] != 0) std::abort();
        return 0;
    }
    // A BMP that the signature lets through has widths of its own.
    if (data[0] == 'B') return 0;
    const int32_t depth = picture.fieldBits[redChannel];
    if (!isDepth(depth) || picture.fieldBits[greenChannel] != depth || picture.fieldBits[blueChannel] != depth)
        std::abort();
    const int32_t alphaBits = picture.fieldBits[alphaChannel];
    if (alphaBits != 0 && alphaBits != 1 && alphaBits != depth) std::abort();
    for (int64_t p = 0; p < pixels; ++p)
        for (int32_t c = 0; c < pictureChannels; ++c) {
            const int32_t bits = picture.fieldBits[c];
            if (picture.fields[p * pictureChannels + c] >> bits != 0) std::abort();
        }
    return 0;
}
