// The pictures that a run is asked for (vard --only NAMES): a list of names
// or patterns, separated by commas, each matched against every picture's
// name without regard to case. A pattern's `*` stands for any characters
// (none included), its `?` for any one; a name matches with or without an
// extension, and with the extension of any picture format, whichever the
// run writes, so that "EVEGR_1A", "evegr_1a.png" and "EVEGR_1A.*" all name
// EVEGR_1A.
//
// The run unpacks every entry up to the last one chosen, in the order of a
// full run, so that an entry that takes bytes from those before it comes
// out as it does in a full run; only the chosen ones become pictures, and
// no source file after the one that holds the last chosen entry is opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "output/picture_names.h"
#include "picture/run_pictures.h"

struct PictureSelection {
    bool chosen[runPictureCount];       // by run number (output/picture_names.h)
    int32_t chosenIn[sourceFileCount];  // how many of each source file's entries are chosen
    int32_t last;                       // the run number of the last one chosen; -1 for none
};

// Chooses the pictures that the comma-separated `list` names. False if one
// of its patterns names no picture (an empty one names none): `unmatched`
// is then the first such pattern, as it is written in `list`.
bool choosePictures(const std::string& list, PictureSelection& selection, std::string& unmatched);

// True if `pattern` (length characters, with `*` and `?`) matches the whole
// of `name`, ASCII letters without regard to case.
bool patternMatches(const char* pattern, size_t length, const char* name);

// Whether entry `index` of source file `file` is to become a picture, and
// whether it is to be unpacked at all (it is the last one chosen or comes
// before it), for a run with `selection`, or with every picture if it is
// null.
bool isChosen(const PictureSelection* selection, int32_t file, int32_t index);
bool isUnpacked(const PictureSelection* selection, int32_t file, int32_t index);
