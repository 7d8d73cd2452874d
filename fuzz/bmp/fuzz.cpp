// The picture reader (readPicture, and through it the BMP reader) and the
// colour mapping on any bytes. The input sits flush
// against the end of its own allocation, so a read past the file is a read
// past the buffer, which AddressSanitizer reports.
//
// The reader accepts only the shapes it is given; besides the disc's three,
// the shape the file's own header names (if it fits the buffers) is
// accepted, so that small inputs reach the pixel decoders. A picture read
// must keep the reader's promises (indices below the table, field values
// below their widths, no fields for an indexed picture), and then goes
// through the mapping, whose results are checked against what each rule
// promises.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vardpack/colour_map.h"
#include "vardpack/picture_read.h"

namespace {

uint32_t word32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

// The width and height that the header names, if it can be read.
bool headerShape(const uint8_t* data, size_t size, PictureShape& shape) {
    if (size < 26) return false;
    int64_t width, height;
    if (word32(data + 14) == 12) {
        width = data[18] | data[19] << 8;
        height = data[20] | data[21] << 8;
    } else {
        width = static_cast<int32_t>(word32(data + 18));
        height = static_cast<int32_t>(word32(data + 22));
        if (height < 0) height = -height;
    }
    if (width <= 0 || height <= 0 || width * height > pictureMostPixels) return false;
    shape = {static_cast<int32_t>(width), static_cast<int32_t>(height)};
    return true;
}

uint32_t fileColour(const FilePicture& picture, int64_t p) {
    if (!picture.indexed) {
        const uint32_t* fields = picture.fields + p * pictureChannels;
        return static_cast<uint32_t>(componentTo8Bits(fields[redChannel], picture.fieldBits[redChannel])) << 16 |
               static_cast<uint32_t>(componentTo8Bits(fields[greenChannel], picture.fieldBits[greenChannel])) << 8 |
               componentTo8Bits(fields[blueChannel], picture.fieldBits[blueChannel]);
    }
    const uint8_t* entry = picture.table[picture.indices[p]];
    return static_cast<uint32_t>(entry[0]) << 16 | static_cast<uint32_t>(entry[1]) << 8 | entry[2];
}

Colour15 colourOf(uint32_t rgb) {
    return narrowColour(rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF);
}

// Whether pixel p shows the palette word's colour: an indexed pixel or a
// field of 8 bits or more at 5 bits, a narrower field if a truncating,
// flooring or rounding writer gives it for vard's 8 x c, or if it widens
// by repeated bits to c; with everyWay, only if every one of these gives it.
bool matches(const FilePicture& picture, int64_t p, Colour15 word, bool everyWay = false) {
    if (picture.indexed) return colourOf(fileColour(picture, p)) == (word & 0x7FFF);
    for (int32_t c = redChannel; c <= blueChannel; ++c) {
        const uint32_t component = static_cast<uint32_t>(word >> (5 * c) & 31);
        const uint32_t field = picture.fields[p * pictureChannels + c];
        const int32_t bits = picture.fieldBits[c];
        if (bits >= 8) {
            if (static_cast<uint32_t>(componentTo8Bits(field, bits) >> 3) != component) return false;
            continue;
        }
        const double exact = 8.0 * component * ((1 << bits) - 1) / 255.0;
        const uint32_t truncated = (8 * component) >> (8 - bits);
        const uint32_t floored = static_cast<uint32_t>(exact);
        const uint32_t rounded = static_cast<uint32_t>(exact + 0.5);
        const bool repeated = static_cast<uint32_t>(componentTo8Bits(field, bits) >> 3) == component;
        const int32_t ways = (field == truncated) + (field == floored) + (field == rounded) + repeated;
        if (ways == 0 || (everyWay && ways < 4)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FilePicture picture{};
    static uint8_t* original = static_cast<uint8_t*>(std::malloc(pictureMostPixels));
    static uint8_t* mapped = static_cast<uint8_t*>(std::malloc(pictureMostPixels));
    if (picture.indices == nullptr && !takeFilePicture(picture)) std::abort();

    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
    if (size > 0) std::memcpy(bytes, data, size);
    PictureShape shapes[4] = {{320, 224}, {40, 960}, {40, 912}, {0, 0}};
    const int32_t shapeCount = headerShape(bytes, size, shapes[3]) ? 4 : 3;

    std::string reason;
    const bool read = readPicture(bytes, static_cast<int64_t>(size), shapes, shapeCount, picture, reason);
    if (read != reason.empty()) std::abort();  // a reason exactly on failure
    if (!read) {
        std::free(bytes);
        return 0;
    }
    bool shaped = false;
    for (int32_t i = 0; i < shapeCount; ++i)
        shaped = shaped || (picture.width == shapes[i].width && picture.height == shapes[i].height);
    if (!shaped || picture.tableSize < 0 || picture.tableSize > pictureTableEntries) std::abort();
    // A BMP is indexed at 8 bits a pixel and fewer (a grey PNG is not).
    if (bytes[0] == 'B' && picture.indexed != (picture.bitsPerPixel <= 8)) std::abort();
    const int64_t pixels = static_cast<int64_t>(picture.width) * picture.height;
    if (picture.indexed)
        for (int64_t p = 0; p < pixels; ++p)
            if (picture.indices[p] >= picture.tableSize) std::abort();
    for (int32_t c = 0; c < pictureChannels; ++c) {
        const int32_t bits = picture.fieldBits[c];
        const int32_t least = picture.indexed || c == alphaChannel ? 0 : 1;
        if (bits < least || bits > 32 || (picture.indexed && bits != 0)) std::abort();
        if (picture.indexed) continue;
        for (int64_t p = 0; p < pixels; ++p) {
            const uint32_t value = picture.fields[p * pictureChannels + c];
            if (bits < 32 && value >> bits != 0) std::abort();
        }
    }

    // An entry made from the input: the first byte picks 16 or 256 colours
    // and the options; the palette is the picture's own first colours, one
    // of them changed when the byte says so, so that every rule is met.
    const uint8_t choice = bytes[size / 2];
    const int32_t colourCount = choice & 1 ? 16 : 256;
    const MapOptions options = {(choice & 2) != 0, (choice & 4) != 0};
    Colour15 palette[256];
    for (int32_t i = 0; i < colourCount; ++i) {
        const Colour15 colour = picture.indexed
                                    ? narrowColour(picture.table[i][0], picture.table[i][1], picture.table[i][2])
                                    : colourOf(fileColour(picture, (i * 7919) % pixels));
        palette[i] = static_cast<Colour15>(colour | (i % 5 == 0 ? 0x8000 : 0));
    }
    if (choice & 8) palette[choice >> 4] ^= 0x0421;
    for (int64_t p = 0; p < pixels; ++p) original[p] = static_cast<uint8_t>((p * 31 + choice) % colourCount);

    ColourMapping mapping{};
    mapping.pixels = mapped;
    const MapRule rule = mapColours(picture, palette, original, colourCount, options, mapping, reason);
    if ((rule == mapFailed) == reason.empty() || rule != mapping.rule) std::abort();
    if (rule == mapFailed) {
        std::free(bytes);
        return 0;
    }
    // Every pixel keeps its colour but those that --nearest changed. Where
    // the palette's order is kept, a pixel keeps the file's index unless
    // that index's new word does not show its colour (the entry moved);
    // where pixels are found by colour, one whose original index still has
    // its colour keeps that index (for a narrow field, where it holds that
    // colour by every way, whichever is the file's). An entry that the
    // original pixels use changes only where the order is kept; the
    // entries that change are the ones listed.
    const bool orderKept = rule == mapIndicesKept || rule == mapPaletteChanged;
    if (orderKept && !picture.indexed) std::abort();
    bool originalUses[256] = {};
    for (int64_t p = 0; p < pixels; ++p) originalUses[original[p]] = true;
    int64_t otherColour = 0;
    for (int64_t p = 0; p < pixels; ++p) {
        const uint8_t index = mapped[p];
        if (index >= colourCount) std::abort();
        if (!matches(picture, p, mapping.palette[index])) ++otherColour;
        if (orderKept) {
            const uint8_t own = picture.indices[p];
            if (index != own && matches(picture, p, mapping.palette[own])) std::abort();
        } else if (matches(picture, p, palette[original[p]], true) && index != original[p]) {
            std::abort();
        }
    }
    if (otherColour != mapping.nearestPixels || (otherColour > 0 && !options.nearest)) std::abort();
    int32_t changed = 0;
    for (int32_t i = 0; i < colourCount; ++i) {
        if ((mapping.palette[i] & 0x8000) != (palette[i] & 0x8000)) std::abort();  // bit 15 kept
        if (mapping.palette[i] == palette[i]) continue;
        if (rule == mapIndicesKept || rule == mapByColour || (rule == mapNewColours && originalUses[i])) std::abort();
        if (changed >= mapping.changedWords || mapping.changedEntries[changed++] != i) std::abort();
    }
    if (changed != mapping.changedWords) std::abort();
    std::free(bytes);
    return 0;
}
