// vardpack's image output: the new archives written into a disc image, as
// a patched copy beside it (--image NEW) or in its place (--in-place).
//
// The copy has the image's kind and framing; only the sectors whose user
// data changes differ from the original (image/image_patch.h). For a cue
// sheet the copy is of its data track's file, and with --image a new sheet
// names it. Nothing is half-written: every sector is planned before a byte
// is written, each file goes whole under a temporary name beside its target
// and is flushed to the disk before it is renamed into place. And nothing
// another program did is lost: the state of the image's file (which file it
// is, its size, its modification and change times) is recorded when it is
// opened, before its archives are read, and it must be the same when the
// plan is made and just before the rename (host/file_state.h). A run opens
// the image once, for all of it (vardpack/image_source.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file_overlay.h"
#include "host/file_state.h"
#include "host/run_hooks.h"
#include "image/image_patch.h"
#include "vardpack/image_source.h"

struct ImageTarget {
    std::filesystem::path disc;      // the image file or cue sheet that DISC names (a drive letter already mapped)
    std::filesystem::path newImage;  // --image NEW; empty with --in-place
    bool inPlace = false;
    std::filesystem::path patch{};   // --patch PATCH, alone or with either; empty for none
    // The caller's place for DISC open: checkImageTarget opens it there and
    // leaves it open if the target is taken, and the plan, the patch and
    // the writer read it. Without one, each of them opens DISC for itself.
    ImageSource* source = nullptr;
};

// Everything the writing needs, worked out before it begins.
struct ImagePlan {
    ImagePatch patch;
    int32_t changedSectors = 0;                     // of the three archives together, for the report
    std::filesystem::path source;                   // the file of the image's sectors: DISC or its sheet's data file
    FileState sourceState{};                        // its state when vardpack opened it
    std::filesystem::path dataTarget;               // where the patched copy goes: NEW, the file beside a new
                                                    // sheet, or `source` itself in place
    std::filesystem::path sheetTarget;              // the new sheet (NEW), written last; empty unless DISC is a
                                                    // sheet and the output is --image
    std::string sheet;                              // the new sheet's text
    std::filesystem::path patchTarget;              // where the patch goes (PATCH, a link followed); empty for none
    std::vector<uint8_t> patchBytes;                // the patch, made by planPatchOutput
};

// The checks of the image output, before any work: exactly one of --image
// and --in-place, or neither with --patch; DISC an image, or a cue sheet of one, that the reader
// takes, and with --in-place a regular file (or a sheet's data file) that
// is not read-only; with --image, NEW (and for a sheet the data file beside
// it) a file name that is neither DISC nor a file DISC's sheet names, nor a
// folder, in a folder that is there, and if it is there a regular file, or
// a link to one, that is not a cue sheet naming DISC's image file, and
// NEW's extension none that names another kind of image than DISC's; with
// --patch, PATCH a file name, in a folder that is there, that is neither
// DISC, nor a file DISC's sheet names, nor NEW or its data file, nor a
// folder or anything else that is not a regular file or a link to one.
// With target.source, DISC is left open there, with the state of its
// file taken just before it was opened (for a sheet, that of its data file
// once the sheet is read), if the target is taken; whatever the source held
// before is closed. True if the target is taken; else false with the
// reason, and `usage` set where the command line asks for what may not be
// done (a usage error) rather than DISC being one that cannot be read as a
// disc image, or that --in-place may not write (a read-only file, a
// device): a failure.
bool checkImageTarget(const ImageTarget& target, std::vector<std::string>& errors, bool& usage);

// Plans the output of the new archives files[f], in the order
// EVEGRAPH.BIN, FGTGRAPH.BIN, SD.BIN: checks the target again, and reads
// the image that target.source holds open, whose file must still have the
// state recorded there; without a source held open (as when the archives
// come from elsewhere) it opens the image for itself and takes its state
// now. Plans every sector that changes in the archives where the source's
// loading found them (else where the image's directory has them), and with
// --image for a sheet writes the new sheet's text. Nothing is written.
// False with every reason found, each as "WHAT: reason".
bool planImageOutput(const ImageTarget& target, const FileOverlay (&files)[3], ImagePlan& plan,
                     std::vector<std::string>& errors);

// DISC open for a step after the plan (the patch, the copy): target.source
// where it holds DISC open, else DISC opened again into `own`, which the
// caller closes, and which must give the plan's file. Null with the reason,
// as "WHAT: reason", if it cannot be read or gives another file.
ImageSource* imageOfPlan(const ImageTarget& target, const ImagePlan& plan, ImageSource& own,
                         std::vector<std::string>& errors);

// Writes what `plan` planned. With --image the copy (for a sheet the data
// file, then the sheet) always; with --in-place only if a sector changes,
// so that an unchanged image is not rewritten, and only if the image still
// has the state that the plan holds. The patch, if the plan holds one
// (plan.patchBytes), only if a sector changes: with the copy in one step,
// so that both are written or neither. False with the reason, as "WHAT:
// reason", a write's with the system's own: then the original is as it was
// and no temporary file is left, nor a new sheet's data file without its
// sheet. The copy is read from target.source's open image, which is closed
// once the copy is made; without it, from DISC opened for the writing. The
// temporary files and the notes of files left by earlier runs go through
// `hooks`.
bool writeImageOutput(const ImageTarget& target, const ImagePlan& plan, const RunHooks* hooks,
                      std::vector<std::string>& errors);
