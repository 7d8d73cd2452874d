/*
 * Makes the bytes of a picture: palettes drawn from hashes of a key, marks painted on a canvas of
 * colour indexes, and the canvas written out behind its palette. A palette function returns the
 * bytes that the matching entry function takes as `out` and appends pixels to, so all painting
 * must be done by then. Painting overwrites, so marks go on after the background. The order in
 * which palette words are pushed must match the colour index constants of the header.
 */
#include "mkdisc/canvas.h"

#include <algorithm>

#include "mkdisc/font.h"
#include "output/bmp.h"

namespace {

// ---- Palettes

Colour15 colour(int32_t red, int32_t green, int32_t blue) {
    // Components must be 0 to 31: nothing is masked, so a larger one would spill into the next.
    // colour(31, 12, 0) is 31 + 384 = 0x019F.
    return static_cast<Colour15>(red | green << 5 | blue << 10);
}

// Bit 15 carries no colour; about a third of the words have it set.
void putPalette(std::vector<uint8_t>& out, const std::vector<Colour15>& words, uint64_t key) {
    for (size_t i = 0; i < words.size(); ++i) {
        // Positions from 1000 up keep this choice apart from the colours drawn with the same key
        // at lower positions.
        const Colour15 word = static_cast<Colour15>(words[i] | (hashAt(key, 1000 + i) % 3 == 0 ? 0x8000u : 0u));
        out.push_back(static_cast<uint8_t>(word));
        out.push_back(static_cast<uint8_t>(word >> 8));
    }
}

// `count` colours from one random colour to another, each component going
// from the dark half to the bright half or back, so that white text and
// black boxes stand out all along the ramp.
void putRamp(std::vector<Colour15>& words, int32_t count, uint64_t key) {
    int32_t from[3], to[3];
    for (int32_t c = 0; c < 3; ++c) {
        const uint64_t h = hashAt(key, static_cast<uint64_t>(c));
        // Successive divisions take separate choices from one hash: h = 100 gives 4 and 16, and
        // 100 / 90 is odd, so the component falls from 16 to 4.
        from[c] = 3 + static_cast<int32_t>(h % 9);
        to[c] = 15 + static_cast<int32_t>(h / 9 % 10);
        if (h / 90 % 2 != 0) std::swap(from[c], to[c]);
    }
    for (int32_t i = 0; i < count; ++i) {
        int32_t v[3];
        // Dividing by count - 1 puts the last colour exactly on `to`; `count` must therefore be at
        // least 2.
        for (int32_t c = 0; c < 3; ++c) v[c] = from[c] + (to[c] - from[c]) * i / (count - 1);
        words.push_back(colour(v[0], v[1], v[2]));
    }
}

}  // namespace

void paintText(Canvas& canvas, const char* text, int32_t left, int32_t top, int32_t scale, int32_t fill,
               int32_t outlineFirst, int32_t outlineSpan) {
    // The outline pass covers the whole text before any fill, so no border can eat into a
    // neighbouring block or letter.
    for (int32_t pass = outlineSpan > 0 ? 0 : 1; pass < 2; ++pass) {
        for (int32_t i = 0; text[i] != '\0'; ++i) {
            const int32_t x0 = left + i * (glyphWidth + 1) * scale;
            for (int32_t gy = 0; gy < glyphHeight; ++gy) {
                for (int32_t gx = 0; gx < glyphWidth; ++gx) {
                    if (!glyphPixel(text[i], gx, gy)) continue;
                    if (pass == 0)
                        paintBox(canvas, x0 + gx * scale - 1, top + gy * scale - 1, scale + 2, scale + 2, outlineFirst,
                                 outlineSpan);
                    else
                        paintBox(canvas, x0 + gx * scale, top + gy * scale, scale, scale, fill, 1);
                }
            }
        }
    }
}

int32_t textWidth(int32_t length, int32_t scale) {
    // The gap after the last character is left out: two characters of a 5-pixel font at scale 2
    // take (2 x 6 - 1) x 2 = 22 pixels.
    return (length * (glyphWidth + 1) - 1) * scale;
}

std::vector<uint8_t> tiledPalette(uint64_t key, int32_t ramps) {
    std::vector<Colour15> words;
    if (ramps == 1) putRamp(words, rampCount, key);
    // `ramps` must divide rampCount evenly, or the shades would not start at index 192; twelve
    // ramps get 16 colours each.
    for (int32_t r = 0; ramps > 1 && r < ramps; ++r) putRamp(words, rampCount / ramps, mix(key ^ static_cast<uint64_t>(r)));
    for (int32_t i = 0; i < shadeCount; ++i) {
        const uint64_t h = hashAt(key, 100 + static_cast<uint64_t>(i));
        words.push_back(colour(static_cast<int32_t>(h % 4), static_cast<int32_t>(h / 4 % 4), static_cast<int32_t>(h / 16 % 4)));
    }
    for (int32_t i = 0; i < borderCount; ++i) {
        const uint64_t h = hashAt(key, 200 + static_cast<uint64_t>(i));
        words.push_back(colour(28 + static_cast<int32_t>(h % 4), 26 + static_cast<int32_t>(h / 4 % 4),
                               static_cast<int32_t>(h / 16 % 4)));
    }
    words.push_back(colour(31, 31, 31));  // nameColour
    words.push_back(colour(31, 31, 24));  // digitColour
    while (static_cast<int32_t>(words.size()) < tiledColours)
        words.push_back(static_cast<Colour15>(hashAt(key, 300 + words.size()) & 0x7FFF));
    std::vector<uint8_t> out;
    putPalette(out, words, key);
    return out;
}

std::string pictureName(const char* prefix, int32_t index) {
    char name[outputNameSize];
    outputName(prefix, index, name);
    std::string text = name;
    // Without a dot, find gives npos and the whole name is kept.
    return text.substr(0, text.find('.'));
}

std::vector<uint8_t> sheetPalette(uint64_t key) {
    std::vector<Colour15> words;
    putRamp(words, sheetRampCount, key);
    words.push_back(colour(18, 18, 18));  // separator
    words.push_back(colour(31, 31, 31));  // text
    words.push_back(colour(31, 31, 0));   // diagonal
    words.push_back(colour(31, 12, 0));   // arrow
    words.push_back(colour(0, 28, 8));    // bar
    // Fills indexes 13 and 14 so that the box colour lands on 15, the highest index a nibble
    // holds.
    words.push_back(static_cast<Colour15>(hashAt(key, 13) & 0x7FFF));
    words.push_back(static_cast<Colour15>(hashAt(key, 14) & 0x7FFF));
    words.push_back(colour(0, 0, 0));     // boxes
    std::vector<uint8_t> out;
    putPalette(out, words, key);
    return out;
}

void paintPictureName(Canvas& canvas, const char* prefix, int32_t index) {
    const std::string name = pictureName(prefix, index);
    const int32_t nameLeft = (tiledWidth - textWidth(static_cast<int32_t>(name.size()), nameScale)) / 2;
    paintText(canvas, name.c_str(), nameLeft, nameTop, nameScale, nameColour, shadeFirst, shadeCount);
}

std::vector<uint8_t> tiledEntryBytes(std::vector<uint8_t> out, const Canvas& canvas) {
    out.reserve(static_cast<size_t>(tiledUnpackedBytes));
    for (int32_t t = 0; t < tileCount; ++t) {
        const int32_t left = tileWidth * (t % tilesAcross);
        const int32_t top = tileHeight * (t / tilesAcross);
        for (int32_t y = top; y < top + tileHeight; ++y) {
            // The stride is tiledWidth, not canvas.width, so the canvas must have exactly the
            // tiled size.
            const auto row = canvas.pixels.begin() + y * tiledWidth + left;
            out.insert(out.end(), row, row + tileWidth);
        }
    }
    return out;
}

void paintFrames(Canvas& canvas, int32_t sheet) {
    char code[3] = {0, 0, 0};
    indexCode(sheet, code);
    const int32_t half = sheetWidth / 2;
    // A height of 960 gives 20 frames and 912 gives 19, so two digits are enough.
    for (int32_t frame = 0; frame < canvas.height / frameHeight; ++frame) {
        const int32_t top = frame * frameHeight;
        paintBox(canvas, 0, top, sheetWidth, 1, separatorColour, 1);
        const char number[3] = {static_cast<char>('0' + frame / 10), static_cast<char>('0' + frame % 10), '\0'};
        paintBox(canvas, 1, top + 2, 13, 9, sheetBoxColour, 1);
        paintText(canvas, number, 2, top + 3, 1, sheetTextColour, 0, 0);
        paintBox(canvas, 1, top + 13, 13, 9, sheetBoxColour, 1);
        paintText(canvas, code, 2, top + 14, 1, sheetTextColour, 0, 0);
        // Starts at the frame's middle row; a half wider than 24 would run into the next frame.
        for (int32_t i = 0; i < half; ++i) paint(canvas, i, top + 24 + i, diagonalColour, 1);
        // The head widens from 2 pixels at column 29 to 20 at column 20, staying centred on column
        // 30 like the shaft and bar below.
        for (int32_t y = 0; y < 14; ++y) paintBox(canvas, 29 - y * 9 / 13, top + 4 + y, 2 + 2 * (y * 9 / 13), 1, arrowColour, 1);
        paintBox(canvas, 27, top + 18, 6, 20, arrowColour, 1);
        paintBox(canvas, 22, top + 41, 16, 5, barColour, 1);
    }
}

std::vector<uint8_t> sheetEntryBytes(std::vector<uint8_t> out, const Canvas& canvas) {
    // Needs an even number of pixels, each below 16, since nothing is masked: left 9 and right 15
    // make 0xF9.
    for (int32_t i = 0; i < canvas.width * canvas.height; i += 2)
        out.push_back(static_cast<uint8_t>(canvas.pixels[static_cast<size_t>(i)] |
                                           canvas.pixels[static_cast<size_t>(i + 1)] << 4));
    return out;
}
