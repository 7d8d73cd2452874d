#include "vardpack/folder_output.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "driver/source.h"
#include "host/disk_write.h"
#include "host/file_state.h"
#include "host/host_path.h"
#include "host/interrupts.h"  // maxMadeFolders
#include "host/output_set.h"
#include "image/disc_image.h"
#include "vardpack/pack_sinks.h"

namespace {

// The files the run read the disc from: the three archives as the reader
// found them in DISC/OLM, or the image (and a cue sheet's data file).
std::vector<std::filesystem::path> filesRead(const PackWorkspace& pw) {
    std::vector<std::filesystem::path> files;
    if (!pw.disc.isImage) {
        const std::filesystem::path olm = findInFolder(pw.disc.place, "OLM");
        for (int32_t f = 0; f < sourceFileCount; ++f) files.push_back(findInFolder(olm, sourceFileName(f)));
        return files;
    }
    files.push_back(pw.disc.place);
    DiscImage image{};
    openDiscImage(pw.disc.place, image);
    const std::filesystem::path data = image.dataFile;
    closeDiscImage(image);
    if (!data.empty() && data != pw.disc.place) files.push_back(data);
    return files;
}

// False, with a line in pw.errors for each, if a file to be replaced is
// one the disc was read from: compared as the system's files (device and
// inode, or the file ID on Windows) after following links, so that no link
// from OUTPUT into the disc, or from the disc into OUTPUT, gets the disc's
// files written over.
bool notTheDisc(PackWorkspace& pw, const std::filesystem::path (&finals)[sourceFileCount]) {
    const std::vector<std::filesystem::path> read = filesRead(pw);
    bool clear = true;
    for (const std::filesystem::path& final : finals) {
        for (const std::filesystem::path& file : read) {
            std::error_code error;
            if (!std::filesystem::equivalent(final, file, error) || error) continue;
            pw.errors.push_back(shownPath(final) + ": is the disc's file " + shownPath(file) +
                                ", which OUTPUT may not replace; nothing was written");
            clear = false;
            break;
        }
    }
    return clear;
}

// The folders that making `folder` makes: it and each parent up to the
// first that is there, deepest first.
std::vector<std::filesystem::path> foldersToMake(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> made;
    std::error_code error;
    for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
        if (std::filesystem::exists(std::filesystem::symlink_status(at, error))) break;
        made.push_back(at);
        if (at == at.parent_path()) break;
    }
    return made;
}

// Takes the folders the run made off the interrupt list and, unless the
// run wrote its files, removes them, deepest first; only empty ones go.
void dropFolders(const std::vector<std::filesystem::path>& made, bool remove, const RunHooks* hooks) {
    std::error_code error;
    for (const std::filesystem::path& folder : made) {
        if (remove) std::filesystem::remove(folder, error);
        tellUnlisted(hooks, folder, true);
    }
}

// The folder's three archives handed to the caller's file sink, whole,
// instead of written: "OLM/EVEGRAPH.BIN" and so on.
void handArchives(const PackWorkspace& pw, const PackSinks& sinks) {
    std::vector<uint8_t> bytes;
    for (int32_t f = 0; f < sourceFileCount; ++f) {
        const FileOverlay& file = pw.newFiles[f];
        bytes.resize(static_cast<size_t>(file.size));
        readOverlay(file, 0, file.size, bytes.data());
        sinks.file(sinks.context, std::string("OLM/") + sourceFileName(f), bytes.data(), bytes.size());
    }
}

}  // namespace

bool writeFolderOutput(PackWorkspace& pw) {
    const PackSinks& sinks = sinksOf(pw);
    if (sinks.file != nullptr) {
        handArchives(pw, sinks);
        return true;
    }
    const RunHooks* hooks = &sinks.hooks;
    std::error_code error;
    const std::filesystem::path olm = findInFolder(pw.options.output, "OLM");
    std::filesystem::path finals[sourceFileCount];
    for (int32_t f = 0; f < sourceFileCount; ++f) finals[f] = findInFolder(olm, sourceFileName(f));
    if (!notTheDisc(pw, finals)) return false;
    OutputSet set;
    set.hooks = hooks;
    tellLeftovers(set, olm);

    const std::vector<std::filesystem::path> made = foldersToMake(olm);
    // The deepest first: of a longer chain an interrupt leaves the top ones.
    for (size_t i = 0; i < made.size() && i < static_cast<size_t>(maxMadeFolders); ++i) tellListed(hooks, made[i], true);
    std::filesystem::create_directories(olm, error);
    if (!std::filesystem::is_directory(olm, error)) {
        pw.errors.push_back(shownPath(olm) + ": cannot be made");
        dropFolders(made, true, hooks);
        return false;
    }
    bool written = true;
    for (int32_t f = 0; f < sourceFileCount && written; ++f) {
        const std::filesystem::path temporary = addOutput(set, finals[f]);
        std::string reason;
        if (!writeOverlayToDisk(temporary, pw.newFiles[f], reason)) {
            pw.errors.push_back(shownPath(finals[f]) + ": cannot be written (" + shownPath(temporary) +
                                ": " + reason + ")");
            written = false;
        }
    }
    if (written) {
        OutputFailure failure;
        written = commitOutputs(set, failure);
        if (!written)
            pw.errors.push_back(shownPath(failure.target) + ": cannot be replaced (" + failure.reason +
                                "); no file of " + shownPath(olm) + " was replaced" + failure.leftBehind);
    } else {
        rollBackOutputs(set);
    }
    dropFolders(made, !written, hooks);
    if (written) say(pw, "written: " + shownPath(olm) + "\n");
    return written;
}
