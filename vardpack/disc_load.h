// Loading the disc: its three files read whole (each a regular file of a
// bounded size) and their entries found as the extraction finds them.
// (Every procedure of the steps reports as vardpack/pack_run.h says: false,
// and a line "WHAT: what is wrong" in pw.errors for each failure.)
#pragma once

#include "vardpack/pack_workspace.h"

struct ImageSource;  // vardpack/image_source.h

// Reads the disc's three files whole from pw.disc into pw.files and
// analyses them (analyseDisc). False with pw.errors if a file cannot be
// read or the memory cannot be had.
bool loadDisc(PackWorkspace& pw);

// As loadDisc, with a disc image read through disc.image: the one open
// there already (checkImageTarget's, for the image output) if it is
// pw.disc's, else opened there and left open for the caller to close; the
// extent in it of each archive read is kept in disc.archives.
bool loadDisc(PackWorkspace& pw, ImageSource& disc);

// Finds the entries in the files already in pw.files (pw.entries: places
// and blocks); false with pw.errors if the memory cannot be had.
bool analyseDisc(PackWorkspace& pw);
