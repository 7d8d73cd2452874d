// vard's command line: the words that begin with "--" before the drive
// argument are options, and the first word that does not is CD-DRIVE
// (whatever follows it counts for nothing, as it never did). A command line
// whose first word is no option is read as it always was: only the first
// character of CD-DRIVE counts, and the pictures are BMP files in the
// current folder.
//
//   -h (first), --help, --version   the texts, status 0
//   --png          PNG files instead of BMP
//   --disc DISC    the disc read: a folder that holds OLM, or a disc image;
//                  then no CD-DRIVE
//   --out DIR      the pictures folder, made with its parents if missing
//   --only NAMES   the pictures chosen (driver/picture_selection.h)
//   --list         a line for each entry (driver/entry_list.h), no picture
//
// An option that takes a value takes the next word, which must be there,
// not be empty and not begin with "--": `vard --out --png q` is --out
// without its value, not a folder named "--png". Each option is given
// once. Every refusal is one line "text.[detail]" with the detail as
// typed and status 1, and nothing is read.
#pragma once

#include <string>

#include "driver/workspace.h"

struct VardCommand {
    bool run;          // false: `said` with `status` is all there is to do
    RunStatus status;  // when it does not run
    std::string said;  // the help, the version, the usage line or the refusal
    const char* drive;  // CD-DRIVE as typed; null with --disc
    const char* disc;   // --disc's value, or null
    const char* out;    // --out's value, or null
    const char* only;   // --only's value, or null
    bool png;
    bool list;
};

VardCommand parseVardCommand(int argc, const char* const* argv);

// The usage line, which `vard` without a drive argument prints, and --help's text.
extern const char vardUsageText[];
std::string vardHelpText();
