#include "vardpack/colour_map.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "common/thousands.h"

namespace {

constexpr Colour15 colourBits = 0x7FFF;  // bits 0-14: red, green, blue
constexpr Colour15 keptBit = 0x8000;     // bit 15: no colour, kept as it was
constexpr int32_t colourSpace = 1 << 15;
constexpr int32_t componentBits = 5;     // each of a palette word's red, green and blue
constexpr int32_t componentMask = (1 << componentBits) - 1;
constexpr int16_t noIndex = -1;
constexpr int32_t paletteEntries = 256;
constexpr int32_t setWords = paletteEntries / 64;  // a set of palette indices, one bit each
// A field of fewer than 8 bits is looked up by its own value (at most 7
// bits); any other by its 5-bit narrowing. Either fits this many keys.
constexpr int32_t quantisedBelow = 8;
constexpr int32_t mostKeys = 1 << (quantisedBelow - 1);

static_assert(colourSpace == colourBits + 1, "one slot for each 15-bit colour");
static_assert(mostKeys >= 1 << componentBits, "a 5-bit component is a key");
static_assert(redChannel == 0 && greenChannel == 1 && blueChannel == 2,
              "a palette word holds red, green and blue from bit 0 up, as the channels are numbered");

Colour15 tableColour(const FilePicture& picture, int32_t index) {
    const uint8_t* entry = picture.table[index];
    return narrowColour(entry[0], entry[1], entry[2]);
}

int32_t componentOf(Colour15 word, int32_t channel) {
    return word >> (componentBits * channel) & componentMask;
}

// A field narrower than 8 bits is compared as the field itself.
bool quantised(const FilePicture& picture, int32_t channel) {
    return !picture.indexed && picture.fieldBits[channel] < quantisedBelow;
}

// An n-bit field (n below 8) widened as a writer that rounds widens it:
// round(x x 255 / (2^n - 1)).
uint32_t roundedTo8Bits(uint32_t value, int32_t bits) {
    const uint32_t top = (1u << bits) - 1;
    return (2 * value * 255 + top) / (2 * top);
}

// The pixel's colour as the file gave it, 0xRRGGBB: each field of a
// direct-colour pixel widened to 8 bits, one of fewer than 8 as the
// rounding writer widens it.
uint32_t fileColour(const FilePicture& picture, int64_t at) {
    uint32_t colour = 0;
    for (int32_t c = redChannel; c <= blueChannel; ++c) {
        uint32_t component = 0;
        if (picture.indexed) {
            component = picture.table[picture.indices[at]][c];
        } else {
            const uint32_t field = picture.fields[at * pictureChannels + c];
            const int32_t bits = picture.fieldBits[c];
            component = quantised(picture, c) ? roundedTo8Bits(field, bits) : componentTo8Bits(field, bits);
        }
        colour = colour << 8 | component;
    }
    return colour;
}

Colour15 pixelColour(const FilePicture& picture, int64_t at) {
    const uint32_t colour = fileColour(picture, at);
    return narrowColour(colour >> 16 & 0xFF, colour >> 8 & 0xFF, colour & 0xFF);
}

// The ways a field of n bits (fewer than 8) can hold vard's 8-bit
// component v = 8c: as writers narrow v, or as a field that vard's reading
// widens by repeating its bits (componentTo8Bits) and narrows back to c.
enum Narrowing : int32_t {
    truncating = 0,  // v >> (8 - n)
    rounding = 1,    // round(v x (2^n - 1) / 255), halves up
    flooring = 2,    // floor(v x (2^n - 1) / 255)
    repeating = 3,   // componentTo8Bits(field, n) >> 3 == c
    anyNarrowing = 4,
    narrowings = 5,
};

constexpr int32_t colourChannels = 3;  // red, green, blue
using ChannelNarrowings = int32_t[colourChannels];
constexpr ChannelNarrowings anyWay = {anyNarrowing, anyNarrowing, anyNarrowing};

// For each narrowing, channel and key of a field, the palette indices
// whose component it matches.
struct ChannelMatches {
    uint64_t sets[narrowings][colourChannels][mostKeys][setWords];
};

void addIndex(uint64_t (&set)[setWords], int32_t index) {
    set[index / 64] |= uint64_t{1} << (index % 64);
}

bool hasIndex(const uint64_t (&set)[setWords], int32_t index) {
    return (set[index / 64] >> (index % 64) & 1) != 0;
}

// Whether the n-bit field (n below 8) holds 5-bit component c by `narrowing`.
bool fieldHolds(uint32_t field, int32_t bits, uint32_t component, int32_t narrowing) {
    const uint32_t wide = component << (8 - componentBits);
    const uint32_t top = (1u << bits) - 1;
    switch (narrowing) {
    case truncating: return field == wide >> (8 - bits);
    case rounding: return field == (2 * wide * top + 255) / 510;
    case flooring: return field == wide * top / 255;
    case repeating: return static_cast<uint32_t>(componentTo8Bits(field, bits)) >> (8 - componentBits) == component;
    default: return false;
    }
}

void findMatches(const FilePicture& picture, const Colour15* palette, int32_t colourCount, ChannelMatches& matches) {
    std::memset(&matches, 0, sizeof matches);
    for (int32_t c = redChannel; c <= blueChannel; ++c) {
        for (int32_t i = 0; i < colourCount; ++i) {
            const uint32_t component = static_cast<uint32_t>(componentOf(palette[i], c));
            if (!quantised(picture, c)) {
                for (int32_t n = 0; n < narrowings; ++n) addIndex(matches.sets[n][c][component], i);
                continue;
            }
            const int32_t bits = picture.fieldBits[c];
            for (uint32_t field = 0; field < 1u << bits; ++field) {
                for (int32_t n = 0; n < anyNarrowing; ++n) {
                    if (!fieldHolds(field, bits, component, n)) continue;
                    addIndex(matches.sets[n][c][field], i);
                    addIndex(matches.sets[anyNarrowing][c][field], i);
                }
            }
        }
    }
}

// The key under which pixel `at`'s channel c is looked up.
uint32_t channelKey(const FilePicture& picture, int64_t at, int32_t c) {
    if (picture.indexed) return static_cast<uint32_t>(picture.table[picture.indices[at]][c]) >> (8 - componentBits);
    const uint32_t field = picture.fields[at * pictureChannels + c];
    if (quantised(picture, c)) return field;
    return static_cast<uint32_t>(componentTo8Bits(field, picture.fieldBits[c])) >> (8 - componentBits);
}

// The palette indices whose colour pixel `at` matches, each channel by its
// narrowing.
void pixelMatches(const FilePicture& picture, const ChannelMatches& matches, const ChannelNarrowings& narrowing,
                  int64_t at, uint64_t (&set)[setWords]) {
    for (int32_t w = 0; w < setWords; ++w) set[w] = ~uint64_t{0};
    for (int32_t c = redChannel; c <= blueChannel; ++c) {
        const uint64_t(&channel)[setWords] = matches.sets[narrowing[c]][c][channelKey(picture, at, c)];
        for (int32_t w = 0; w < setWords; ++w) set[w] &= channel[w];
    }
}

int16_t lowestIndex(const uint64_t (&set)[setWords]) {
    for (int32_t i = 0; i < paletteEntries; ++i)
        if (hasIndex(set, i)) return static_cast<int16_t>(i);
    return noIndex;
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
        int32_t distance = 0;
        for (int32_t c = redChannel; c <= blueChannel; ++c) distance += squared(componentOf(colour, c) - componentOf(palette[i], c));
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

std::string counted(int64_t count, const char* one, const char* many) {
    return withThousands(count) + " " + (count == 1 ? one : many);
}

// For each channel, the narrowing that the most pixels follow where they
// show the original pixel's colour: the file's writer's. Truncating on a
// tie, as it is for a field of 8 bits or more.
void findFilesNarrowing(const FilePicture& picture, const ChannelMatches& matches, const uint8_t* originalPixels,
                        int64_t pixels, ChannelNarrowings& narrowing) {
    int64_t following[colourChannels][anyNarrowing] = {};
    for (int64_t p = 0; p < pixels; ++p) {
        for (int32_t c = redChannel; c <= blueChannel; ++c) {
            const uint32_t key = channelKey(picture, p, c);
            for (int32_t n = 0; n < anyNarrowing; ++n)
                if (hasIndex(matches.sets[n][c][key], originalPixels[p])) ++following[c][n];
        }
    }
    for (int32_t c = redChannel; c <= blueChannel; ++c) {
        narrowing[c] = truncating;
        for (int32_t n = 0; n < anyNarrowing; ++n)
            if (following[c][n] > following[c][narrowing[c]]) narrowing[c] = n;
    }
}

// The index pixel `at` takes among those whose colour it matches: first
// by the file's narrowings, `own` (the file's index where the palette's
// order is kept) if it is one, else the original's if it is one, else the
// lowest; then the same by any narrowing; noIndex if none matches. So a
// pixel left as it was keeps its index, one painted with an index of the
// kept order keeps that index, and one painted over with a palette colour
// takes that colour, not a neighbour that another writer would have
// narrowed to the same field.
int16_t matchedIndex(const FilePicture& picture, const ChannelMatches& matches, const ChannelNarrowings& narrowing,
                     int64_t at, uint8_t original, int16_t own, int32_t colourCount) {
    uint64_t set[setWords];
    for (const ChannelNarrowings* way : {&narrowing, &anyWay}) {
        pixelMatches(picture, matches, *way, at, set);
        if (own != noIndex && hasIndex(set, own)) return own;
        if (original < colourCount && hasIndex(set, original)) return original;
        const int16_t lowest = lowestIndex(set);
        if (lowest != noIndex) return lowest;
    }
    return noIndex;
}

// The refusal of colours that the palette does not have: the first pixel
// of one, how many pixels have none, and what can be done. A transparent
// pixel among them most likely lost its colour to the editor (an erased
// pixel saved as black), so that is said; else --nearest is the way.
std::string missingColoursReason(const FilePicture& picture, int64_t firstMissing, int64_t missing,
                                 int64_t transparentMissing) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%06X", fileColour(picture, firstMissing) & 0xFFFFFFu);
    std::string reason = pixelName(picture, firstMissing) + " has colour #" + hex +
                         ", which the palette does not have; " + withThousands(missing) +
                         (missing == 1 ? " pixel has" : " pixels have") + " no colour in the palette";
    if (transparentMissing == 0) return reason + "; --nearest takes the nearest palette colour for each";
    reason += missing == 1 ? ", and it is transparent" : ", " + withThousands(transparentMissing) + " of them transparent";
    return reason + " (the disc's pictures have no transparency: " + (transparentMissing == 1 ? "paint it" : "paint them") +
           ", or export with the colour values of transparent pixels kept)";
}

// Every pixel by its colour among mapping.palette's words (the palette,
// and where the order is kept the entries the file recoloured), where
// `orderKept` the file's own index first, then the original's; new
// colours into free entries when `addColours`. The entries that no
// original pixel uses, that no pixel found by colour takes and that the
// file did not recolour are free.
MapRule mapByColours(const FilePicture& picture, const Colour15* palette, const uint8_t* originalPixels,
                     int32_t colourCount, bool addColours, bool orderKept, MapOptions options, ColourMapping& mapping,
                     std::string& reason) {
    const Colour15* words = mapping.palette;
    ChannelMatches matches;
    findMatches(picture, words, colourCount, matches);
    bool taken[paletteEntries] = {};
    const int64_t pixels = static_cast<int64_t>(picture.width) * picture.height;
    for (int64_t p = 0; p < pixels; ++p) taken[originalPixels[p]] = true;
    for (int32_t i = 0; i < colourCount; ++i) taken[i] = taken[i] || ((words[i] ^ palette[i]) & colourBits) != 0;
    auto own = [&](int64_t p) { return orderKept ? static_cast<int16_t>(picture.indices[p]) : noIndex; };

    // Each colour the palette lacks: the order it first appears in, then
    // the index it takes.
    int16_t newColour[colourSpace];
    for (int32_t c = 0; c < colourSpace; ++c) newColour[c] = noIndex;
    int32_t newColours = 0;
    int64_t missing = 0;
    int64_t transparentMissing = 0;
    int64_t firstMissing = 0;
    ChannelNarrowings narrowing;
    findFilesNarrowing(picture, matches, originalPixels, pixels, narrowing);
    for (int64_t p = 0; p < pixels; ++p) {
        const int16_t index = matchedIndex(picture, matches, narrowing, p, originalPixels[p], own(p), colourCount);
        if (index != noIndex) {
            mapping.pixels[p] = static_cast<uint8_t>(index);
            taken[index] = true;
            continue;
        }
        if (missing++ == 0) firstMissing = p;
        transparentMissing += pixelTransparent(picture, p) ? 1 : 0;
        const Colour15 colour = pixelColour(picture, p);
        if (newColour[colour] == noIndex) newColour[colour] = static_cast<int16_t>(newColours++);
    }

    int32_t freeEntries = 0;
    for (int32_t i = 0; i < colourCount; ++i) freeEntries += taken[i] ? 0 : 1;
    if (missing > 0 && addColours && newColours <= freeEntries) {
        // The n-th new colour takes the n-th free entry.
        int16_t freeEntry[paletteEntries];
        int32_t found = 0;
        for (int32_t i = 0; i < colourCount; ++i)
            if (!taken[i]) freeEntry[found++] = static_cast<int16_t>(i);
        for (int64_t p = 0; p < pixels; ++p) {
            if (matchedIndex(picture, matches, narrowing, p, originalPixels[p], own(p), colourCount) != noIndex) continue;
            const Colour15 colour = pixelColour(picture, p);
            const int16_t entry = freeEntry[newColour[colour]];
            mapping.palette[entry] = static_cast<Colour15>((palette[entry] & keptBit) | colour);
            mapping.pixels[p] = static_cast<uint8_t>(entry);
        }
    } else if (missing > 0 && !options.nearest) {
        if (addColours) {
            reason = "has " + counted(newColours, "colour", "colours") + " new to the palette, more than the " +
                     counted(freeEntries, "palette entry", "palette entries") + " that the disc's picture does not use";
        } else {
            reason = missingColoursReason(picture, firstMissing, missing, transparentMissing);
        }
        return mapFailed;
    } else if (missing > 0) {
        // --nearest: each colour the palette lacks takes the nearest it has.
        int16_t* nearest = newColour;
        for (int32_t c = 0; c < colourSpace; ++c) nearest[c] = noIndex;
        for (int64_t p = 0; p < pixels; ++p) {
            if (matchedIndex(picture, matches, narrowing, p, originalPixels[p], own(p), colourCount) != noIndex) continue;
            const Colour15 colour = pixelColour(picture, p);
            if (nearest[colour] == noIndex) nearest[colour] = nearestIndex(colour, words, colourCount);
            mapping.pixels[p] = static_cast<uint8_t>(nearest[colour]);
        }
        mapping.nearestPixels = static_cast<int32_t>(missing);
    }
    for (int32_t i = 0; i < colourCount; ++i)
        if (((mapping.palette[i] ^ palette[i]) & colourBits) != 0)
            mapping.changedEntries[mapping.changedWords++] = static_cast<uint8_t>(i);
    if (orderKept) return mapping.changedWords > 0 ? mapPaletteChanged : mapIndicesKept;
    return mapping.changedWords > 0 ? mapNewColours : mapByColour;
}

// Whether an indexed picture keeps the palette's order: every index its
// pixels use is an entry of the palette, and among the pixels that show
// their original pixel's colour at 15 bits, at least half have its index
// too (a tie, or no such pixel, counts as kept). A palette rebuilt or
// sorted anew moves the indices of most colours; a recolouring or a small
// rearrangement leaves most pixels on their own.
bool keepsOrder(const FilePicture& picture, const Colour15* palette, const uint8_t* originalPixels,
                int32_t colourCount) {
    const int64_t pixels = static_cast<int64_t>(picture.width) * picture.height;
    int64_t unchanged = 0;
    int64_t kept = 0;
    for (int64_t p = 0; p < pixels; ++p) {
        const uint8_t index = picture.indices[p];
        if (index >= colourCount) return false;
        if (tableColour(picture, index) != (palette[originalPixels[p]] & colourBits)) continue;
        ++unchanged;
        kept += index == originalPixels[p] ? 1 : 0;
    }
    return 2 * kept >= unchanged;
}

// In a kept order, the entries the file recolours take the table's colour
// (bit 15 kept) in `words`: each index that pixels use whose colour is not
// the palette's, unless more of its pixels lie on original pixels of that
// colour than on original pixels of its own entry. Such an index moved (an
// editor rearranged the palette; pixels painted with it elsewhere do not
// count), and its pixels go back to the colour's entry.
void recolourEntries(const FilePicture& picture, const Colour15* palette, const uint8_t* originalPixels,
                     int32_t colourCount, Colour15* words) {
    const int64_t pixels = static_cast<int64_t>(picture.width) * picture.height;
    int64_t onOwnEntry[pictureTableEntries] = {};
    int64_t onItsColour[pictureTableEntries] = {};
    for (int64_t p = 0; p < pixels; ++p) {
        const uint8_t index = picture.indices[p];
        onOwnEntry[index] += originalPixels[p] == index ? 1 : 0;
        onItsColour[index] += tableColour(picture, index) == (palette[originalPixels[p]] & colourBits) ? 1 : 0;
    }
    bool used[pictureTableEntries] = {};
    for (int64_t p = 0; p < pixels; ++p) used[picture.indices[p]] = true;
    for (int32_t i = 0; i < colourCount; ++i) {
        const Colour15 colour = tableColour(picture, i);
        if (!used[i] || colour == (palette[i] & colourBits) || onItsColour[i] > onOwnEntry[i]) continue;
        words[i] = static_cast<Colour15>((palette[i] & keptBit) | colour);
    }
}

}  // namespace

Colour15 narrowColour(uint32_t red, uint32_t green, uint32_t blue) {
    return static_cast<Colour15>((red >> 3) | (green >> 3) << 5 | (blue >> 3) << 10);
}

bool pixelTransparent(const FilePicture& picture, int64_t at) {
    if (picture.indexed) return picture.tableAlpha[picture.indices[at]] < 0xFF;
    const int32_t bits = picture.fieldBits[alphaChannel];
    if (bits <= 0) return false;
    const uint32_t opaque = bits >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << bits) - 1;
    return picture.fields[at * pictureChannels + alphaChannel] < opaque;
}

MapRule mapColours(const FilePicture& picture, const Colour15* palette, const uint8_t* originalPixels,
                   int32_t colourCount, MapOptions options, ColourMapping& mapping, std::string& reason) {
    mapping.rule = mapFailed;
    mapping.nearestPixels = 0;
    mapping.changedWords = 0;
    std::memset(mapping.palette, 0, sizeof mapping.palette);
    std::memcpy(mapping.palette, palette, sizeof(Colour15) * static_cast<size_t>(colourCount));
    const bool orderKept = picture.indexed && keepsOrder(picture, palette, originalPixels, colourCount);
    if (orderKept && !options.keepPalette)
        recolourEntries(picture, palette, originalPixels, colourCount, mapping.palette);
    const bool addColours = picture.indexed && !options.keepPalette;
    return mapping.rule = mapByColours(picture, palette, originalPixels, colourCount, addColours, orderKept, options,
                                       mapping, reason);
}
