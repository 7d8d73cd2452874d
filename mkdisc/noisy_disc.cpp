// The noisy sample disc: the clean pictures of every entry with the noise
// level that makes each block fill its budget, some of them to the last byte.
#include <string>
#include <vector>

#include "driver/disc_layout.h"
#include "driver/sector_tables.h"
#include "mkdisc/budget_pack.h"
#include "mkdisc/canvas.h"
#include "mkdisc/disc.h"
#include "mkdisc/entry_jobs.h"

namespace {

// The marks that show where every tile went: a border round each tile and
// its number in a box, at the top of the tile or, in the band that the
// picture's name crosses, at its bottom.
void paintTileMarks(Canvas& canvas) {
    for (int32_t t = 0; t < tileCount; ++t) {
        const int32_t left = tileWidth * (t % tilesAcross);
        const int32_t top = tileHeight * (t / tilesAcross);
        paintBox(canvas, left, top, tileWidth, 1, borderFirst, borderCount);
        paintBox(canvas, left, top + tileHeight - 1, tileWidth, 1, borderFirst, borderCount);
        paintBox(canvas, left, top, 1, tileHeight, borderFirst, borderCount);
        paintBox(canvas, left + tileWidth - 1, top, 1, tileHeight, borderFirst, borderCount);
        const int32_t boxTop = t / tilesAcross == nameBand ? top + tileHeight - 2 - numberBoxHeight : top + 2;
        paintBox(canvas, left + 2, boxTop, numberBoxWidth, numberBoxHeight, shadeFirst, shadeCount);
        const char number[3] = {static_cast<char>('0' + t / 10), static_cast<char>('0' + t % 10), '\0'};
        paintText(canvas, number, left + 4, boxTop + 1, numberScale, digitColour, 0, 0);
    }
}

// Entries whose blocks end on the last byte of their last sector: the
// smallest entry, the first of the largest and the last of each archive.
bool endsOnLastByte(const TiledArchive& archive, int32_t index) {
    if (archive.sectorCounts == evegraphSectorCounts) return index == 307 || index == 379 || index == evegraphEntryCount - 1;
    return index == archive.entryCount - 1;
}

// Sheets whose blocks end exactly on a sector boundary, and one byte past one.
constexpr int32_t sheetOnBoundary = 4;
constexpr int32_t sheetPastBoundary = 7;

}  // namespace

std::vector<uint8_t> tiledPicture(const TiledArchive& archive, int32_t index, uint64_t seed, int32_t level) {
    Canvas canvas{tiledWidth, tiledHeight, std::vector<uint8_t>(static_cast<size_t>(tiledWidth * tiledHeight)),
                  makeNoise(entryKey(seed, archive.prefix, index, purposeNoise), level)};
    // The ramp runs from left to right and steps up from band to band, so
    // the rows of a band repeat each other and the clean picture packs small.
    constexpr int32_t bandStep = 10;
    constexpr int32_t rampSpan = rampCount - backgroundNoise - bandStep * (tilesDown - 1);
    for (int32_t y = 0; y < tiledHeight; ++y)
        for (int32_t x = 0; x < tiledWidth; ++x)
            paint(canvas, x, y, rampFirst + x * rampSpan / tiledWidth + y / tileHeight * bandStep, backgroundNoise);

    paintTileMarks(canvas);
    paintPictureName(canvas, archive.prefix, index);
    return tiledEntryBytes(tiledPalette(entryKey(seed, archive.prefix, index, purposePalette), 1), canvas);
}

std::vector<uint8_t> sheetPicture(int32_t sheet, uint64_t seed, int32_t level) {
    const int32_t height = sheetHeight(sheet);
    Canvas canvas{sheetWidth, height, std::vector<uint8_t>(static_cast<size_t>(sheetWidth * height)),
                  makeNoise(entryKey(seed, sheetPrefix, sheet, purposeNoise), level)};
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < sheetWidth; ++x) paint(canvas, x, y, y * sheetNoise / height, sheetNoise);

    paintFrames(canvas, sheet);
    return sheetEntryBytes(sheetPalette(entryKey(seed, sheetPrefix, sheet, purposePalette)), canvas);
}

PackedEntry makeTiledEntry(const TiledArchive& archive, int32_t index, uint64_t seed) {
    return packToBudget([&](int32_t level) { return tiledPicture(archive, index, seed, level); },
                        archive.sectorCounts[index] * imageSectorSize, endsOnLastByte(archive, index),
                        entryKey(seed, archive.prefix, index, purposeTail), pictureName(archive.prefix, index));
}

PackedEntry makeSheet(int32_t sheet, uint64_t seed) {
    const int32_t budget = sheetBudgetSectors * imageSectorSize + (sheet == sheetPastBoundary ? 1 : 0);
    return packToBudget([&](int32_t level) { return sheetPicture(sheet, seed, level); }, budget,
                        sheet == sheetOnBoundary || sheet == sheetPastBoundary,
                        entryKey(seed, sheetPrefix, sheet, purposeTail), pictureName(sheetPrefix, sheet));
}

SampleDisc makeSampleDisc(uint64_t seed) {
    return makeDisc(seed, makeTiledEntry, makeSheet);
}
