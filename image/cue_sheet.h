// CUE sheets: the short text that names a disc image's data file and tells
// its track's sector size. The image reader takes a sheet's first data
// track; vardpack writes a new sheet around the FILE names of the old one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A CUE sheet is short text; a longer file is not taken for one.
constexpr size_t cueSheetLimit = 16384;

// The first data track of a CUE sheet.
struct CueTrack {
    std::string fileName;  // as its FILE line names it
    int32_t sectorBytes;   // from its TRACK mode
    int32_t dataOffset;
    int64_t startSector;   // its INDEX 01, in sectors from the start of the file
};

// The first data track of the CUE sheet text[0, length). False if it has
// none.
bool parseCueSheet(const char* text, size_t length, CueTrack& track);

// The name that a FILE line of a CUE sheet gives, and the bytes
// text[begin, end) that give it, quotes included, for writing the sheet
// anew with another name in their place.
struct CueFileName {
    std::string name;
    size_t begin;
    size_t end;
};

// Every FILE line of the CUE sheet text[0, length), in order.
std::vector<CueFileName> cueFileNames(const char* text, size_t length);

// The file that the FILE name `name` of the sheet at `cuePath` names, as
// openDiscImage finds it: relative to the sheet's folder, the exact name if
// it is there, else one that matches without regard to case, else the
// exact name of a file that is not there.
std::filesystem::path cueFilePath(const std::filesystem::path& cuePath, const std::string& name);
