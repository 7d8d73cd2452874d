// Laying out the new archives: the disc's bytes with the blocks packed anew
// in their rooms, and the sheets from the first one packed anew laid out
// again.
#pragma once

#include <cstdint>

#include "vardpack/pack_workspace.h"

// The new archives: each tiled block against its room (false,
// with an error for each, where one does not fit), the tiled archives, and
// SD.BIN (false, with the error, if the sheets do not fit).
bool checkTiledRoom(PackWorkspace& pw);
void assembleTiled(PackWorkspace& pw);
bool assembleSheets(PackWorkspace& pw);
// The sheets' layout for blocks of the given lengths: the first at 0, each
// later one at the first sector boundary at or after the end of the one
// before (the extraction finds them so). Gives where the last one ends, and
// each one's start in `starts` unless it is null.
int64_t layOutBlocks(const int64_t* lengths, int32_t count, int64_t* starts);
// The most bytes that block s may have, the others as they are, for the
// layout still to end within `limit` (below its length where it does not
// end there now).
int64_t blockMostBytes(const int64_t* lengths, int32_t count, int32_t s, int64_t limit);

// How many bytes more sheet n's block (n a run number) may take in the new
// SD.BIN with every other sheet as it is there, the sheets after it moved
// to their sector boundaries.
int64_t sheetMoreBytes(const PackWorkspace& pw, int32_t n);
