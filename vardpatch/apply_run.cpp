#include "vardpatch/apply_run.h"

#include <cstdio>
#include <new>
#include <system_error>

#include "common/thousands.h"
#include "host/disk_write.h"
#include "host/file_seek.h"
#include "host/file_state.h"
#include "host/host_path.h"
#include "host/output_set.h"
#include "image/cue_sheet.h"
#include "patch/patch_apply.h"

namespace {

struct Run {
    const ApplyOptions& options;
    const ApplySinks& sinks;
    ApplyResult& result;
};

void say(Run& run, const std::string& text) {
    run.result.report += text;
    if (run.sinks.report != nullptr) run.sinks.report(run.sinks.context, text);
}

bool refuse(Run& run, const std::string& line) {
    run.result.errors.push_back(line);
    return false;
}

// True if both states are of one file of the system.
bool sameFile(const FileState& a, const FileState& b) {
    return a.kind != fileMissing && b.kind != fileMissing && a.volume == b.volume && a.number == b.number;
}

// The checks of the command line's files before anything is read: PATCH
// and IMAGE not folders; NEW a file name, in a folder that is there, not a
// folder, a device or a link to nothing, and neither IMAGE nor PATCH
// (which file a name is, so that another path to it, a link or a hard
// link, is refused too). `imageState` is IMAGE's state as found here,
// before it is read. False with the reason.
bool filesAllowed(Run& run, FileState& imageState) {
    const ApplyOptions& o = run.options;
    FileState patchState{}, newState{};
    readFileState(o.patch, patchState);
    readFileState(o.image, imageState);
    if (patchState.kind == fileFolder) return refuse(run, shownPath(o.patch) + ": is a folder; PATCH is the patch file");
    if (imageState.kind == fileFolder)
        return refuse(run, shownPath(o.image) + ": is a folder; IMAGE is the image file that the patch applies to");
    const std::string shown = shownPath(o.newImage);
    if (o.newImage.filename().empty()) return refuse(run, shown + ": names no file");
    std::error_code error;
    const bool there = readFileState(o.newImage, newState);
    if (!there && std::filesystem::is_symlink(o.newImage, error))
        return refuse(run, shown + ": is a link to a file that is not there");
    if (newState.kind == fileFolder) return refuse(run, shown + ": is a folder");
    if (newState.kind == fileOther) return refuse(run, shown + ": is not a regular file");
    if (!std::filesystem::is_directory(std::filesystem::absolute(o.newImage, error).parent_path(), error))
        return refuse(run, shown + ": its folder is not there");
    const std::string own = "; the patched image is written as a file of its own";
    if (sameFile(newState, imageState)) return refuse(run, shown + ": is IMAGE itself" + own);
    if (sameFile(newState, patchState)) return refuse(run, shown + ": is PATCH itself" + own);
    return true;
}

// Opens IMAGE, which must not be a cue sheet: a patch applies to the data
// file that the sheet names. `usage` tells a cue sheet (a usage error)
// from an image that cannot be read.
std::FILE* openImage(Run& run, int64_t& size, bool& usage) {
    const std::filesystem::path& image = run.options.image;
    usage = false;
    clearSystemError();
    std::FILE* file = openHostFile(image, "rb");
    if (file == nullptr) {
        refuse(run, shownPath(image) + ": cannot be read: " + systemErrorText());
        return nullptr;
    }
    size = fileEnd(file);
    std::string text(cueSheetLimit, '\0');
    CueTrack track{};
    if (size > 0 && size <= static_cast<int64_t>(cueSheetLimit) && seekFile(file, 0)) {
        text.resize(std::fread(&text[0], 1, text.size(), file));
        if (parseCueSheet(text.data(), text.size(), track)) {
            std::fclose(file);
            usage = true;
            refuse(run, shownPath(image) + ": the patch applies to the data file that " + shownPath(image.filename()) +
                            " names: " + shownPath(cueFilePath(image, track.fileName)));
            return nullptr;
        }
    }
    return file;
}

// PATCH, read whole; false with the reason.
bool readPatch(Run& run, std::vector<uint8_t>& bytes) {
    const std::filesystem::path& patch = run.options.patch;
    clearSystemError();
    std::FILE* file = openHostFile(patch, "rb");
    if (file == nullptr) return refuse(run, shownPath(patch) + ": cannot be read: " + systemErrorText());
    const int64_t size = fileEnd(file);
    bytes.resize(static_cast<size_t>(size));
    clearSystemError();
    const bool read = seekFile(file, 0) && std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const std::string reason = systemErrorText();
    std::fclose(file);
    return read || refuse(run, shownPath(patch) + ": cannot be read: " + reason);
}

// The new file under its temporary name, made at its first byte, so that
// a patch refused before it writes anything makes no file at all.
struct NewFile {
    std::filesystem::path temporary;
    FileTarget file;
};

bool openNewFile(NewFile& f, std::string& reason) {
    if (f.file.file == nullptr) f.file.file = createHostFile(f.temporary, reason, "w+b");
    return f.file.file != nullptr;
}

bool writeNewFile(void* context, const uint8_t* bytes, size_t count, std::string& reason) {
    NewFile& f = *static_cast<NewFile*>(context);
    return openNewFile(f, reason) && fileTarget(f.file).write(&f.file, bytes, count, reason);
}

bool readNewFile(void* context, int64_t offset, uint8_t* to, size_t count, std::string& reason) {
    NewFile& f = *static_cast<NewFile*>(context);
    return openNewFile(f, reason) && fileTarget(f.file).readBack(&f.file, offset, to, count, reason);
}

// The line of the report that tells what was applied and checked.
std::string appliedLine(const Applied& a, bool undo) {
    const std::string count = withThousands(a.pieces);
    switch (a.format) {
    case PatchFormat::vcdiff: {
        std::string line = "VCDIFF: " + count + (a.pieces == 1 ? " window, " : " windows, ");
        if (a.checked == 0) return line + "the image not checked: the patch has no checksums";
        if (a.checked == a.pieces) return line + (a.pieces == 1 ? "checked by its Adler-32" : "each checked by its Adler-32");
        return line + withThousands(a.checked) + " of them checked by their Adler-32, " +
               withThousands(a.pieces - a.checked) + " without one";
    }
    case PatchFormat::ppf: {
        std::string line = "PPF 3.0: " + count + (a.pieces == 1 ? " record" : " records") + (undo ? " taken back, " : ", ");
        if (!a.blockCheck && !a.undoData) return line + "the image not checked: the patch has no block check and no undo data";
        return line + "the image checked by " +
               (a.blockCheck && a.undoData ? "the block check and the undo data"
                : a.blockCheck             ? "the block check"
                                           : "the undo data");
    }
    case PatchFormat::bps:
        return "BPS: the image checked by its size and CRC-32 (" + hexCrc(a.sourceCrc) + "), the new file by its CRC-32 (" +
               hexCrc(a.targetCrc) + ")";
    case PatchFormat::none:
        break;
    }
    return "";
}

// True if all of the report has reached its reader; else the failure.
bool reportDelivered(Run& run) {
    std::string reason;
    if (run.sinks.delivered == nullptr || run.sinks.delivered(run.sinks.context, reason)) return true;
    return refuse(run, "standard output: " + reason);
}

// The file that `path` leads to if it is a link, else `path`: a link is
// not replaced by the new file, the file it leads to is.
std::filesystem::path followed(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_symlink(path, error)) return path;
    const std::filesystem::path file = std::filesystem::canonical(path, error);
    return error ? path : file;
}

// Applies the patch in `patch` to the open image into a temporary file
// beside NEW, and puts it in NEW's place; false with the reason, nothing
// written.
bool applyAndWrite(Run& run, const std::vector<uint8_t>& patch, std::FILE* image, int64_t imageSize,
                   const FileState& imageState) {
    const ApplyOptions& o = run.options;
    OutputSet set;
    set.hooks = &run.sinks.hooks;
    NewFile made;
    made.temporary = addOutput(set, followed(o.newImage));
    ApplyTarget target;
    target.context = &made;
    target.write = writeNewFile;
    target.readBack = readNewFile;
    Applied applied;
    // Memory runs out, if anywhere, in the apply's buffers: the set is
    // rolled back all the same.
    bool done = false;
    bool outOfMemory = false;
    try {
        done = applyPatch(patch.data(), patch.size(), fileSource(image, imageSize), target, o.undo, applied);
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }
    const std::string temporary = shownPath(made.temporary);
    std::string reason;
    if (outOfMemory) {
        refuse(run, "not enough memory");
    } else if (!done) {
        if (applied.fault == ApplyFault::patch) refuse(run, shownPath(o.patch) + ": " + applied.reason);
        if (applied.fault == ApplyFault::image) refuse(run, shownPath(o.image) + ": " + applied.reason);
        if (applied.fault == ApplyFault::target) refuse(run, temporary + ": cannot be written: " + applied.reason);
    } else if (!openNewFile(made, reason) || !flushFileTarget(made.file, reason)) {
        done = refuse(run, temporary + ": cannot be written: " + reason);
    }
    // The file is closed in any case, and on the disk if it is whole.
    if (made.file.file != nullptr && !finishWrittenFile(made.file.file, done, reason) && done)
        done = refuse(run, temporary + ": cannot be written: " + reason);
    // The new file is of the image as it was read throughout.
    FileState now{};
    if (done && (!readFileState(o.image, now) || !sameFileState(now, imageState)))
        done = refuse(run, shownPath(o.image) + ": the image changed while vardpatch worked; " + shownPath(o.newImage) +
                               " was not written");
    if (done) {
        say(run, appliedLine(applied, o.undo) + "\n");
        done = reportDelivered(run);
    }
    if (!done) {
        rollBackOutputs(set);
        return false;
    }
    OutputFailure failure;
    if (!commitOutputs(set, failure))
        return refuse(run, shownPath(failure.target) + ": cannot be written: " + failure.reason + failure.leftBehind);
    say(run, "written: " + shownPath(o.newImage) + "\n");
    return true;
}

int applyRun(Run& run) {
    FileState imageState{};
    if (!filesAllowed(run, imageState)) return vardpatchUsage;
    int64_t imageSize = 0;
    bool usage = false;
    std::FILE* image = openImage(run, imageSize, usage);
    if (image == nullptr) return usage ? vardpatchUsage : vardpatchFailed;
    std::vector<uint8_t> patch;
    bool done = false;
    try {
        done = readPatch(run, patch) && applyAndWrite(run, patch, image, imageSize, imageState);
    } catch (const std::bad_alloc&) {
        std::fclose(image);
        throw;
    }
    std::fclose(image);
    return done ? vardpatchDone : vardpatchFailed;
}

}  // namespace

ApplyResult runApply(const ApplyRequest& request) {
    ApplyResult result;
    Run run{request.options, request.sinks, result};
    try {
        result.status = applyRun(run);
    } catch (const std::bad_alloc&) {
        result.status = vardpatchFailed;
        result.errors.assign(1, "not enough memory");
    }
    return result;
}
