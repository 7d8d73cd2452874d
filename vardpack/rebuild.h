// Rebuilding the three archives around edited pictures. The disc's pictures
// are what vard's own extraction gives for them, run in memory; the new
// archives are checked by that same extraction before anything is written,
// so the two programs cannot disagree about a picture. No picture is kept:
// the check compares each with the hash of what it must be. The steps it
// runs have their own files: pack_threads (the packing), assemble (the new
// archives' layout).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/file_overlay.h"
#include "driver/disc_layout.h"
#include "driver/workspace.h"
#include "vardpack/pack_workspace.h"

// Takes the picture that an edit makes and the workspace that the bytes to
// pack are made in; false if the memory cannot be had.
bool takePackWorkspace(PackWorkspace& pw);
void giveBackPackWorkspace(PackWorkspace& pw);

// What an edit makes of entry n's picture, `disc` as the extraction gives
// it: true if the picture is edited, with its palette and pixels written to
// `edited`; false to leave the entry as it is.
using EditPicture = bool (*)(PackWorkspace& pw, int32_t n, const Picture& disc, EditedPicture& edited, void* context);

// The extraction as vard runs it, over files held in memory, each picture
// handed to `take` with `context` in the order of the run, printing
// nothing; false if a picture's entry is damaged, `take` ends the run or
// the memory cannot be had.
bool extractInMemory(const FileOverlay (&files)[sourceFileCount], TakePicture take, void* context);

// The extraction over the disc's files, as the first of a run: each picture
// hashed as it comes (discHash), told to the caller's progress, and handed
// to `edit` (if not null); an entry that it edits is marked edited, the
// hash of its new picture kept (intendedHash) and its bytes handed to the
// packers, and its block is there when this returns. False where the run
// cannot go on: an entry is damaged (vard stops there too), and then its
// message is the only one of pw.errors from `from` on; a packer's memory
// could not be had ("not enough memory"); or the caller asked the run to
// stop (pw.stopped, and no line).
bool extractDisc(PackWorkspace& pw, EditPicture edit, void* context, size_t from);

// Builds the new files around the blocks packed so far and runs the
// extraction over them until every picture comes out as intended; an entry
// whose picture would change because it took bytes from one packed anew is
// packed anew as well (from the disc's picture, which a run over the disc
// gives again). False with pw.errors for every entry that does not fit,
// or with none where the caller asked the run to stop (pw.stopped).
bool rebuildArchives(PackWorkspace& pw);
