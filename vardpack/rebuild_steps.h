// The steps of rebuilding the archives, each in the file of its job:
// disc_load.cpp reads the disc's files and finds their entries,
// picture_folder.cpp reads the edited pictures, pack_threads.cpp packs the
// entries anew, assemble.cpp lays the new archives out, and rebuild.cpp
// runs them until the extraction of the new archives gives every picture
// as intended. What they share is here; nothing outside vardpack/ uses it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/disc_layout.h"
#include "driver/sector_tables.h"
#include "driver/workspace.h"
#include "vardpack/pack_workspace.h"

// Reads of a whole file go in pieces of this size.
constexpr int32_t readPiece = 1 << 20;

constexpr int32_t firstSheetNumber = evegraphEntryCount + fgtgraphEntryCount;  // 657
static_assert(firstSheetNumber + sheetCount == runPictureCount, "a run writes 670 pictures");

// The extraction as vard runs it, over files held in memory, keeping the
// pictures; gives back how many pictures it kept (670 for a whole run).
int32_t extractInMemory(const std::vector<uint8_t> (&files)[sourceFileCount], KeptPictures& kept);

// The end of the block that begins at `offset` of `file`, as the extraction
// reads it (a tiled entry from its own sectors, the sheets from the first
// 102,400 bytes), or damagedBlock. Leaves its bytes in ws.unpackBuffer.
int32_t unpackEntry(Workspace& ws, const std::vector<uint8_t>& file, int64_t offset, int64_t readable);

// The name an entry's messages give: the picture file as it was found, or
// the name vard gives it.
std::string entryName(const PackWorkspace& pw, int32_t n);

// Packs every entry that is to be packed anew and has no block yet
// (pack_threads.cpp); false if a packer's memory cannot be had.
bool packEntries(PackWorkspace& pw, bool progress);

// The new archives (assemble.cpp): each tiled block against its room (false,
// with an error for each, where one does not fit), the tiled archives, and
// SD.BIN (false, with the error, if the sheets do not fit).
bool checkTiledRoom(PackWorkspace& pw);
void assembleTiled(PackWorkspace& pw);
bool assembleSheets(PackWorkspace& pw);
