// Writing the three new archives into OUTPUT/OLM so that every file is
// always whole: each is written under a temporary name beside its final
// one, flushed to the disk, and only when all three are complete are they
// renamed over their final names. A failure, or an interrupt, removes the
// temporary files and leaves the old files as they were.
#pragma once

#include "vardpack/pack_workspace.h"

// Writes pw.newFiles. A file that OUTPUT/OLM already holds under another
// case or with ";1" (the folder OLM too) is replaced and keeps its name.
// False with pw.errors if anything fails.
bool writeFolderOutput(PackWorkspace& pw);
