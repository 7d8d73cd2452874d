// Built-in index of the two tiled archives: value i is the number of whole
// sectors that entry i occupies. Shared by the extractor and by the program
// that makes test discs, so both agree on the file layout.
#pragma once

#include <cstdint>

#include "driver/workspace.h"
#include "picture/run_pictures.h"  // the entry counts

constexpr int32_t evegraphTotalSectors = 13174;
constexpr int32_t fgtgraphTotalSectors = 1077;

extern const uint8_t evegraphSectorCounts[evegraphEntryCount];
extern const uint8_t fgtgraphSectorCounts[fgtgraphEntryCount];
