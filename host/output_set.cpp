/*
 * Carries a set of new files from naming to replacement or removal. addOutput pairs each target
 * with a temporary at the same index, commitOutputs hands both arrays to replaceFiles, and a
 * failure there goes through rollBackOutputs. Either ending empties the set but keeps its hooks.
 */
#include "host/output_set.h"

#include <algorithm>

#include "host/disk_write.h"
#include "host/host_path.h"

namespace {

// The files that the set holds names for: all but an extra one past the
// limit.
int namedFiles(const OutputSet& set) {
    return std::min(set.count, maxReplacedFiles);
}

void empty(OutputSet& set) {
    const RunHooks* hooks = set.hooks;
    set = OutputSet{};
    set.hooks = hooks;
}

}  // namespace

void tellLeftovers(OutputSet& set, const std::filesystem::path& folder) {
    for (int i = 0; i < set.toldCount; ++i)
        if (set.told[i] == folder) return;
    // Past the limit a folder is told of again rather than not at all.
    if (set.toldCount < maxReplacedFiles + 1) set.told[set.toldCount++] = folder;
    reportLeftoverFiles(folder, set.hooks);
}

std::filesystem::path addOutput(OutputSet& set, const std::filesystem::path& target) {
    if (set.count >= maxReplacedFiles) {
        // The count stops one past the limit however many more are added, so that the replacement
        // is refused while namedFiles keeps the loops within the arrays.
        set.count = maxReplacedFiles + 1;
        return std::filesystem::path();
    }
    const int i = set.count++;
    set.targets[i] = target;
    set.temporaries[i] = temporaryBeside(target, set.named);
    tellListed(set.hooks, set.temporaries[i], false);
    return set.temporaries[i];
}

bool commitOutputs(OutputSet& set, OutputFailure& failure) {
    failure = OutputFailure{};
    for (int i = 0; i < namedFiles(set); ++i) tellLeftovers(set, set.targets[i].parent_path());
    ReplaceFailure replace;
    if (!replaceFiles(set.targets, set.temporaries, set.count, replace, set.hooks)) {
        if (replace.target >= 0 && replace.target < namedFiles(set)) failure.target = set.targets[replace.target];
        failure.reason = replace.reason;
        failure.leftBehind = replace.leftBehind;
        // The rollback clears the targets, so `failure` is filled first.
        rollBackOutputs(set);
        return false;
    }
    empty(set);
    return true;
}

void rollBackOutputs(OutputSet& set) {
    for (int i = 0; i < namedFiles(set); ++i) {
        // Removed before it is unlisted: an interrupt between the two steps still finds the file
        // listed.
        removeFile(set.temporaries[i]);
        tellUnlisted(set.hooks, set.temporaries[i], false);
    }
    empty(set);
}
