/*
 * Chooses a reader by signature, lets it fill the FilePicture, then checks what the formats share.
 * Table alpha is reset before the reader runs, and an indexed picture passes only once each
 * pixel's index is found in its colour table.
 */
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

// Runs at compile time. A format added without its row here leaves a zeroed row at the end of the
// array, whose null pointers stop the build.
constexpr bool readersInOrder() {
    for (int32_t f = 0; f < pictureFormatCount; ++f)
        if (pictureReaders[f].format != f || pictureReaders[f].hasSignature == nullptr || pictureReaders[f].read == nullptr)
            return false;
    return true;
}
static_assert(readersInOrder(), "every format has its reader, in the order of pictureFormats");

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
        // p counts along rows: at width 320, p = 650 is reported as (10, 2).
        reason = "pixel (" + withThousands(p % picture.width) + ", " + withThousands(p / picture.width) +
                 ") uses colour index " + std::to_string(index) + ", but the colour table has " +
                 std::to_string(picture.tableSize) + (picture.tableSize == 1 ? " entry" : " entries");
        return false;
    }
    return true;
}

}  // namespace

bool readPicture(const uint8_t* bytes, int64_t size, const PictureShape* shapes, int32_t shapeCount,
                 FilePicture& picture, std::string& reason) {
    // The picture's buffers are reused from file to file, and a PNG's tRNS may cover only the
    // first palette entries; the rest keep this opaque value instead of an earlier file's alpha.
    std::memset(picture.tableAlpha, 0xFF, sizeof picture.tableAlpha);
    const PictureReader* reader = nullptr;
    for (const PictureReader& row : pictureReaders)
        if (reader == nullptr && row.hasSignature(bytes, size)) reader = &row;
    if (reader == nullptr) {
        reason = notAPictureReason();
        return false;
    }
    if (!reader->read(bytes, size, shapes, shapeCount, picture, reason)) return false;
    // Pixels that are not indexed have their colours in fields, so indices is not looked at.
    return !picture.indexed || checkIndices(picture, reason);
}
