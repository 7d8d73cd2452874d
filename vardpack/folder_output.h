// Writing the three new archives into OUTPUT/OLM, all three or none: each
// is written under a temporary name beside its final one and flushed to
// the disk, and only when all three are complete do they replace the old
// files, in one replacement that puts the old files back if any of them
// cannot be replaced (host/replace_files.h). A failure, or an interrupt,
// removes the temporary files and the folders the run made, and leaves the
// old files as they were.
#pragma once

#include "vardpack/pack_workspace.h"

// Writes pw.newFiles. A file that OUTPUT/OLM already holds under another
// case or with ";1" (the folder OLM too) is replaced and keeps its name.
// Nothing is written if a file to be replaced is, through links, one of the
// files the disc was read from. False with pw.errors if anything fails.
// With the caller's file sink (vardpack/pack_run.h) the three go to it
// instead, and no file or folder is made.
bool writeFolderOutput(PackWorkspace& pw);
