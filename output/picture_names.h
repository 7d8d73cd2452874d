// The names of the pictures of a run, both ways: the file name vard writes
// for an entry, and the entry that a file name (of vardpack's folder) names.
// Both are built from the same pieces, the prefixes of picture/run_pictures.h,
// the two code characters and the extension, so that a name vard writes is
// always read back as its own entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "output/picture_formats.h"

// Every picture of a run: 567 + 90 + 13, numbered in the order of the run
// (EVEGR_00 is 0, FGTGR_00 567, SDDAT_00 657, SDDAT_0C 669).
constexpr int32_t runPictureCount = 670;

constexpr int32_t outputNameSize = 64;       // the name buffer, terminator included
constexpr int32_t longestOutputPrefix = 57;  // 57 + 2 code characters + ".BMP" + terminator

// The end of every picture's name is its format's extension (".BMP",
// ".PNG": a row of pictureFormats, output/picture_formats.h), a dot and
// three letters for every format. vardpack reads a picture under any of
// them.
constexpr int32_t pictureExtensionLength = 4;
static_assert(longestOutputPrefix + 2 + pictureExtensionLength + 1 == outputNameSize, "the longest name fills the buffer");

// Two characters for index 0 to 575: index / 16 and index mod 16, each as
// '0'-'9' then 'A'-'Z'. Writes them to code[0] and code[1].
void indexCode(int32_t index, char code[2]);

// Fills name with prefix, the index code and `extension` (a format's,
// pictureFormats[f].extension; the default format's if none is given; a
// prefix longer than longestOutputPrefix is cut there).
void outputName(const char* prefix, int32_t index, char name[outputNameSize],
                const char* extension = pictureFormats[defaultPictureFormat].extension);

// The picture's number in the order of a run for entry `index` of source
// file `file` (0 EVEGRAPH.BIN, 1 FGTGRAPH.BIN, 2 SD.BIN), and the name vard
// writes for the picture of that number in the default format
// ("EVEGR_1A.BMP").
int32_t runNumber(int32_t file, int32_t index);
std::string pictureName(int32_t number);

// What a file name (the name alone, no folder) says, by
// namedPictureNumber: the number of the picture it names, or one of these.
constexpr int32_t notAPictureName = -1;  // not of the form of a picture's name
constexpr int32_t namesNoPicture = -2;   // of that form ("EVEGR_Z7.BMP"), but no entry has that code

// The run number of the picture that `name` (length characters, ASCII
// letters in any case, ending in any format's extension) names, or notAPictureName, or namesNoPicture. Host
// names come as char on POSIX and as wchar_t on Windows.
int32_t namedPictureNumber(const char* name, size_t length);
int32_t namedPictureNumber(const wchar_t* name, size_t length);
