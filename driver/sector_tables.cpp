// The two tiled archives carry no index: entry i of an archive occupies
// exactly counts[i] whole sectors, directly after entry i-1. These tables are
// the only way to find the entries, so they are checked against the archive
// sizes at compile time.
#include "driver/sector_tables.h"

#include "driver/disc_layout.h"

namespace {

// Evaluated at compile time for the static_asserts below. The sum is an int32_t because a table's
// total, such as 13,174, is far beyond the uint8_t of its values. A count of 0 gives 0, and a
// count past the table's end stops the build, since a constant expression may not read outside an
// array.
constexpr int32_t sumOf(const uint8_t* values, int32_t count) {
    int32_t sum = 0;
    for (int32_t i = 0; i < count; ++i) sum += values[i];
    return sum;
}

// Starts from 0, which no uint8_t is below, so an empty table gives 0 and a filled one its
// greatest value: 39 for EVEGRAPH.BIN, 15 for FGTGRAPH.BIN.
constexpr int32_t largestOf(const uint8_t* values, int32_t count) {
    int32_t largest = 0;
    for (int32_t i = 0; i < count; ++i)
        if (values[i] > largest) largest = values[i];
    return largest;
}

}  // namespace

// An entry's first sector is the sum of the counts before it: entry 3 starts at 13 + 13 + 13 = 39
// and takes 12 sectors, so entry 4 starts at 51. One wrong value therefore moves the entries after
// it. Swapping two values keeps the total, so the checks below do not show a wrong order. The
// header's extern declaration gives the table external linkage, which constexpr alone would not.
constexpr uint8_t evegraphSectorCounts[evegraphEntryCount] = {
    13, 13, 13, 12, 13, 13, 16, 15, 17, 12, 12, 11, 11, 11, 11, 17, 21, 21, 15, 15,  // 0-19
    15, 15, 14, 15, 20, 16, 17, 11, 12, 11, 12, 11, 14, 17, 16, 14, 12, 12, 13, 12,  // 20-39
    11, 12, 16, 11, 15, 13, 13, 13, 13, 12, 14, 13, 13, 21, 12, 14, 12, 11, 12, 11,  // 40-59
    14, 15, 16, 14, 14, 15, 13, 14, 14, 14, 14, 17, 14, 15, 14, 14, 14, 15, 17, 10,  // 60-79
    16, 13, 12, 13, 12, 11, 12, 10, 16, 15, 11, 12, 11, 11, 17, 11, 11, 11, 11, 13,  // 80-99
    13, 12, 11, 12, 12, 12, 13, 13, 11, 11, 14, 13, 11, 12, 10, 11, 11, 10, 10, 11,  // 100-119
    10, 8, 10, 10, 8, 9, 9, 9, 9, 11, 10, 10, 10, 8, 11, 10, 10, 10, 11, 11,  // 120-139
    12, 9, 9, 10, 11, 10, 11, 9, 9, 9, 8, 9, 11, 10, 10, 10, 10, 10, 10, 9,  // 140-159
    9, 10, 10, 9, 12, 10, 8, 10, 8, 9, 8, 10, 8, 9, 10, 9, 9, 9, 9, 9,  // 160-179
    10, 11, 11, 9, 9, 9, 12, 11, 11, 9, 11, 11, 9, 10, 10, 12, 11, 11, 12, 11,  // 180-199
    11, 9, 10, 9, 8, 9, 8, 11, 9, 25, 23, 29, 23, 22, 25, 25, 26, 26, 28, 26,  // 200-219
    26, 28, 22, 26, 26, 25, 21, 24, 24, 28, 24, 29, 14, 33, 34, 31, 32, 24, 23, 26,  // 220-239
    26, 22, 28, 34, 25, 32, 29, 22, 29, 29, 30, 27, 32, 25, 24, 23, 23, 32, 23, 22,  // 240-259
    31, 23, 28, 28, 31, 24, 24, 26, 30, 28, 34, 29, 31, 22, 20, 24, 33, 31, 27, 23,  // 260-279
    29, 25, 22, 25, 23, 32, 24, 24, 28, 25, 22, 19, 28, 24, 19, 23, 23, 38, 22, 35,  // 280-299
    27, 29, 27, 32, 28, 25, 17, 6, 25, 24, 24, 22, 18, 24, 23, 23, 23, 23, 23, 22,  // 300-319
    19, 21, 20, 29, 27, 25, 24, 23, 24, 23, 29, 19, 26, 25, 24, 20, 23, 23, 31, 21,  // 320-339
    21, 24, 21, 20, 25, 26, 25, 19, 16, 22, 31, 31, 23, 24, 23, 20, 24, 17, 29, 19,  // 340-359
    20, 26, 21, 19, 16, 24, 21, 17, 20, 36, 19, 35, 28, 32, 26, 21, 35, 34, 26, 39,  // 360-379
    26, 21, 30, 29, 30, 30, 28, 26, 33, 24, 23, 23, 23, 23, 25, 22, 23, 23, 20, 33,  // 380-399
    26, 24, 25, 22, 37, 27, 28, 27, 26, 26, 27, 26, 27, 28, 26, 36, 36, 36, 36, 36,  // 400-419
    37, 37, 37, 37, 37, 37, 39, 39, 39, 36, 36, 36, 36, 37, 37, 37, 37, 37, 37, 37,  // 420-439
    39, 39, 39, 36, 36, 36, 36, 37, 37, 37, 37, 37, 37, 37, 39, 39, 39, 36, 36, 36,  // 440-459
    36, 37, 37, 37, 37, 37, 37, 37, 39, 39, 39, 36, 36, 36, 36, 37, 37, 37, 37, 37,  // 460-479
    37, 37, 39, 39, 39, 36, 36, 36, 36, 37, 37, 37, 37, 37, 37, 37, 39, 39, 39, 36,  // 480-499
    36, 36, 36, 37, 37, 37, 37, 37, 37, 37, 39, 39, 39, 36, 36, 36, 36, 37, 37, 37,  // 500-519
    37, 37, 37, 37, 39, 39, 39, 36, 36, 36, 36, 37, 37, 37, 37, 37, 37, 37, 39, 39,  // 520-539
    39, 36, 36, 36, 36, 37, 37, 37, 37, 37, 37, 37, 39, 39, 39, 37, 37, 37, 37, 21,  // 540-559
    15, 17, 23, 18, 16, 20, 11,  // 560-566
};

// If fewer values than fgtgraphEntryCount are listed, the language fills the rest with 0 and
// reports nothing; it is the sum below that then falls short of 1,077.
constexpr uint8_t fgtgraphSectorCounts[fgtgraphEntryCount] = {
    13, 13, 13, 12, 13, 13, 12, 12, 11, 11, 11, 11, 15, 15, 15, 15, 14, 15, 11, 12,  // 0-19
    11, 12, 11, 14, 12, 12, 13, 12, 11, 12, 13, 13, 13, 13, 12, 14, 12, 14, 12, 11,  // 20-39
    12, 11, 14, 14, 15, 13, 14, 14, 14, 15, 14, 14, 14, 15, 13, 12, 13, 12, 11, 12,  // 40-59
    9, 9, 9, 9, 9, 11, 11, 12, 11, 11, 9, 10, 9, 12, 11, 11, 9, 11, 11, 9,  // 60-79
    10, 10, 11, 11, 11, 9, 10, 12, 8, 12,  // 80-89
};

static_assert(sumOf(evegraphSectorCounts, evegraphEntryCount) == evegraphTotalSectors,
              "EVEGRAPH.BIN holds 13,174 sectors of entries");
static_assert(sumOf(fgtgraphSectorCounts, fgtgraphEntryCount) == fgtgraphTotalSectors,
              "FGTGRAPH.BIN holds 1,077 sectors of entries");
// The largest entry of both tables is 39 sectors, 79,872 of the buffer's 102,400 bytes. A count
// above 50 needs a larger inputBufferSectors first.
static_assert(largestOf(evegraphSectorCounts, evegraphEntryCount) <= inputBufferSectors &&
                  largestOf(fgtgraphSectorCounts, fgtgraphEntryCount) <= inputBufferSectors,
              "every tiled entry fits in inputBuffer");

// A row's position is its source file's number, as sourceFileName takes it and progress steps
// report it (0 for EVEGRAPH.BIN, 1 for FGTGRAPH.BIN), so the rows cannot be reordered on their
// own.
const TiledArchive tiledArchives[tiledArchiveCount] = {
    {"EVEGRAPH.BIN", evegraphSectorCounts, evegraphEntryCount, evegraphPrefix},
    {"FGTGRAPH.BIN", fgtgraphSectorCounts, fgtgraphEntryCount, fgtgraphPrefix},
};

// A number from tiledArchiveCount on gives the sheet pack's name, with no upper check; `file` must
// not be negative.
const char* sourceFileName(int32_t file) {
    return file < tiledArchiveCount ? tiledArchives[file].fileName : sheetPackName;
}
