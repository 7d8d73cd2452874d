#include "vardpack/image_output.h"

#include <cstdio>
#include <cstring>
#include <system_error>

#include "common/ascii.h"
#include "common/thousands.h"
#include "driver/disc_layout.h"
#include "host/disk_write.h"
#include "host/host_path.h"
#include "host/output_set.h"
#include "image/cue_sheet.h"
#include "image/disc_image.h"
#include "image/image_kind.h"
#include "image/iso9660.h"

namespace {


// What DISC is made of: the file of its sectors and, for a cue sheet, the
// sheet's text, its FILE lines and the file that each of them names.
struct DiscFiles {
    std::filesystem::path dataFile;
    const ImageKind* kind = nullptr;  // the kind of the image that the data file holds
    bool sheet = false;
    std::string text;
    std::vector<CueFileName> names;
    std::vector<std::filesystem::path> files;  // one for each of `names`
};

// DISC's files as the open `source` gives them; nothing is read.
DiscFiles discFiles(const std::filesystem::path& disc, const ImageSource& source) {
    DiscFiles files;
    files.dataFile = source.image.dataFile;
    files.kind = source.image.kind;
    files.sheet = files.dataFile != disc;
    if (!files.sheet) return files;
    files.text = source.sheet;
    files.names = cueFileNames(files.text.data(), files.text.size());
    for (const CueFileName& name : files.names) files.files.push_back(cueFilePath(disc, name.name));
    return files;
}

#ifdef _WIN32
bool sameText(const std::wstring& a, const std::wstring& b) {
    return sameIgnoringAsciiCase(a.data(), a.size(), b.data(), b.size());
}
#endif

// True if `a` and `b` are one file: the same file of the system where both
// exist, else the same absolute path once "." and ".." are taken out (on
// Windows, whose names do not tell case, without regard to case).
bool samePlace(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    if (std::filesystem::exists(a, error) && std::filesystem::exists(b, error)) {
        const bool same = std::filesystem::equivalent(a, b, error);
        if (!error) return same;
    }
    const std::filesystem::path x = std::filesystem::absolute(a, error).lexically_normal();
    const std::filesystem::path y = std::filesystem::absolute(b, error).lexically_normal();
#ifdef _WIN32
    return sameText(x.native(), y.native());
#else
    return x == y;
#endif
}

// True if `output`, a regular file of `state`, is a cue sheet with a FILE
// line that names DISC or DISC's image file: the user's own sheet of the
// disc, which the copy would overwrite.
bool isSheetOfDisc(const std::filesystem::path& output, const FileState& state, const std::filesystem::path& disc,
                   const DiscFiles& files) {
    if (state.kind != fileRegular || state.size > static_cast<int64_t>(cueSheetLimit)) return false;
    std::FILE* file = openHostFile(output, "rb");
    if (file == nullptr) return false;
    std::string text(cueSheetLimit, '\0');
    text.resize(std::fread(&text[0], 1, cueSheetLimit, file));
    std::fclose(file);
    for (const CueFileName& line : cueFileNames(text.data(), text.size())) {
        if (line.name.empty()) continue;
        const std::filesystem::path named = cueFilePath(output, line.name);
        if (samePlace(named, disc) || samePlace(named, files.dataFile)) return true;
    }
    return false;
}

// Whether a new file may be put at `output`, named `what` in the reason,
// by what is there now (recorded in `state`): a file there already is
// replaced only if it is a regular file, or a link to one, and the folder
// it goes in must be there. False with the reason if it may not.
bool placeAllowed(const std::filesystem::path& output, const std::string& what, FileState& state,
                  std::vector<std::string>& errors) {
    std::error_code error;
    const bool there = readFileState(output, state);
    const char* reason = nullptr;
    if (!there && std::filesystem::is_symlink(output, error)) {
        reason = ": is a link to a file that is not there";
    } else if (state.kind == fileFolder) {
        reason = ": is a folder";
    } else if (state.kind == fileOther) {
        reason = ": is not a regular file";
    } else if (!std::filesystem::is_directory(std::filesystem::absolute(output, error).parent_path(), error)) {
        reason = ": its folder is not there";
    }
    if (reason != nullptr) errors.push_back(what + reason);
    return reason == nullptr;
}

// Adds `line` to `errors`: false, for a check that refuses.
bool refuse(std::vector<std::string>& errors, const std::string& line) {
    errors.push_back(line);
    return false;
}

// Whether `output`, a file that --image writes, may be written; false with
// the reason if not. `what` names it in the reason. A file there already is replaced
// only if it is a regular file, or a link to one (which stays, and the
// file it leads to is replaced): a device, a pipe or a link to nothing is
// no file to put a copy in the place of.
bool outputAllowed(const std::filesystem::path& output, const std::string& what, const std::filesystem::path& disc,
                   const DiscFiles& files, std::vector<std::string>& errors) {
    FileState state;
    if (!placeAllowed(output, what, state, errors)) return false;
    const std::string inPlace = "; --in-place is what replaces the image";
    if (samePlace(output, disc)) return refuse(errors, what + ": is DISC itself" + inPlace);
    for (const std::filesystem::path& file : files.files)
        if (samePlace(output, file)) return refuse(errors, what + ": is a file that DISC's sheet names" + inPlace);
    if (isSheetOfDisc(output, state, disc, files))
        return refuse(errors, what + ": is a cue sheet that names DISC's image file");
    return true;
}

// The file that holds a new sheet's data track: `sheet` with its extension
// replaced by, or given, ".bin".
std::filesystem::path sheetDataFile(const std::filesystem::path& sheet) {
    std::filesystem::path data = sheet;
    data.replace_extension(".bin");
    return data;
}

// The extensions that name a kind of image. NEW may have one of them only
// if it fits the kind that --image writes; any other extension, or none, is
// the user's choice.
const char* const imageExtensions[] = {".chd", ".cue", ".iso", ".bin"};

// What --image writes for a kind of DISC, as its refusal names it, and the
// extensions of imageExtensions that fit it, the first the one it suggests.
struct CopyKind {
    const char* writes;
    const char* const* fitting;  // two; null past the last
};

// --image keeps the image's kind: a cue sheet gives a sheet (and its data
// file beside it), any other image one of its own kind, named with an
// extension of the kind (or .img, or none).
CopyKind copyKind(const DiscFiles& files) {
    static const char* const sheet[2] = {".cue", nullptr};
    if (files.sheet) return {"a cue sheet and its data file", sheet};
    return {files.kind->name, files.kind->extensions};
}

bool sameExtension(const std::string& extension, const char* known) {
    return sameIgnoringAsciiCase(extension.data(), extension.size(), known, std::strlen(known));
}

// Whether NEW's extension fits the image that --image writes, or is none
// that names a kind of image; false with the reason if not.
bool extensionFits(const std::filesystem::path& output, const DiscFiles& files, std::vector<std::string>& errors) {
    const std::string extension = shownPath(output.extension());
    bool known = false;
    for (const char* name : imageExtensions) known = known || sameExtension(extension, name);
    const CopyKind kind = copyKind(files);
    for (int i = 0; i < 2; ++i)
        if (kind.fitting[i] != nullptr && sameExtension(extension, kind.fitting[i])) return true;
    if (!known) return true;
    return refuse(errors, shownPath(output) + ": --image writes " + kind.writes + " like DISC; name it " + kind.fitting[0]);
}

// Whether the command line's NEW can be written, with DISC open as
// `files`; false with the reason if not.
bool newImageAllowed(const ImageTarget& target, const DiscFiles& files, std::vector<std::string>& errors) {
    if (target.newImage.empty()) return true;
    const std::string shown = shownPath(target.newImage);
    if (target.newImage.filename().empty()) return refuse(errors, shown + ": names no file");
    // Of a sheet's NEW this also refuses .bin, the extension of the data
    // file beside it, which would have NEW's own name.
    if (!outputAllowed(target.newImage, shown, target.disc, files, errors) ||
        !extensionFits(target.newImage, files, errors))
        return false;
    if (!files.sheet) return true;
    const std::filesystem::path data = sheetDataFile(target.newImage);
    return outputAllowed(data, shownPath(data) + " (the new sheet's data file)", target.disc, files, errors);
}

// True if the run writes only a patch: --patch without --image or --in-place.
bool patchOnly(const ImageTarget& target) {
    return !target.patch.empty() && target.newImage.empty() && !target.inPlace;
}

// Whether PATCH may be written, with DISC open as `files`; false with the
// reason if not. The patch is a file of its own: never the image it is
// made from, nor a file of the copy that it goes with.
bool patchAllowed(const ImageTarget& target, const DiscFiles& files, std::vector<std::string>& errors) {
    const std::filesystem::path& patch = target.patch;
    const std::string shown = shownPath(patch);
    if (patch.filename().empty()) return refuse(errors, shown + ": names no file");
    FileState state;
    if (!placeAllowed(patch, shown, state, errors)) return false;
    const std::string own = "; a patch is a file of its own";
    if (samePlace(patch, target.disc)) return refuse(errors, shown + ": is DISC itself" + own);
    for (const std::filesystem::path& file : files.files)
        if (samePlace(patch, file)) return refuse(errors, shown + ": is a file that DISC's sheet names" + own);
    if (!target.newImage.empty()) {
        if (samePlace(patch, target.newImage)) return refuse(errors, shown + ": is NEW" + own);
        if (files.sheet && samePlace(patch, sheetDataFile(target.newImage)))
            return refuse(errors, shown + ": is the new sheet's data file" + own);
    }
    if (isSheetOfDisc(patch, state, target.disc, files))
        return refuse(errors, shown + ": is a cue sheet that names DISC's image file");
    return true;
}

// The checks of checkImageTarget with DISC open in `source`: opened here,
// or with `opened` already open there (the plan's check again, which reads
// the state of the image's file anew but not the image). `state` is then
// that file's state as this found it. False with the reason if the target
// is not taken, and `usage` set where the command line asks for what may
// not be done (rather than DISC not being one that can be read or written).
bool checkTarget(const ImageTarget& target, ImageSource& source, bool opened, FileState& state,
                 std::vector<std::string>& errors, bool& usage) {
    usage = true;
    if (!patchOnly(target) && target.inPlace == !target.newImage.empty())
        return refuse(errors, "give either --image NEW or --in-place");
    const std::string shown = shownPath(target.disc);
    const std::string notAnImage = shown + ": is not a disc image, nor a cue sheet of one, that can be read";
    // Taken before the image is opened, so that whatever changes it from
    // here on shows.
    readFileState(target.disc, state);
    if (state.kind == fileFolder)
        return refuse(errors, notAnImage + (target.patch.empty() ? "" : "; a patch needs a disc image"));
    usage = false;
    // A device (a drive read as an image) is read, never written.
    if (target.inPlace && state.kind == fileOther)
        return refuse(errors, shown + ": is not a regular file; --in-place replaces only an image file");
    if (!opened && !openDiscImage(target.disc, source.image, &source.sheet)) {
        // A CHD that the reader refuses says why.
        return refuse(errors, source.image.chdRefusal != ChdRefusal::none
                                  ? shown + ": " + chdRefusalText(source.image.chdRefusal)
                                  : notAnImage);
    }
    const DiscFiles files = discFiles(target.disc, source);
    // A patch file is applied by the players' patchers to the bytes of an
    // image's file, which not every kind holds its sectors in.
    if (files.kind->noPatchFile != nullptr && !target.patch.empty()) {
        usage = true;
        return refuse(errors, shown + ": " + files.kind->noPatchFile);
    }
    if (files.sheet) readFileState(files.dataFile, state);
    // A regular file, or the device that the reader took as an image.
    if (state.kind != fileRegular && state.kind != fileOther)
        return refuse(errors, shownPath(files.dataFile) + ": its state cannot be read");
    // Judged by the permission bits, which say the same for root as for
    // anybody: the owner keeps such an image as it is.
    if (target.inPlace && state.readOnly)
        return refuse(errors, shownPath(files.dataFile) + ": is read-only; --in-place does not replace a read-only image");
    usage = true;
    return newImageAllowed(target, files, errors) && (target.patch.empty() || patchAllowed(target, files, errors));
}

// The text that a FILE line of a sheet in `folder` gives to name `file`:
// by a path relative to the folder, or an absolute one where there is none
// (another drive); in UTF-8 on Windows, elsewhere in the name's bytes. False
// if the reader would not read that text back as the same name: a quote or
// a line end in it, or elsewhere a backslash, which the reader takes for a
// folder separator.
bool sheetName(const std::filesystem::path& file, const std::filesystem::path& folder, std::string& name) {
    std::error_code error;
    std::filesystem::path written = std::filesystem::relative(file, folder, error);
    if (error || written.empty()) written = std::filesystem::absolute(file, error);
    name = shownPath(written);
#ifdef _WIN32
    if (pathFromText(name) != written) return false;
    const char* const forbidden = "\"\r\n";
#else
    const char* const forbidden = "\"\r\n\\";
#endif
    return !name.empty() && name.find_first_of(forbidden) == std::string::npos;
}

// The text of the new sheet `sheet`, whose data file is `data`: the old
// sheet's bytes, every FILE name replaced. A FILE that names the old data
// file names the new one; every other names its file where the old sheet
// found it. False with the reason if a name cannot be written.
bool newSheetText(const DiscFiles& files, const std::filesystem::path& sheet, const std::filesystem::path& data,
                  std::string& text, std::vector<std::string>& errors) {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::absolute(sheet, error).parent_path();
    text.clear();
    size_t copied = 0;
    for (size_t i = 0; i < files.names.size(); ++i) {
        const CueFileName& line = files.names[i];
        if (line.name.empty()) continue;
        const std::filesystem::path& file =
            samePlace(files.files[i], files.dataFile) ? std::filesystem::absolute(data, error) : files.files[i];
        std::string name;
        if (!sheetName(file, folder, name)) return refuse(errors, shownPath(file) + ": its name cannot be written in a cue sheet");
        text.append(files.text, copied, line.begin - copied);
        text += '"' + name + '"';
        copied = line.end;
    }
    text.append(files.text, copied, std::string::npos);
    return true;
}

// The file that `path` leads to if it is a link, else `path` itself: a
// link is not replaced by a file, the file it leads to is.
std::filesystem::path followed(const std::filesystem::path& path, std::error_code& error) {
    if (!std::filesystem::is_symlink(path, error)) {
        error.clear();
        return path;
    }
    return std::filesystem::canonical(path, error);
}

std::string changedReason(const ImageTarget& target, const std::filesystem::path& source) {
    return shownPath(source) + ": the image changed while vardpack worked; " +
           (target.inPlace ? std::string("it is left as it was")
                           : shownPath(target.newImage.empty() ? target.patch : target.newImage) + " was not written");
}

// Writes the copy of the image open in `source`, with the plan's sectors
// in place, to `temporary` (a name of the caller's output set), as the
// image's kind makes it, and has it put on the disk. A failed write gives
// the system's reason; a fault of the image says what it is.
bool writeCopy(const ImageTarget& target, const ImagePlan& plan, ImageSource& source,
               const std::filesystem::path& temporary, std::vector<std::string>& errors) {
    std::string reason;
    std::FILE* to = createHostFile(temporary, reason);
    CopyFailure failure;
    const bool copied = to != nullptr && source.image.kind->writeCopy(source.image, plan.patch, to, failure);
    if (finishWrittenFile(to, copied, reason)) return true;
    const std::string shown = shownPath(plan.source);
    if (!copied && to != nullptr && !failure.output && failure.hunk >= 0) {
        errors.push_back(shown + ": hunk " + withThousands(failure.hunk) + " cannot be read (its data or CRC is damaged); " +
                         (target.inPlace ? std::string("it is left as it was")
                                         : shownPath(target.newImage) + " was not written"));
    } else if (!copied && to != nullptr && !failure.output) {
        errors.push_back(shown + ": " + failure.reason);
    } else {
        errors.push_back(shownPath(temporary) + ": the copy cannot be written: " + reason);
    }
    return false;
}

// Writes `bytes` to `temporary` and has them put on the disk; `what` is
// what the reason calls them ("the patch cannot be written"), or nothing.
bool writeWhole(const void* bytes, size_t count, const std::filesystem::path& temporary, const char* what,
                std::vector<std::string>& errors) {
    std::string reason;
    if (writeFileToDisk(temporary, bytes, count, &reason)) return true;
    return refuse(errors, shownPath(temporary) + ": " + what + "cannot be written: " + reason);
}

// True if the image's file is still the one that vardpack first read, in
// the state it had then, so that the sectors the plan kept are still its
// own and nothing another program wrote in between is lost.
bool sourceUnchanged(const ImagePlan& plan) {
    FileState now;
    return readFileState(plan.source, now) && sameFileState(now, plan.sourceState);
}

}  // namespace

bool checkImageTarget(const ImageTarget& target, std::vector<std::string>& errors, bool& usage) {
    ImageSource own{};
    ImageSource& source = target.source != nullptr ? *target.source : own;
    closeDiscImage(source.image);
    source = ImageSource{};
    const bool taken = checkTarget(target, source, false, source.state, errors, usage);
    if (!taken || &source == &own) closeDiscImage(source.image);
    return taken;
}

bool planImageOutput(const ImageTarget& target, const FileOverlay (&files)[3], ImagePlan& plan,
                     std::vector<std::string>& errors) {
    plan = ImagePlan{};
    const size_t before = errors.size();
    // The run's image, open since its check; else the image opened here for
    // the plan alone, its state taken now.
    ImageSource own{};
    const bool held = target.source != nullptr && target.source->image.kind != nullptr;
    ImageSource& source = held ? *target.source : own;
    FileState now;
    bool usage = false;
    const bool taken = checkTarget(target, source, held, now, errors, usage);
    if (!held) own.state = now;
    plan.source = source.image.dataFile;
    plan.sourceState = source.state;
    if (taken && !sameFileState(now, plan.sourceState)) errors.push_back(changedReason(target, plan.source));
    if (errors.size() > before) {
        closeDiscImage(own.image);
        return false;
    }
    const DiscFiles disc = discFiles(target.disc, source);
    const std::string shown = shownPath(plan.source);

    for (int32_t f = 0; f < sourceFileCount; ++f) {
        const std::string archive = std::string("OLM/") + sourceFileName(f);
        ImageFile file = source.archives[f];
        if (!source.found[f] && !findImageFile(source.image, archive.c_str(), file)) {
            errors.push_back(shown + ": " + archive + " is not in the image");
            continue;
        }
        std::string reason;
        const int32_t changed = planImagePatch(source.image, file, archive.c_str(), files[f], plan.patch, reason);
        if (changed == patchRefused) {
            errors.push_back(shown + ": " + reason);
        } else {
            plan.changedSectors += changed;
        }
    }
    closeDiscImage(own.image);

    const auto follow = [&errors](const std::filesystem::path& path) {
        std::error_code error;
        const std::filesystem::path file = followed(path, error);
        if (error) errors.push_back(shownPath(path) + ": the file that the link leads to cannot be found");
        return file;
    };
    if (!target.patch.empty()) plan.patchTarget = follow(target.patch);
    if (patchOnly(target)) {
        // No copy: the patch alone is written.
    } else if (target.inPlace) {
        plan.dataTarget = follow(plan.source);
    } else if (disc.sheet) {
        // The new sheet names its data file as it lies beside NEW as given.
        const std::filesystem::path data = sheetDataFile(target.newImage);
        plan.sheetTarget = follow(target.newImage);
        plan.dataTarget = follow(data);
        newSheetText(disc, target.newImage, data, plan.sheet, errors);
    } else {
        plan.dataTarget = follow(target.newImage);
    }
    return errors.size() == before;
}

ImageSource* imageOfPlan(const ImageTarget& target, const ImagePlan& plan, ImageSource& own,
                         std::vector<std::string>& errors) {
    if (target.source != nullptr && target.source->image.kind != nullptr) return target.source;
    // What the system said of the open, not what it said before.
    clearSystemError();
    if (!openDiscImage(target.disc, own.image)) {
        errors.push_back(shownPath(plan.source) + ": cannot be read: " + systemErrorText());
        return nullptr;
    }
    // Another file in the plan's place (a sheet that names another one now)
    // is a change too.
    if (samePlace(own.image.dataFile, plan.source) && own.image.kind == plan.patch.kind &&
        own.image.layout.framing == plan.patch.framing)
        return &own;
    closeDiscImage(own.image);
    errors.push_back(changedReason(target, plan.source));
    return nullptr;
}

bool writeImageOutput(const ImageTarget& target, const ImagePlan& plan, const RunHooks* hooks,
                      std::vector<std::string>& errors) {
    const bool copy = !plan.dataTarget.empty();
    if ((target.inPlace || !copy) && plan.changedSectors == 0) return true;
    // A patch of an image that stays as it is would be empty: none is written.
    const bool withPatch = !plan.patchTarget.empty() && plan.changedSectors > 0;
    // The data file and the sheet that names it replace their old ones
    // together: a new sheet never names an old data file, nor an old sheet
    // a new one (or none). The patch goes with them: a patch is never left
    // without the copy it makes, nor the copy without it.
    OutputSet set;
    set.hooks = hooks;
    const std::filesystem::path dataTemporary = copy ? addOutput(set, plan.dataTarget) : std::filesystem::path();
    const std::filesystem::path sheetTemporary =
        plan.sheetTarget.empty() ? std::filesystem::path() : addOutput(set, plan.sheetTarget);
    const std::filesystem::path patchTemporary =
        withPatch ? addOutput(set, plan.patchTarget) : std::filesystem::path();
    // The copy is the kind's: a CHD's a new CHD of its own making, every
    // other image's a copy of the file with the plan's ranges in place.
    // Nothing reads the image after it: it is closed before anything is
    // renamed.
    // A copy that fails because the image changed (a sector of the plan
    // past its new end) says so instead of what the failure was.
    std::vector<std::string> failed;
    ImageSource own{};
    ImageSource* source = copy ? imageOfPlan(target, plan, own, failed) : nullptr;
    bool written = !copy || (source != nullptr && writeCopy(target, plan, *source, dataTemporary, failed));
    if (source != nullptr) closeDiscImage(source->image);
    if (!written) errors.push_back(sourceUnchanged(plan) ? failed.back() : changedReason(target, plan.source));
#ifndef _WIN32
    // The new image keeps the old one's permissions. (On Windows a new file
    // takes its folder's, and a read-only image is not replaced at all.)
    if (written && target.inPlace) {
        std::error_code ignored;
        std::filesystem::permissions(dataTemporary, std::filesystem::status(plan.dataTarget, ignored).permissions(),
                                     ignored);
    }
#endif
    if (written && !sheetTemporary.empty())
        written = writeWhole(plan.sheet.data(), plan.sheet.size(), sheetTemporary, "", errors);
    if (written && withPatch)
        written = writeWhole(plan.patchBytes.data(), plan.patchBytes.size(), patchTemporary, "the patch ", errors);
    // Checked once the copy is whole, just before the rename: the copy is
    // of the image as vardpack first read it only if nothing changed it
    // since.
    if (written && !sourceUnchanged(plan)) {
        errors.push_back(changedReason(target, plan.source));
        written = false;
    }

    if (!written) {
        rollBackOutputs(set);
        return false;
    }
    OutputFailure failure;
    if (commitOutputs(set, failure)) return true;
    return refuse(errors, (target.inPlace && failure.target == plan.dataTarget
                               ? shownPath(plan.dataTarget) +
                                     ": cannot be replaced (is it open in another program?); it is left as it was"
                               : shownPath(failure.target) + ": cannot be written") +
                              failure.leftBehind);
}
