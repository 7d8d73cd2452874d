#include "vardpack/pack_run.h"

#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "common/ascii.h"
#include "common/thousands.h"
#include "driver/source.h"
#include "host/host_path.h"
#include "image/image_kind.h"
#include "vardpack/disc_entries.h"
#include "vardpack/disc_load.h"
#include "vardpack/folder_output.h"
#include "vardpack/image_output.h"
#include "vardpack/image_source.h"
#include "vardpack/pack_report.h"
#include "vardpack/pack_sinks.h"
#include "vardpack/patch_output.h"
#include "vardpack/picture_folder.h"
#include "vardpack/rebuild.h"

namespace {

// The patch's description: --description's text, or the count of pictures
// changed.
std::string patchDescription(const PackWorkspace& pw) {
    if (pw.options.described) return pw.options.description;
    const int32_t edited = countEntries(pw, entryEdited);
    return "vardpack: " + withThousands(edited) + (edited == 1 ? " picture changed" : " pictures changed");
}

// True if all of the report so far has reached its reader; else false
// with the reason in pw.errors. Asked before anything is written: a run
// whose report is lost (on a full disk) fails, and then it had better not
// have changed anything.
bool reportWritten(PackWorkspace& pw) {
    std::string reason;
    const PackSinks& sinks = sinksOf(pw);
    if (sinks.delivered == nullptr || sinks.delivered(sinks.context, reason)) return true;
    pw.errors.push_back("standard output: " + reason);
    return false;
}

// Plans the patched image and, unless only checking, writes it. `target`
// holds the image open as checkImageTarget opened it, with its state then,
// before the disc was read.
bool writeImage(PackWorkspace& pw, const ImageTarget& target) {
    ImagePlan plan;
    if (!planImageOutput(target, pw.newFiles, plan, pw.errors)) return false;
    const int32_t sectors = plan.changedSectors;
    say(pw, sectors == 0 ? std::string("no sector changed\n")
                         : withThousands(sectors) + (sectors == 1 ? " sector changed\n" : " sectors changed\n"));
    if (!target.patch.empty()) {
        std::string line;
        if (!planPatchOutput(target, patchDescription(pw), plan, line, pw.errors)) return false;
        say(pw, line + "\n");
    }
    if (pw.options.check) return true;
    if (!reportWritten(pw)) return false;
    const bool patchAlone = !target.inPlace && target.newImage.empty();
    // A patch alone goes to the caller's file sink where there is one.
    const PackSinks& sinks = sinksOf(pw);
    if (patchAlone && sinks.file != nullptr) {
        if (sectors > 0) sinks.file(sinks.context, shownPath(target.patch), plan.patchBytes.data(), plan.patchBytes.size());
        return true;
    }
    // A copy that is the image's file with the ranges in place goes to the
    // caller's image sink where there is one.
    const bool byRanges = plan.patch.kind != nullptr && plan.patch.kind->noPatchFile == nullptr;
    if (sinks.image != nullptr && byRanges && !target.inPlace && target.patch.empty()) {
        sinks.image(sinks.context, plan);
        return true;
    }
    if (!writeImageOutput(target, plan, &sinks.hooks, pw.errors)) return false;
    // NEW as the command line gives it, even where it is a link; in place
    // the file that was replaced; for a patch alone, PATCH.
    const std::filesystem::path& written = target.inPlace ? plan.dataTarget : patchAlone ? target.patch : target.newImage;
    if (sectors > 0 || !(target.inPlace || patchAlone)) say(pw, "written: " + shownPath(written) + "\n");
    return true;
}

// True if both name the same existing folder.
bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

// A lone drive letter: "q", "Q:", "q:\\" or "q:/".
bool isDriveLetter(const std::string& text) {
    if (text.empty() || !isAsciiLetter(text[0])) return false;
    return text.size() == 1 || (text[1] == ':' && (text.size() == 2 || (text.size() == 3 && (text[2] == '\\' || text[2] == '/'))));
}

// Where DISC is: the folder or image that a drive letter names, as vard
// finds it, or the path itself.
DiscPlace discPlace(const std::string& disc) {
    DiscPlace place{};
    if (isDriveLetter(disc)) {
        place.place = driveFolder(disc[0]);
        if (place.place.empty()) place.place = std::string(1, disc[0]) + ":\\";
    } else {
        place.place = pathFromText(disc);
    }
    // An image is a file, or a block device such as a CD drive read whole.
    std::error_code error;
    place.isImage =
        std::filesystem::is_regular_file(place.place, error) || std::filesystem::is_block_file(place.place, error);
    return place;
}

// The checks of the files that the command line names, before any work:
// where DISC is, and that OUTPUT is not its folder or the image output may
// be written (opening the image into `source`, which pw.options.image then
// names, and recording its state before it is read). packDone if the run
// may go on; else the status to end with, the reason in pw.errors: a usage
// error for what the command line asks that may not be done, a failure
// for a DISC that cannot be read, or that --in-place may not write.
int checkTargets(PackWorkspace& pw, ImageSource& source) {
    pw.disc = discPlace(pw.options.disc);
    if (toImage(pw.options)) {
        ImageTarget& target = pw.options.image;
        target.disc = pw.disc.place;
        target.source = &source;
        bool usage = false;
        if (!checkImageTarget(target, pw.errors, usage)) return usage ? packUsage : packFailed;
    } else if (!pw.disc.isImage && sameFolder(pw.options.output, pw.disc.place)) {
        pw.errors.push_back(shownPath(pw.options.output) + ": OUTPUT is the disc's own folder");
        return packUsage;
    }
    return packDone;
}

// Reads the pictures and rebuilds the archives; a picture that cannot be
// read does not keep the others from being packed, so that every picture
// that fails is reported in one run.
bool packPictures(PackWorkspace& pw) {
    return readPictures(pw) && rebuildArchives(pw) && pw.errors.empty();
}

}  // namespace

namespace {

// The run once its targets are checked: the status it ends with.
int packAndWrite(PackWorkspace& pw, ImageSource& source) {
    if (!takePackWorkspace(pw)) {
        pw.errors.push_back("not enough memory");
        return packFailed;
    }
    if (!loadDisc(pw, source) || !packPictures(pw)) return packFailed;
    printReport(pw);
    const bool done = toImage(pw.options) ? writeImage(pw, pw.options.image)
                                          : pw.options.check || (reportWritten(pw) && writeFolderOutput(pw));
    if (!done) return packFailed;
    if (pw.options.check) say(pw, "checked: nothing written\n");
    return packDone;
}

}  // namespace

PackResult runPack(const PackRequest& request) {
    PackResult result;
    PackWorkspace* pw = new PackWorkspace{};
    pw->options = request.options;
    pw->sinks = &request.sinks;
    // A disc image is opened once for the whole run: for the image output
    // by its check, else by the loading.
    ImageSource source{};
    // Running out of memory anywhere ends the run with one line, its
    // memory given back first.
    bool outOfMemory = false;
    try {
        result.status = checkTargets(*pw, source);
        if (result.status == packDone) result.status = packAndWrite(*pw, source);
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }
    giveBackPackWorkspace(*pw);
    closeDiscImage(source.image);
    result.report = std::move(pw->report);
    result.errors = std::move(pw->errors);
    const bool stopped = pw->stopped;
    delete pw;
    if (outOfMemory) {
        result.status = packFailed;
        result.errors.assign(1, "not enough memory");
    }
    // A stop ends the run as an interrupt does: nothing written, and
    // nothing more said.
    if (stopped) {
        result.status = packInterrupted;
        result.errors.clear();
    }
    return result;
}
