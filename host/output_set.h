// The files of one output, written whole beside their targets and then
// put in place all or none.
//
// Every output of vardpack (the three archives of a folder, an image's
// copy, a new cue sheet with its data file, a patch) and vardpatch's
// patched image is one set: each new file is written under a temporary
// name in its target's folder (".vardpack-PID-N.tmp", host/host_path.h)
// and flushed to the disk, and only when every file of the set is whole
// do they replace their targets,
// in one replacement that puts the old files back if any of them cannot be
// replaced (host/replace_files.h).
//
// Calling sequence
//
//   OutputSet set;                               (empty)
//   set.hooks = &hooks;                          (the run's: its notes, its interrupts)
//   tellLeftovers(set, folder);                  (optional, before anything is written)
//   path = addOutput(set, target);               (for each file, at most maxReplacedFiles)
//   ... write the new file to `path` and flush it to the disk
//       (writeFileToDisk, or flushToDisk before fclose) ...
//   commitOutputs(set, failure)   or   rollBackOutputs(set)
//
// addOutput gives the temporary name and lists it for the interrupts
// (through set.hooks, host/run_hooks.h) before the file is made, so that an interrupt from
// then on removes it; the names of one set count on from one another, so
// that no two share a name, in the order of the calls. The caller writes
// each file itself: its own messages name what could not be written.
// commitOutputs first tells of the files that vardpack processes no longer
// running left in the targets' folders (reportLeftoverFiles, as notes
// through set.hooks), once for each
// folder that tellLeftovers has not told of yet, and then replaces every
// target by its new file. A check that must be made last, just before the
// files are renamed (that an image did not change meanwhile), goes between
// the writing and commitOutputs.
//
// Error handling
//
// - A write that fails (or a check after it): the caller calls
//   rollBackOutputs, which removes every temporary file of the set, made or
//   not, and takes them off the interrupt list. The targets were never
//   touched.
// - commitOutputs that fails (a target is a folder, a rename is refused):
//   false with `failure` (which target, why, and where an old file is kept
//   that could not be put back), and the set already rolled back: every
//   target as it was (but for an old file that `failure` says is kept under
//   its backup name), no temporary file left.
// - commitOutputs that succeeds: every target holds its new file, no
//   temporary or backup file is left, none is listed.
// - More files than maxReplacedFiles: addOutput gives an empty name for the
//   extra one (a write to it fails), and commitOutputs fails with the
//   replacement's "too many files at once".
// - An interrupt while the files are written removes the listed temporary
//   files; during the replacement it is held off until the last step.
// - The process killed, or the machine stopping, leaves the files that
//   tellLeftovers and commitOutputs tell of on the next run.
#pragma once

#include <filesystem>
#include <string>

#include "host/replace_files.h"
#include "host/run_hooks.h"

struct OutputSet {
    const RunHooks* hooks = nullptr;  // kept when the set is emptied
    int count = 0;  // the files added, one past maxReplacedFiles once too many were
    std::filesystem::path targets[maxReplacedFiles];
    std::filesystem::path temporaries[maxReplacedFiles];
    unsigned long named = 0;  // the names given so far (temporaryBeside)
    int toldCount = 0;
    std::filesystem::path told[maxReplacedFiles + 1];  // the folders whose leftovers were told
};

// Why a set was not put in place.
struct OutputFailure {
    std::filesystem::path target;  // the target that could not be replaced
    std::string reason;            // "it is a folder", or what the system said
    std::string leftBehind;        // empty, or "; the old FILE is kept as BACKUP"
};

// Tells of the files that an earlier vardpack process left in `folder`
// (reportLeftoverFiles), unless this set told of them already.
void tellLeftovers(OutputSet& set, const std::filesystem::path& folder);

// Adds `target` (the file that is replaced, or made) to the set and gives
// back the temporary name that its new contents are written under, listed
// for the interrupts. Empty if the set is full.
std::filesystem::path addOutput(OutputSet& set, const std::filesystem::path& target);

// Tells of the leftovers of the targets' folders not yet told of, then
// replaces every target by its new file, all or none; true if they all are.
// False with `failure`, the set rolled back. The set is empty after either
// (but for its hooks).
bool commitOutputs(OutputSet& set, OutputFailure& failure);

// Removes the set's temporary files and takes them off the interrupt list;
// the targets stay as they are. The set is empty after it (but for its
// hooks).
void rollBackOutputs(OutputSet& set);
