#include "vardpack/colour_map.h"

#include <cstdio>
#include <cstring>

#include "common/thousands.h"

namespace {

constexpr Colour15 colourBits = 0x7FFF;  // bits 0-14: red, green, blue
constexpr Colour15 keptBit = 0x8000;     // bit 15: no colour, kept as it was
constexpr int32_t colourSpace = 1 << 15;
constexpr int16_t noIndex = -1;

static_assert(colourSpace == colourBits + 1, "one slot for each 15-bit colour");

Colour15 tableColour(const FilePicture& picture, int32_t index) {
    const uint8_t* entry = picture.table[index];
    return narrowColour(entry[0], entry[1], entry[2]);
}

// The pixel's colour as the file gave it, 0xRRGGBB: each field of a
// direct-colour pixel widened to 8 bits.
uint32_t fileColour(const FilePicture& picture, int64_t at) {
    if (!picture.indexed) {
        const uint32_t* fields = picture.fields + at * pictureChannels;
        const int32_t* bits = picture.fieldBits;
        return static_cast<uint32_t>(componentTo8Bits(fields[redChannel], bits[redChannel])) << 16 |
               static_cast<uint32_t>(componentTo8Bits(fields[greenChannel], bits[greenChannel])) << 8 |
               componentTo8Bits(fields[blueChannel], bits[blueChannel]);
    }
    const uint8_t* entry = picture.table[picture.indices[at]];
    return static_cast<uint32_t>(entry[0]) << 16 | static_cast<uint32_t>(entry[1]) << 8 | entry[2];
}

Colour15 pixelColour(const FilePicture& picture, int64_t at) {
    const uint32_t colour = fileColour(picture, at);
    return narrowColour(colour >> 16 & 0xFF, colour >> 8 & 0xFF, colour & 0xFF);
}

int32_t squared(int32_t value) {
    return value * value;
}

// The palette index of least squared distance in 5-bit components; the
// lower index on a tie.
int16_t nearestIndex(Colour15 colour, const Colour15* palette, int32_t colourCount) {
    int32_t best = 0;
    int32_t bestDistance = 0x7FFFFFFF;
    for (int32_t i = 0; i < colourCount; ++i) {
        const int32_t word = palette[i];
        const int32_t distance = squared((colour & 31) - (word & 31)) + squared((colour >> 5 & 31) - (word >> 5 & 31)) +
                                 squared((colour >> 10 & 31) - (word >> 10 & 31));
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return static_cast<int16_t>(best);
}

std::string pixelName(const FilePicture& picture, int64_t at) {
    return "pixel (" + withThousands(at % picture.width) + ", " + withThousands(at / picture.width) + ")";
}

// Rule 2: every pixel by its colour.
MapRule mapByColours(const FilePicture& picture, const Colour15* palette, const uint8_t* originalPixels,
                     int32_t colourCount, MapOptions options, ColourMapping& mapping, std::string& reason) {
    // The lowest palette index of each colour, and (filled as met) the
    // nearest index for a colour the palette lacks.
    int16_t lowest[colourSpace];
    int16_t nearest[colourSpace];
    for (int32_t c = 0; c < colourSpace; ++c) lowest[c] = nearest[c] = noIndex;
    for (int32_t i = colourCount - 1; i >= 0; --i) lowest[palette[i] & colourBits] = static_cast<int16_t>(i);

    const int64_t pixels = static_cast<int64_t>(picture.width) * picture.height;
    int64_t missing = 0;
    int64_t firstMissing = 0;
    for (int64_t p = 0; p < pixels; ++p) {
        const Colour15 colour = pixelColour(picture, p);
        const uint8_t original = originalPixels[p];
        int16_t index = lowest[colour];
        if (original < colourCount && (palette[original] & colourBits) == colour) {
            index = original;
        } else if (index == noIndex) {
            if (missing++ == 0) firstMissing = p;
            if (nearest[colour] == noIndex) nearest[colour] = nearestIndex(colour, palette, colourCount);
            index = nearest[colour];
        }
        mapping.pixels[p] = static_cast<uint8_t>(index);
    }
    if (missing > 0 && !options.nearest) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%06X", fileColour(picture, firstMissing) & 0xFFFFFFu);
        reason = pixelName(picture, firstMissing) + " has colour #" + hex + ", which the palette does not have; " +
                 withThousands(missing) + (missing == 1 ? " pixel has" : " pixels have") + " no colour in the palette";
        return mapFailed;
    }
    mapping.nearestPixels = static_cast<int32_t>(missing);
    return mapByColour;
}

}  // namespace

Colour15 narrowColour(uint32_t red, uint32_t green, uint32_t blue) {
    return static_cast<Colour15>((red >> 3) | (green >> 3) << 5 | (blue >> 3) << 10);
}

MapRule mapColours(const FilePicture& picture, const Colour15* palette, const uint8_t* originalPixels,
                   int32_t colourCount, MapOptions options, ColourMapping& mapping, std::string& reason) {
    mapping.rule = mapFailed;
    mapping.nearestPixels = 0;
    mapping.changedWords = 0;
    std::memset(mapping.palette, 0, sizeof mapping.palette);
    std::memcpy(mapping.palette, palette, sizeof(Colour15) * static_cast<size_t>(colourCount));
    const int64_t pixels = static_cast<int64_t>(picture.width) * picture.height;

    if (picture.indexed) {
        bool used[pictureTableEntries] = {};
        for (int64_t p = 0; p < pixels; ++p) used[picture.indices[p]] = true;
        bool agrees = true;
        for (int32_t i = 0; i < pictureTableEntries && agrees; ++i)
            agrees = !used[i] || (i < colourCount && tableColour(picture, i) == (palette[i] & colourBits));
        if (agrees) {
            std::memcpy(mapping.pixels, picture.indices, static_cast<size_t>(pixels));
            return mapping.rule = mapIndicesKept;
        }
        if (!options.keepPalette) {
            bool inPalette[colourSpace] = {};
            for (int32_t i = 0; i < colourCount; ++i) inPalette[palette[i] & colourBits] = true;
            bool allInPalette = true;
            for (int32_t i = 0; i < pictureTableEntries && allInPalette; ++i)
                allInPalette = !used[i] || inPalette[tableColour(picture, i)];
            if (!allInPalette) {
                // Rule 3: the table's colours at the indices used.
                for (int64_t p = 0; p < pixels; ++p) {
                    if (picture.indices[p] < colourCount) continue;
                    reason = pixelName(picture, p) + " uses colour index " + std::to_string(picture.indices[p]) +
                             ", but with colours new to the palette a picture of " + std::to_string(colourCount) +
                             " colours needs every index below " + std::to_string(colourCount);
                    return mapFailed;
                }
                for (int32_t i = 0; i < colourCount; ++i) {
                    if (!used[i]) continue;
                    const Colour15 word = static_cast<Colour15>((palette[i] & keptBit) | tableColour(picture, i));
                    if (word != palette[i]) ++mapping.changedWords;
                    mapping.palette[i] = word;
                }
                std::memcpy(mapping.pixels, picture.indices, static_cast<size_t>(pixels));
                return mapping.rule = mapPaletteChanged;
            }
        }
    }
    return mapping.rule = mapByColours(picture, palette, originalPixels, colourCount, options, mapping, reason);
}
