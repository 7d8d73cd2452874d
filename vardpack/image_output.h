// vardpack's image output: the new archives written into a disc image, as
// a patched copy beside it (--image NEW) or in its place (--in-place).
//
// The copy has the image's kind and framing; only the sectors whose user
// data changes differ from the original (image/image_patch.h). For a cue
// sheet the copy is of its data track's file, and with --image a new sheet
// names it. Nothing is half-written: every sector is planned before a byte
// is written, each file goes whole under a temporary name beside its target
// and is flushed to the disk before it is renamed into place, and the image
// must still have the size and modification time it had when planned.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image/image_patch.h"

struct ImageTarget {
    std::filesystem::path disc;      // the image file or cue sheet that DISC names (a drive letter already mapped)
    std::filesystem::path newImage;  // --image NEW; empty with --in-place
    bool inPlace = false;
};

// Everything the writing needs, worked out before it begins.
struct ImagePlan {
    ImagePatch patch;
    int32_t changedSectors = 0;                     // of the three archives together, for the report
    std::filesystem::path source;                   // the file of the image's sectors: DISC or its sheet's data file
    int64_t sourceSize = 0;                         // its size and modification time when planned
    std::filesystem::file_time_type sourceTime{};
    std::filesystem::path dataTarget;               // where the patched copy goes: NEW, the file beside a new
                                                    // sheet, or `source` itself in place
    std::filesystem::path sheetTarget;              // the new sheet (NEW), written last; empty unless DISC is a
                                                    // sheet and the output is --image
    std::string sheet;                              // the new sheet's text
};

// The file that holds a new sheet's data track: `sheet` with its extension
// replaced by, or given, ".bin".
std::filesystem::path sheetDataFile(const std::filesystem::path& sheet);

// The checks of the command line, before any work: exactly one of --image
// and --in-place; DISC an image, or a cue sheet of one, that the reader
// takes; with --image, NEW (and for a sheet the data file beside it) a file
// name that is neither DISC nor a file DISC's sheet names, nor a folder,
// in a folder that is there.
// False with the reason, which the caller gives as a usage error.
bool checkImageTarget(const ImageTarget& target, std::string& reason);

// Plans the output of the new archives files[f] of sizes[f] bytes, in the
// order EVEGRAPH.BIN, FGTGRAPH.BIN, SD.BIN: checks the target again, opens
// the image, records its size and modification time, finds the archives in
// it and plans every sector that changes, and with --image for a sheet
// writes the new sheet's text. Nothing is written. False with every reason
// found, each as "WHAT: reason".
bool planImageOutput(const ImageTarget& target, const uint8_t* const files[3], const int64_t sizes[3],
                     ImagePlan& plan, std::vector<std::string>& errors);

// Writes what `plan` planned. With --image the copy (for a sheet the data
// file, then the sheet) always; with --in-place only if a sector changes,
// so that an unchanged image is not rewritten. False with the reason, as
// "WHAT: reason": then the original is as it was and no temporary file is
// left, nor a new sheet's data file without its sheet.
bool writeImageOutput(const ImageTarget& target, const ImagePlan& plan, std::string& error);
