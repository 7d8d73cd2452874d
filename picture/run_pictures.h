// The pictures of a run come from the disc's three source files in the
// order of a run (EVEGRAPH.BIN, FGTGRAPH.BIN, SD.BIN): how many pictures
// each gives, and the prefix of their names. The disc's layout
// (driver/disc_layout.h, driver/sector_tables.h) and the names both ways
// (output/picture_names.h) take them from here.
#pragma once

#include <cstdint>

constexpr int32_t sourceFileCount = 3;
constexpr int32_t evegraphEntryCount = 567;
constexpr int32_t fgtgraphEntryCount = 90;
constexpr int32_t sheetCount = 13;

constexpr char evegraphPrefix[] = "EVEGR_";
constexpr char fgtgraphPrefix[] = "FGTGR_";
constexpr char sheetPrefix[] = "SDDAT_";

// The prefix of the names of source file `file`'s pictures, and how many
// it gives (0 EVEGRAPH.BIN, 1 FGTGRAPH.BIN, 2 SD.BIN).
constexpr const char* sourceFilePrefix(int32_t file) {
    return file == 0 ? evegraphPrefix : file == 1 ? fgtgraphPrefix : sheetPrefix;
}
constexpr int32_t sourceEntryCount(int32_t file) {
    return file == 0 ? evegraphEntryCount : file == 1 ? fgtgraphEntryCount : sheetCount;
}
