/*
 * Allocates a picture's pixel buffers once at the largest permitted size, so that a shape which
 * passes the check here fits them without another allocation. The shape check writes its reason
 * only when it refuses. Field conversion is separate and keeps no state.
 */
#include "vardpack/file_picture.h"

#include <cstdlib>
#include <cstring>

#include "common/thousands.h"

namespace {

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

}  // namespace

bool takeFilePicture(FilePicture& picture) {
    // The picture must hold no buffers yet, as old pointers are overwritten unfreed. Both are set
    // before the test, so a half-failed attempt can be given back whole.
    picture.indices = static_cast<uint8_t*>(std::malloc(pictureMostPixels));
    picture.fields = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * pictureChannels * pictureMostPixels));
    if (picture.indices != nullptr && picture.fields != nullptr) return true;
    giveBackFilePicture(picture);
    return false;
}

void giveBackFilePicture(FilePicture& picture) {
    std::free(picture.indices);
    std::free(picture.fields);
    // Nulling makes a second give-back harmless.
    picture.indices = nullptr;
    picture.fields = nullptr;
}

// The one place that chooses a reader, by the file's signature, whatever
// its name says.
bool acceptShape(int64_t width, int64_t height, const PictureShape* shapes, int32_t shapeCount, std::string& reason) {
    bool shapeFits = false;
    for (int32_t i = 0; i < shapeCount; ++i) {
        if (width != shapes[i].width || height != shapes[i].height) continue;
        // Widened before multiplying, so a large listed shape cannot overflow 32 bits.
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
    // Needs bits of at least 1, or the loop never ends, and a value below 2^bits. For 5 bits, 19
    // becomes 19 << 5 | 19 = 627 with 10 bits filled, and 627 >> 2 gives 156.
    uint32_t wide = value;
    int32_t filled = bits;
    for (; filled < 8; filled += bits) wide = wide << bits | value;
    return static_cast<uint8_t>(wide >> (filled - 8));
}
