// What `vard --list` prints instead of writing pictures: a header line,
// then one line for each entry in the order of a run, its fields separated
// by tabs, every number in plain digits.
//
//   name          the picture's file name, with the run's extension
//   archive       the source file that holds the entry
//   first sector  where its block begins, in 2,048-byte sectors of that file
//   sectors       a tiled entry's count in the archive's table
//                 (driver/sector_tables.h); for a sheet, the sectors of
//                 SD.BIN from its block's first to the one its block ends in
//   packed bytes  the block's bytes, its 4-byte size field included
//   unpacked bytes  the size that the block's field gives
//   size          the picture's width x height in pixels
//   colours       its palette's colours
//
// An entry whose block cannot be unpacked says "damaged" for its unpacked
// bytes and "-" for every figure that only a whole block gives (its packed
// bytes, its size and colours; for a sheet also its sectors, and every
// figure of the sheets after it, which can then not be found).
#pragma once

#include <cstdint>
#include <string>

constexpr char entryListHeader[] = "name\tarchive\tfirst sector\tsectors\tpacked bytes\tunpacked bytes\tsize\tcolours\n";

// The figures of one entry. A figure below 0 is one that is not known.
struct EntryFigures {
    const char* name;
    const char* archive;
    int32_t firstSector;
    int32_t sectors;
    int32_t packedBytes;
    int32_t unpackedBytes;  // damaged if the block could not be unpacked
    bool damaged;
    int32_t width;
    int32_t height;
    int32_t colours;
};

// The entry's line, its line feed included.
std::string entryListLine(const EntryFigures& entry);
