// The drawn sample disc. No noise over everything, but what drawn art is
// made of: flat areas with outlines, gradients in bands of whole rows with
// dithered steps, patches of patterns with short periods and a few patches
// of random dithering. They pack far below their budgets: many literals
// where the picture is busy, and long references elsewhere, many of which
// repeat their own output, most of those runs of one colour.
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "driver/disc_layout.h"
#include "mkdisc/budget_pack.h"
#include "mkdisc/canvas.h"
#include "mkdisc/disc.h"
#include "mkdisc/entry_jobs.h"

namespace {

// A drawing's random choices, taken one after the other from one key.
struct Dice {
    uint64_t key;
    uint64_t rolls;
};

// A whole number from low to high, both included.
int32_t roll(Dice& dice, int32_t low, int32_t high) {
    return low + static_cast<int32_t>(hashAt(dice.key, dice.rolls++) % static_cast<uint64_t>(high - low + 1));
}

// Colour indexes of a drawn tiled picture: the ramp part of its palette is
// twelve ramps of 16; the shades, borders and text colours follow as in the
// noisy pictures.
constexpr int32_t drawnRamps = 12;
constexpr int32_t drawnRampCount = rampCount / drawnRamps;
static_assert(drawnRamps * drawnRampCount == rampCount, "the short ramps fill the ramp part of the palette");
constexpr int32_t skyRamp = 0;
constexpr int32_t farHillRamp = 16;
constexpr int32_t nearHillRamp = 32;
constexpr int32_t fieldRamp = 48;
constexpr int32_t lightRamp = 64;   // sun and clouds
constexpr int32_t wallRamp = 80;
constexpr int32_t windowRamp = 96;
constexpr int32_t patchRamp = 112;  // four ramps for the patches
constexpr int32_t outlineColour = shadeFirst;

// The 4 x 4 ordered-dither thresholds: level n (0 to 16) lights n pixels of
// every 4 x 4 square, spread evenly; level 8 is a checkerboard.
constexpr int32_t ditherOrder[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
constexpr int32_t ditherLevels = 16;

void ditherBox(Canvas& canvas, int32_t left, int32_t top, int32_t width, int32_t height, int32_t first,
               int32_t second, int32_t level) {
    for (int32_t y = std::max(top, 0); y < std::min(top + height, canvas.height); ++y)
        for (int32_t x = std::max(left, 0); x < std::min(left + width, canvas.width); ++x)
            paint(canvas, x, y, ditherOrder[y % 4][x % 4] < level ? second : first, 1);
}

// Diagonal stripes, half of every `period` pixels wide.
void hatchBox(Canvas& canvas, int32_t left, int32_t top, int32_t width, int32_t height, int32_t background,
              int32_t stripe, int32_t period) {
    for (int32_t y = std::max(top, 0); y < std::min(top + height, canvas.height); ++y)
        for (int32_t x = std::max(left, 0); x < std::min(left + width, canvas.width); ++x)
            paint(canvas, x, y, (x + y) % period < period / 2 ? stripe : background, 1);
}

// An ellipse filled with `fill` inside a rim `rim` pixels wide.
void paintEllipse(Canvas& canvas, int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t fill, int32_t outline,
                  int32_t rim) {
    const auto inside = [](int64_t dx, int64_t dy, int64_t a, int64_t b) {
        return a > 0 && b > 0 && dx * dx * b * b + dy * dy * a * a <= a * a * b * b;
    };
    for (int32_t y = cy - ry; y <= cy + ry; ++y)
        for (int32_t x = cx - rx; x <= cx + rx; ++x)
            if (inside(x - cx, y - cy, rx, ry))
                paint(canvas, x, y, inside(x - cx, y - cy, rx - rim, ry - rim) ? fill : outline, 1);
}

// A vertical gradient down a ramp over rows top to bottom - 1: `steps`
// bands of flat rows, the lower half of each band dithered ever more into
// the next colour.
void paintGradient(Canvas& canvas, int32_t top, int32_t bottom, int32_t first, int32_t steps) {
    for (int32_t y = top; y < bottom; ++y) {
        const int32_t at = (y - top) * steps * ditherLevels / (bottom - top);
        const int32_t band = at / ditherLevels;
        const int32_t level = std::max(0, at % ditherLevels - ditherLevels / 2) * 2;
        ditherBox(canvas, 0, y, canvas.width, 1, first + band, first + std::min(band + 1, drawnRampCount - 1), level);
    }
}

// A range of hills down to the bottom of the picture: the top edge goes
// through a height from low to high every 40 columns, straight in between,
// under an outline two rows thick; below it the ramp in bands of
// `bandRows` flat rows.
void paintHills(Canvas& canvas, Dice& dice, int32_t low, int32_t high, int32_t ramp, int32_t bandRows) {
    constexpr int32_t step = 40;
    int32_t heights[tiledWidth / step + 1];
    for (int32_t& h : heights) h = roll(dice, low, high);
    for (int32_t x = 0; x < canvas.width; ++x) {
        const int32_t i = x / step;
        const int32_t top = heights[i] + (heights[i + 1] - heights[i]) * (x % step) / step;
        for (int32_t y = top; y < canvas.height; ++y)
            paint(canvas, x, y, y - top < 2 ? outlineColour : ramp + std::min(drawnRampCount - 1, (y - low) / bandRows), 1);
    }
}

// The tile marks of a drawn picture: a line along the top of every tile and
// its number in a box at its left, as in the noisy pictures; no lines down
// the sides, which would cut every row of a flat area.
void paintDrawnTileMarks(Canvas& canvas) {
    for (int32_t t = 0; t < tileCount; ++t) {
        const int32_t left = tileWidth * (t % tilesAcross);
        const int32_t top = tileHeight * (t / tilesAcross);
        paintBox(canvas, left, top, tileWidth, 1, borderFirst, 1);
        const int32_t boxTop = t / tilesAcross == nameBand ? top + tileHeight - 2 - numberBoxHeight : top + 2;
        paintBox(canvas, left + 2, boxTop, numberBoxWidth, numberBoxHeight, shadeFirst, 1);
        const char number[3] = {static_cast<char>('0' + t / 10), static_cast<char>('0' + t % 10), '\0'};
        paintText(canvas, number, left + 4, boxTop + 1, numberScale, digitColour, 0, 0);
    }
}

// A house: an outlined box with a grid of windows, each lit or dark.
void paintHouse(Canvas& canvas, Dice& dice, int32_t left, int32_t bottom, int32_t width, int32_t height) {
    const int32_t top = bottom - height;
    const int32_t wall = wallRamp + roll(dice, 0, drawnRampCount - 1);
    paintBox(canvas, left, top, width, height, outlineColour, 1);
    paintBox(canvas, left + 1, top + 1, width - 2, height - 2, wall, 1);
    const int32_t pitchX = roll(dice, 7, 12);
    const int32_t pitchY = roll(dice, 8, 12);
    for (int32_t y = top + 4; y + 6 < bottom - 2; y += pitchY)
        for (int32_t x = left + 3; x + 5 < left + width - 2; x += pitchX)
            paintBox(canvas, x, y, 4, 6, windowRamp + (roll(dice, 0, 2) == 0 ? 12 : 2), 1);
}

// A tree: a trunk under a round crown with an outline, leaves scattered
// over the crown in two other colours of its ramp.
void paintTree(Canvas& canvas, Dice& dice, int32_t cx, int32_t bottom, int32_t leaves) {
    const int32_t radius = roll(dice, 8, 18);
    const int32_t crownY = bottom - roll(dice, 10, 20) - radius;
    const int32_t ramp = patchRamp + drawnRampCount * roll(dice, 0, 3);
    paintBox(canvas, cx - 2, crownY, 5, bottom - crownY, outlineColour, 1);
    paintBox(canvas, cx - 1, crownY, 3, bottom - crownY - 1, wallRamp + 4, 1);
    paintEllipse(canvas, cx, crownY, radius, radius, ramp + 6, outlineColour, 1);
    for (int32_t leaf = 0; leaf < leaves; ++leaf) {
        const int32_t x = cx + roll(dice, -radius + 3, radius - 3);
        const int32_t y = crownY + roll(dice, -radius + 3, radius - 3);
        paintBox(canvas, x, y, roll(dice, 1, 2), 1, ramp + (leaf % 2 == 0 ? 3 : 10), 1);
    }
}

// A patch of one of the patterns: ordered dither, a checkerboard or
// hatching, in two colours of one of the patch ramps.
void paintPatch(Canvas& canvas, Dice& dice) {
    const int32_t width = roll(dice, 24, 96);
    const int32_t height = roll(dice, 12, 48);
    const int32_t left = roll(dice, 0, canvas.width - width);
    const int32_t top = roll(dice, 0, canvas.height - height);
    const int32_t ramp = patchRamp + drawnRampCount * roll(dice, 0, 3);
    const int32_t first = ramp + roll(dice, 0, 7);
    const int32_t second = ramp + roll(dice, 8, 15);
    paintBox(canvas, left - 1, top - 1, width + 2, height + 2, outlineColour, 1);
    switch (roll(dice, 0, 2)) {
    case 0: ditherBox(canvas, left, top, width, height, first, second, roll(dice, 2, 14)); break;
    case 1: ditherBox(canvas, left, top, width, height, first, second, ditherLevels / 2); break;
    default: hatchBox(canvas, left, top, width, height, first, second, roll(dice, 2, 8)); break;
    }
}

// A patch of random dithering over two neighbouring patch ramps, as drawn
// gravel or foliage is, inside a one-pixel outline.
void paintTexture(Canvas& canvas, Dice& dice) {
    const int32_t width = roll(dice, 8, 40);
    const int32_t height = roll(dice, 4, 24);
    const int32_t left = roll(dice, 0, canvas.width - width);
    const int32_t top = roll(dice, 0, canvas.height - height);
    const int32_t ramp = patchRamp + drawnRampCount * roll(dice, 0, 2);
    const uint64_t key = mix(dice.key ^ dice.rolls++);
    paintBox(canvas, left - 1, top - 1, width + 2, height + 2, outlineColour, 1);
    for (int32_t y = top; y < top + height; ++y)
        for (int32_t x = left; x < left + width; ++x)
            paint(canvas, x, y, ramp + static_cast<int32_t>(hashAt(key, static_cast<uint64_t>(y * canvas.width + x)) % (2 * drawnRampCount)), 1);
}

// A sheet's frames over a drawn background: each frame flat in a colour of
// the ramp that steps down the sheet, with a dithered band above its bar.
void paintDrawnFrames(Canvas& canvas, Dice& dice) {
    const int32_t frames = canvas.height / frameHeight;
    for (int32_t frame = 0; frame < frames; ++frame) {
        const int32_t top = frame * frameHeight;
        const int32_t colour = frame * sheetRampCount / frames;
        paintBox(canvas, 0, top, sheetWidth, frameHeight, colour, 1);
        ditherBox(canvas, 0, top + 36, sheetWidth, 4, colour, std::min(colour + 1, sheetRampCount - 1), roll(dice, 2, 14));
    }
}

// Packs render(detail) with the most detail, from 0 to maxDetail, whose
// block fills no more than 2/5 of `budget` bytes, found by halving the
// range; the search stops early at a block within 1/8 below that aim. If
// even no detail packs to more, it is taken as it is.
PackedEntry packToFill(const std::function<std::vector<uint8_t>(int32_t)>& render, int32_t budget) {
    const int32_t aim = budget * 2 / 5;
    PackedEntry best = packed(render(0));
    int32_t low = 0, high = maxDetail + 1;  // render(low) fits the aim, render(high) does not or is out of range
    while (high - low > 1 && length(best) < aim - aim / 8) {
        const int32_t middle = (low + high) / 2;
        PackedEntry entry = packed(render(middle));
        if (length(entry) <= aim) {
            low = middle;
            best = std::move(entry);
        } else {
            high = middle;
        }
    }
    return best;
}

PackedEntry makeDrawnTiledEntry(const TiledArchive& archive, int32_t index, uint64_t seed) {
    return packToFill([&](int32_t detail) { return drawnTiledPicture(archive, index, seed, detail); },
                      archive.sectorCounts[index] * imageSectorSize);
}

PackedEntry makeDrawnSheet(int32_t sheet, uint64_t seed) {
    return packed(drawnSheetPicture(sheet, seed));
}

}  // namespace

std::vector<uint8_t> drawnTiledPicture(const TiledArchive& archive, int32_t index, uint64_t seed, int32_t detail) {
    Canvas canvas{tiledWidth, tiledHeight, std::vector<uint8_t>(static_cast<size_t>(tiledWidth * tiledHeight)),
                  makeNoise(0, 0)};
    Dice dice{entryKey(seed, archive.prefix, index, purposeDrawing), 0};
    // The scene's layout comes first, from dice of its own, so that more
    // detail adds to the same scene.
    const int32_t horizon = roll(dice, 96, 140);
    const int32_t fieldTop = roll(dice, horizon + 44, tiledHeight - 16);
    const int32_t sunRadius = roll(dice, 12, 26);
    paintGradient(canvas, 0, horizon, skyRamp, roll(dice, 4, 9));
    // Each roll in a statement of its own: the order in which a call's
    // arguments are evaluated is the compiler's choice, and the disc must be
    // the same whichever compiler built mkdisc. (These orders are the ones
    // that the first discs were made with.)
    const int32_t sunY = roll(dice, sunRadius, horizon - sunRadius);
    const int32_t sunX = roll(dice, 30, tiledWidth - 30);
    paintEllipse(canvas, sunX, sunY, sunRadius, sunRadius, lightRamp + 2, lightRamp + 6, 2);
    paintHills(canvas, dice, horizon - 40, horizon - 8, farHillRamp, 6);
    paintHills(canvas, dice, horizon + 8, horizon + 40, nearHillRamp, 8);
    for (int32_t y = fieldTop; y < tiledHeight; ++y)
        paintBox(canvas, 0, y, tiledWidth, 1, fieldRamp + ((y - fieldTop) / 5 % 2) * 3 + (y - fieldTop) / 10 % 8, 1);

    Dice more{mix(dice.key), 0};
    for (int32_t cloud = 0; cloud < 1 + detail / 600; ++cloud) {
        const int32_t cx = roll(more, 0, tiledWidth);
        const int32_t cy = roll(more, 10, horizon - 30);
        for (int32_t puff = 0; puff < 3; ++puff) {
            const int32_t radiusY = roll(more, 6, 9);
            const int32_t radiusX = roll(more, 12, 18);
            paintEllipse(canvas, cx + (puff - 1) * 14, cy - (puff == 1 ? 4 : 0), radiusX, radiusY, lightRamp + 12,
                         lightRamp + 9, 1);
        }
    }
    for (int32_t house = 0; house < detail / 400; ++house) {
        const int32_t height = roll(more, 30, 90);
        const int32_t width = roll(more, 30, 70);
        const int32_t bottom = roll(more, horizon + 20, tiledHeight - 4);
        const int32_t left = roll(more, 0, tiledWidth - 70);
        paintHouse(canvas, more, left, bottom, width, height);
    }
    for (int32_t tree = 0; tree < detail / 200; ++tree) {
        const int32_t bottom = roll(more, horizon + 10, tiledHeight - 2);
        const int32_t x = roll(more, 0, tiledWidth - 1);
        paintTree(canvas, more, x, bottom, 20 + detail / 40);
    }
    for (int32_t patch = 0; patch < detail / 300; ++patch) paintPatch(canvas, more);
    for (int32_t texture = 0; texture < detail / 80; ++texture) paintTexture(canvas, more);
    paintDrawnTileMarks(canvas);
    paintPictureName(canvas, archive.prefix, index);
    return tiledEntryBytes(tiledPalette(entryKey(seed, archive.prefix, index, purposePalette), drawnRamps), canvas);
}

std::vector<uint8_t> drawnSheetPicture(int32_t sheet, uint64_t seed) {
    const int32_t height = sheetHeight(sheet);
    Canvas canvas{sheetWidth, height, std::vector<uint8_t>(static_cast<size_t>(sheetWidth * height)), makeNoise(0, 0)};
    Dice dice{entryKey(seed, sheetPrefix, sheet, purposeDrawing), 0};
    paintDrawnFrames(canvas, dice);
    paintFrames(canvas, sheet);
    return sheetEntryBytes(sheetPalette(entryKey(seed, sheetPrefix, sheet, purposePalette)), canvas);
}

SampleDisc makeDrawnDisc(uint64_t seed) {
    return makeDisc(seed, makeDrawnTiledEntry, makeDrawnSheet);
}
