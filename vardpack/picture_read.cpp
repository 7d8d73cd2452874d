#include "vardpack/picture_read.h"

#include <cstdlib>
#include <cstring>

#include "common/thousands.h"
#include "vardpack/bmp_read.h"
#include "vardpack/png_read.h"

// One row a format, in the order of pictureFormats.
constexpr PictureReader pictureReaders[pictureFormatCount] = {
    {bmpFormat, hasBmpSignature, readBmp},
    {pngFormat, hasPngSignature, readPng},
};

namespace {

constexpr bool readersInOrder() {
    for (int32_t f = 0; f < pictureFormatCount; ++f)
        if (pictureReaders[f].format != f || pictureReaders[f].hasSignature == nullptr || pictureReaders[f].read == nullptr)
            return false;
    return true;
}
static_assert(readersInOrder(), "every format has its reader, in the order of pictureFormats");

// How the reasons write a shape: plain ASCII, as the console may not be UTF-8.
const char* const timesSign = " x ";

std::string shapeText(int64_t width, int64_t height) {
    return withThousands(width) + timesSign + withThousands(height);
}

// "320 x 224", "40 x 960 or 40 x 912", "a, b or c".
std::string shapesText(const PictureShape* shapes, int32_t count) {
    std::string text;
    for (int32_t i = 0; i < count; ++i) {
        if (i > 0) text += i == count - 1 ? " or " : ", ";
        text += shapeText(shapes[i].width, shapes[i].height);
    }
    return text;
}

// "not a BMP or PNG file": the formats named by their extensions.
std::string notAPictureReason() {
    std::string text = "not a ";
    for (int32_t f = 0; f < pictureFormatCount; ++f) {
        if (f > 0) text += f == pictureFormatCount - 1 ? " or " : ", ";
        text += pictureFormats[f].extension + 1;
    }
    return text + " file";
}

// The first pixel, top row first, whose index the table does not have.
bool checkIndices(const FilePicture& picture, std::string& reason) {
    const int64_t pixels = static_cast<int64_t>(picture.width) * picture.height;
    for (int64_t p = 0; p < pixels; ++p) {
        const int32_t index = picture.indices[p];
        if (index < picture.tableSize) continue;
        reason = "pixel (" + withThousands(p % picture.width) + ", " + withThousands(p / picture.width) +
                 ") uses colour index " + std::to_string(index) + ", but the colour table has " +
                 std::to_string(picture.tableSize) + (picture.tableSize == 1 ? " entry" : " entries");
        return false;
    }
    return true;
}

}  // namespace

bool takeFilePicture(FilePicture& picture) {
    picture.indices = static_cast<uint8_t*>(std::malloc(pictureMostPixels));
    picture.fields = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * pictureChannels * pictureMostPixels));
    if (picture.indices != nullptr && picture.fields != nullptr) return true;
    giveBackFilePicture(picture);
    return false;
}

void giveBackFilePicture(FilePicture& picture) {
    std::free(picture.indices);
    std::free(picture.fields);
    picture.indices = nullptr;
    picture.fields = nullptr;
}

// The one place that chooses a reader, by the file's signature, whatever
// its name says.
bool readPicture(const uint8_t* bytes, int64_t size, const PictureShape* shapes, int32_t shapeCount,
                 FilePicture& picture, std::string& reason) {
    std::memset(picture.tableAlpha, 0xFF, sizeof picture.tableAlpha);
    const PictureReader* reader = nullptr;
    for (const PictureReader& row : pictureReaders)
        if (reader == nullptr && row.hasSignature(bytes, size)) reader = &row;
    if (reader == nullptr) {
        reason = notAPictureReason();
        return false;
    }
    if (!reader->read(bytes, size, shapes, shapeCount, picture, reason)) return false;
    return !picture.indexed || checkIndices(picture, reason);
}

bool acceptShape(int64_t width, int64_t height, const PictureShape* shapes, int32_t shapeCount, std::string& reason) {
    bool shapeFits = false;
    for (int32_t i = 0; i < shapeCount; ++i) {
        if (width != shapes[i].width || height != shapes[i].height) continue;
        if (static_cast<int64_t>(shapes[i].width) * shapes[i].height > pictureMostPixels) {
            reason = "is " + shapeText(width, height) + " pixels, more than the " + withThousands(pictureMostPixels) +
                     " a picture may have";
            return false;
        }
        shapeFits = true;
    }
    if (!shapeFits) {
        reason = "is " + shapeText(width, height) + " pixels, not " + shapesText(shapes, shapeCount);
        return false;
    }
    return true;
}

uint8_t componentTo8Bits(uint32_t value, int32_t bits) {
    if (bits >= 8) return static_cast<uint8_t>(value >> (bits - 8));
    uint32_t wide = value;
    int32_t filled = bits;
    for (; filled < 8; filled += bits) wide = wide << bits | value;
    return static_cast<uint8_t>(wide >> (filled - 8));
}
