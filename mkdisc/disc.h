// The sample disc: pictures made to show at a glance whether an extraction
// went right, packed into the three source files of a disc's OLM folder.
// The same seed always gives the same bytes.
//
// Every tiled picture shows its own output name in large type and, in each
// of its 35 tiles, a border and the tile number, over a palette ramp. Every
// sheet is a stack of 48-row frames whose left half holds the frame number,
// the sheet's index code and a diagonal line, and whose right half an arrow
// that points up and a bar at the bottom. Noise over the background (in
// colours close to the clean ones) makes each block fill most of its budget:
// the entry's sectors for a tiled archive, three sectors for a sheet.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "driver/extract.h"

// The space that a sheet's content aims to fill; blocks that pack to it or
// less take three sectors of SD.BIN.
constexpr int32_t sheetBudgetSectors = 3;

// One entry of the disc: the bytes that its block unpacks to and the block.
struct PackedEntry {
    std::vector<uint8_t> unpacked;
    std::vector<uint8_t> block;
};

struct SampleDisc {
    uint64_t seed;
    std::vector<PackedEntry> tiled[tiledArchiveCount];  // the entries of each of tiledArchives
    std::vector<PackedEntry> sheets;                    // sheetCount sheets
};

// The unpacked bytes of one picture with `level` noise, 0 (none) to
// maxNoiseLevel (every background pixel): the palette, then the tiles or the
// pixel rows. Nothing after them.
constexpr int32_t maxNoiseLevel = 1 << 16;
std::vector<uint8_t> tiledPicture(const TiledArchive& archive, int32_t index, uint64_t seed, int32_t level);
std::vector<uint8_t> sheetPicture(int32_t sheet, uint64_t seed, int32_t level);

// Entry `index` of `archive` (one of tiledArchives), and sheet `sheet`,
// packed to their budgets.
// Throws std::runtime_error if the clean picture already overflows it.
PackedEntry makeTiledEntry(const TiledArchive& archive, int32_t index, uint64_t seed);
PackedEntry makeSheet(int32_t sheet, uint64_t seed);

// Every entry of the disc, packed on as many threads as the machine has.
SampleDisc makeSampleDisc(uint64_t seed);

// The drawn disc: the same entries with nearly the same marks (a line along
// the top of each tile and its number, the name, the frames of the sheets)
// over drawn pictures instead of noise: flat areas with outlines, gradients
// in bands of flat rows with dithered steps, patches of ordered dithering,
// checkerboard and hatching, and patches of random dithering. A tiled
// picture with `detail` from 0 to maxDetail draws more clouds, houses, trees
// and patches into its scene, the more the busier; its entry takes the most
// detail with which the block fills no more than 2/5 of the entry's
// sectors, or none where even that fills more. Blocks come as the packer
// makes them, with no tail.
constexpr int32_t maxDetail = 1600;
std::vector<uint8_t> drawnTiledPicture(const TiledArchive& archive, int32_t index, uint64_t seed, int32_t detail);
std::vector<uint8_t> drawnSheetPicture(int32_t sheet, uint64_t seed);
SampleDisc makeDrawnDisc(uint64_t seed);

// The bytes of the three files: a tiled archive is entry after entry, each
// its block and then non-zero filler up to its n(i) sectors; SD.BIN is the
// sheets' blocks, each at the first sector boundary at or after the end of
// the one before, with non-zero filler between them and after the last up
// to its sector's end.
std::vector<uint8_t> tiledArchiveFile(const TiledArchive& archive, const std::vector<PackedEntry>& entries,
                                      uint64_t seed);
std::vector<uint8_t> sheetPackFile(const std::vector<PackedEntry>& sheets, uint64_t seed);

// Writes folder/OLM/EVEGRAPH.BIN, FGTGRAPH.BIN and SD.BIN, making the folders
// as needed. Throws std::runtime_error if a file cannot be written.
void writeSampleDisc(const std::filesystem::path& folder, const SampleDisc& disc);
