#include "host/replace_files.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

#include "host/disk_write.h"
#include "host/file_state.h"
#include "host/host_path.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Asked of the name itself, not of what a link leads to: a link is
// replaced as a file is.
bool isFolder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(std::filesystem::symlink_status(path, error));
}

bool isThere(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

const char folderReason[] = "it is a folder";

// Gives the file `target` the second name `backup` (a hard link, the link
// itself where `target` is a symbolic one); false if the file system or the
// file does not allow it.
bool linkBeside(const std::filesystem::path& target, const std::filesystem::path& backup) {
    clearSystemError();
#ifdef _WIN32
    return CreateHardLinkW(backup.c_str(), target.c_str(), nullptr) != 0;
#else
    return linkat(AT_FDCWD, target.c_str(), AT_FDCWD, backup.c_str(), 0) == 0;
#endif
}

// Gives target its old file back from `backup`, over the new one; else says
// in `leftBehind` where the old file is.
void putBack(const std::filesystem::path& backup, const std::filesystem::path& target, std::string& leftBehind) {
    if (replaceFile(backup, target)) return;
    leftBehind += "; the old " + shownPath(target) + " is kept as " + shownPath(backup);
}

}  // namespace

bool replaceFiles(const std::filesystem::path* targets, const std::filesystem::path* temporaries, int count,
                  ReplaceFailure& failure, const RunHooks* hooks) {
    failure = ReplaceFailure{};
    if (count < 0 || count > maxReplacedFiles) {
        failure.target = 0;
        failure.reason = "too many files at once";
        return false;
    }
    tellHold(hooks);
    // Every target is looked at before the first rename: a folder would be
    // moved aside like a file, and then found only when its turn came.
    for (int i = 0; i < count && failure.target < 0; ++i) {
        if (!isFolder(targets[i])) continue;
        failure.target = i;
        failure.reason = folderReason;
    }
    // With one target there is nothing to put back: the rename replaces it
    // in one step or not at all.
    const bool keepOld = count > 1;
    bool kept[maxReplacedFiles] = {};
    int placed = 0;
    for (int i = 0; i < count && failure.target < 0; ++i) {
        const std::filesystem::path backup = backupBeside(temporaries[i]);
        bool moved = false;
        if (keepOld && isThere(targets[i])) {
            // A second name for the old file leaves the target in place
            // until the new one replaces it in one rename; where the file
            // system has no such names, the old file is moved aside.
            if (!linkBeside(targets[i], backup)) {
                if (!replaceFile(targets[i], backup)) {
                    failure.target = i;
                    failure.reason = systemErrorText();
                    break;
                }
                moved = true;
            }
            kept[i] = true;
            // A folder that came in the target's place since the check goes back.
            if (isFolder(backup)) {
                failure.target = i;
                failure.reason = folderReason;
                putBack(backup, targets[i], failure.leftBehind);
                break;
            }
        }
        if (!replaceFile(temporaries[i], targets[i])) {
            failure.target = i;
            failure.reason = systemErrorText();
            if (moved) {
                putBack(backup, targets[i], failure.leftBehind);
            } else if (kept[i]) {
                removeFile(backup);
            }
            break;
        }
        tellUnlisted(hooks, temporaries[i], false);
        ++placed;
    }
    if (failure.target >= 0) {
        // Undone last first; a target without a backup had no old file.
        for (int i = placed - 1; i >= 0; --i) {
            if (kept[i]) {
                putBack(backupBeside(temporaries[i]), targets[i], failure.leftBehind);
            } else {
                removeFile(targets[i]);
            }
        }
    } else {
        for (int i = 0; i < count; ++i)
            if (kept[i]) removeFile(backupBeside(temporaries[i]));
    }
    tellRelease(hooks);
    return failure.target < 0;
}

void reportLeftoverFiles(const std::filesystem::path& folder, const RunHooks* hooks) {
    struct Leftover {
        std::filesystem::path path;
        unsigned long process;
        bool backup;
    };
    std::vector<Leftover> found;
    std::error_code error;
    // A target named without a folder is in the current one; its files are
    // shown as named, without "./".
    const std::filesystem::path listed = folder.empty() ? std::filesystem::path(".") : folder;
    for (std::filesystem::directory_iterator it(listed, error), end; !error && it != end; it.increment(error)) {
        Leftover leftover{folder / it->path().filename(), 0, false};
        if (!isVardpackFileName(it->path().filename(), leftover.process, leftover.backup)) continue;
        if (processRunning(leftover.process)) continue;
        found.push_back(leftover);
    }
    std::sort(found.begin(), found.end(), [](const Leftover& a, const Leftover& b) { return a.path < b.path; });
    for (const Leftover& leftover : found) {
        const std::string by = "left by vardpack process " + std::to_string(leftover.process);
        tellNote(hooks, shownPath(leftover.path) + ": " + by +
                            (leftover.backup ? ", stopped while it replaced files: an old file, whole, kept as it is"
                                             : ", stopped before it finished: a new file, perhaps not whole, kept as it is"));
    }
}

