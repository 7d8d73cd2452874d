// Replacing a set of files by new ones, all or none.
//
// Each new file is complete and on the disk under its temporary name
// (temporaryBeside) before the replacement begins. The replacement then
// keeps each old file under its backup name (backupBeside): a second name
// of the same file where the file system allows it, so that the target is
// never missing, else the old file moved there. It renames the new file
// over the target and, only once every new file is in place, removes the
// backups; if any step fails, every file already replaced gets its old file
// back. The interrupts are held off meanwhile, so that one that comes is
// acted on after the last step. What no program can cover is the process
// being killed (SIGKILL) or the machine stopping between the steps: then
// files named ".vardpack-PID-N.old" (old files, whole) and
// ".vardpack-PID-N.tmp" (new ones) can be left beside the targets, which
// reportLeftoverFiles tells of on the next run. A single target needs no
// backup: one rename replaces it or leaves it.
#pragma once

#include <filesystem>
#include <string>

#include "host/run_hooks.h"

// The most files one replacement takes.
constexpr int maxReplacedFiles = 4;

// Why a replacement did not take place.
struct ReplaceFailure {
    int target = -1;         // the index of the target that could not be replaced
    std::string reason;      // "it is a folder", or what the system said
    std::string leftBehind;  // empty, or "; the old FILE is kept as BACKUP" for an old file that could not be put back
};

// Replaces targets[i] by temporaries[i] for every i below `count` (at most
// maxReplacedFiles), all or none. A target that is not there is made; a
// target that is a folder is not replaced. True if every target now holds
// its new file and no backup is left. False with `failure`: then every
// target is as it was, the temporaries not yet renamed are still there for
// the caller to remove, and the temporaries renamed are gone.
// The interrupts are held off through `hooks` meanwhile, and a temporary
// renamed into place is taken off their list.
bool replaceFiles(const std::filesystem::path* targets, const std::filesystem::path* temporaries, int count,
                  ReplaceFailure& failure, const RunHooks* hooks);

// A note through `hooks` for each file of `folder` that a replacement of
// another vardpack process, no longer running, left behind: its backup or
// temporary files ("FILE: left by vardpack process N, ..."). They are not
// removed: a backup may be the only copy of an old file, and a process of
// that number may be a vardpack still at work.
void reportLeftoverFiles(const std::filesystem::path& folder, const RunHooks* hooks);
