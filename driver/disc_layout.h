// What the disc holds: its three source files, and what an unpacked entry
// holds for each of the two kinds of source file. Shared by the extractor,
// the packer of edited pictures and the program that makes test discs.
#pragma once

#include <cstdint>

#include "driver/workspace.h"
#include "picture/picture.h"
#include "picture/run_pictures.h"

// The source files of the OLM directory: two tiled archives, then the sheet
// pack. A name is at most 12 characters, a fixed property of the type, so
// that it always fits the drive-letter path it is copied into.
constexpr int32_t sourceNameSize = 13;  // "EVEGRAPH.BIN" and its terminator

// A tiled archive of the disc, found through its table of sector counts.
struct TiledArchive {
    char fileName[sourceNameSize];  // in the OLM directory
    const uint8_t* sectorCounts;    // entry i occupies sectorCounts[i] sectors
    int32_t entryCount;
    const char* prefix;             // of the output names
};
constexpr int32_t tiledArchiveCount = 2;
extern const TiledArchive tiledArchives[tiledArchiveCount];  // EVEGRAPH.BIN, then FGTGRAPH.BIN

constexpr char sheetPackName[sourceNameSize] = "SD.BIN";

// The three source files in the order of a run, each by its name (how many
// pictures each becomes and the prefix of their names: sourceEntryCount and
// sourceFilePrefix, picture/run_pictures.h).
static_assert(sourceFileCount == tiledArchiveCount + 1, "the tiled archives, then the sheet pack");
const char* sourceFileName(int32_t file);

// Tiled pictures (EVEGRAPH.BIN, FGTGRAPH.BIN, of the shape of
// picture/picture.h): 35 tiles of 64 x 32 laid out 5 across and 7 down.
constexpr int32_t tileWidth = 64;
constexpr int32_t tileHeight = 32;
constexpr int32_t tilesAcross = tiledWidth / tileWidth;  // 5
constexpr int32_t tilesDown = tiledHeight / tileHeight;  // 7
constexpr int32_t tileCount = tilesAcross * tilesDown;   // 35
constexpr int32_t tileBytes = tileWidth * tileHeight;    // 2,048

// Unpacked tiled entry: the palette (256 Colour15 words), then tile 0 to 34.
constexpr int32_t tiledPaletteBytes = tiledColours * 2;  // 512
constexpr int32_t tiledUnpackedBytes = tiledPaletteBytes + tileCount * tileBytes;
static_assert(tiledUnpackedBytes == 0x11A00, "a tiled entry unpacks to 72,192 bytes");

// Sheets (SD.BIN, 40 pixels wide as picture/picture.h says): 960 rows for
// sheets 0, 11 and 12 and 912 rows for sheets 1 to 10.
constexpr int32_t sheetPaletteBytes = sheetColours * 2;  // 32
constexpr int32_t sheetCopyBytes = 0x9600;               // 38,400 bytes go to pictureBuffer
constexpr int32_t sheetPackBytes = inputBufferSize;      // only the first 102,400 bytes are read

constexpr int32_t sheetHeight(int32_t sheet) {
    return (sheet == 0 || sheet >= 11) ? 960 : 912;
}

static_assert(sheetPaletteBytes + sheetCopyBytes <= unpackBufferSize, "sheet copy stays in unpackBuffer");
static_assert(sheetCopyBytes <= pictureBufferSize, "sheet copy stays in pictureBuffer");
