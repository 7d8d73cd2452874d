#include "vardpack/pack_run.h"

#include <cstdio>
#include <string>
#include <vector>
#include <system_error>

#include "common/ascii.h"
#include "common/thousands.h"
#include "driver/source.h"
#include "host/file_state.h"
#include "host/host_path.h"
#include "patch/patch_file.h"
#include "vardpack/folder_output.h"
#include "vardpack/image_output.h"
#include "vardpack/image_source.h"
#include "vardpack/pack_report.h"
#include "vardpack/patch_output.h"
#include "vardpack/rebuild.h"

#ifndef VARD_VERSION
#define VARD_VERSION "0.0.0"
#endif

namespace {

constexpr int statusDone = 0;
constexpr int statusFailed = 1;
constexpr int statusUsage = 2;

const char usageLine[] =
    "usage: vardpack [--check] [--all] [--keep-palette] [--nearest] DISC PICTURES OUTPUT\n"
    "       vardpack [options] DISC PICTURES --image NEW\n"
    "       vardpack [options] DISC PICTURES --in-place\n"
    "       vardpack [options] DISC PICTURES [--image NEW | --in-place] --patch PATCH [--description TEXT]\n";

void printHelp() {
    std::printf("%s", usageLine);
    std::printf(
        "Puts edited pictures back: writes OUTPUT/OLM/EVEGRAPH.BIN, FGTGRAPH.BIN and SD.BIN, the disc's\n"
        "three archives with every picture of the folder PICTURES that differs from the disc's packed\n"
        "anew, and every other entry's bytes exactly as they were.\n"
        "\n"
        "  DISC      a drive letter (q, Q:, q:\\), mapped as vard maps it (VARD_DRIVE_<L>), or the path of\n"
        "            a folder that holds OLM or of a disc image (ISO 9660, raw BIN, CUE sheet, CHD)\n"
        "  PICTURES  a folder of BMP or PNG files named as vard names them (EVEGR_00.BMP ... SDDAT_0C.BMP,\n"
        "            or EVEGR_00.PNG ... as vard --png writes them)\n"
        "  OUTPUT    a folder, made if missing, that is not the disc's own\n"
        "\n"
        "  --image NEW     with DISC a disc image: write a patched copy of it as NEW (for a cue sheet,\n"
        "                  NEW is the new sheet and its data track goes beside it as NEW.bin; for a CHD,\n"
        "                  NEW is a new CHD)\n"
        "  --in-place      with DISC a disc image: replace it by its patched copy\n"
        "  --patch PATCH   with DISC a disc image: write the patch that turns it into its patched copy,\n"
        "                  in the format of PATCH's extension: .xdelta or .vcdiff (VCDIFF), .ppf (PPF 3.0)\n"
        "                  or .bps (BPS)\n"
        "  --description TEXT  the patch's description (PPF, at most 50 bytes) and metadata (BPS)\n"
        "  --check         do everything but write\n"
        "  --all           a line for every entry: its block, its room, what is left\n"
        "  --keep-palette  the palettes may not change: every colour must be one the palette has\n"
        "  --nearest       a colour the palette does not have takes the nearest one it has\n"
        "  --help, --version\n");
}

int usageError(const std::string& what) {
    printText("vardpack: " + what + "\n" + usageLine + "Try 'vardpack --help' for more.\n", stderr);
    return statusUsage;
}

// The image output that the options ask for, with DISC to be held open in
// `source`.
ImageTarget imageTarget(const PackWorkspace& pw, ImageSource& source) {
    ImageTarget target;
    target.disc = pw.disc.place;
    target.newImage = pw.options.newImage;
    target.inPlace = pw.options.inPlace;
    target.patch = pw.options.patch;
    target.source = &source;
    return target;
}

// The value of an option given as "--name VALUE" or "--name=VALUE", at
// argv[i] (i moves past VALUE); false if it has none. With `empty` a value
// given as the next argument may be empty.
bool optionValue(const std::string& argument, const char* name, int argc, const char* const* argv, int& i,
                 std::string& value, bool empty) {
    const std::string option(name);
    if (argument == option) {
        if (i + 1 >= argc) return false;
        value = argv[++i];
        return empty || !value.empty();
    }
    value = argument.substr(option.size() + 1);
    return !value.empty();
}

bool isOption(const std::string& argument, const char* name) {
    const std::string option(name);
    return argument == option || argument.rfind(option + "=", 0) == 0;
}

// Parses --patch and --description; 0 if `argument` is neither or is
// taken, else the usage error's status.
int parsePatchOption(PackWorkspace& pw, const std::string& argument, int argc, const char* const* argv, int& i,
                     bool& taken) {
    taken = true;
    std::string value;
    if (isOption(argument, "--patch")) {
        if (!optionValue(argument, "--patch", argc, argv, i, value, false))
            return usageError("--patch needs the name of the patch file");
        if (!pw.options.patch.empty()) return usageError("--patch is given twice");
        pw.options.patch = pathFromText(value);
        if (patchFormatOf(pw.options.patch) == PatchFormat::none)
            return usageError(value + ": a patch's format is told by its extension: .xdelta or .vcdiff (VCDIFF), "
                                      ".ppf (PPF 3.0) or .bps (BPS)");
        return statusDone;
    }
    if (isOption(argument, "--description")) {
        if (!optionValue(argument, "--description", argc, argv, i, value, true))
            return usageError("--description needs the text of the description");
        if (pw.options.described) return usageError("--description is given twice");
        pw.options.description = value;
        pw.options.described = true;
        return statusDone;
    }
    taken = false;
    return statusDone;
}

// The patch's description: --description's text, or the count of pictures
// changed.
std::string patchDescription(const PackWorkspace& pw) {
    if (pw.options.described) return pw.options.description;
    const int32_t edited = countEntries(pw, entryEdited);
    return "vardpack: " + withThousands(edited) + (edited == 1 ? " picture changed" : " pictures changed");
}

// True if everything printed so far has reached standard output; else
// false with the reason in pw.errors. Asked before anything is written: a
// run whose report is lost (on a full disk) fails, and then it
// had better not have changed anything.
bool reportWritten(PackWorkspace& pw) {
    clearSystemError();
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return true;
    pw.errors.push_back("vardpack: standard output: cannot be written: " + systemErrorText());
    return false;
}

// Plans the patched image and, unless only checking, writes it. `target`
// holds the image open as checkImageTarget opened it, with its state then,
// before the disc was read.
bool writeImage(PackWorkspace& pw, const ImageTarget& target) {
    ImagePlan plan;
    std::vector<std::string> errors;
    if (!planImageOutput(target, pw.newFiles, plan, errors)) {
        for (const std::string& error : errors) pw.errors.push_back("vardpack: " + error);
        return false;
    }
    const int32_t sectors = plan.changedSectors;
    printText(sectors == 0 ? std::string("no sector changed\n")
                           : withThousands(sectors) + (sectors == 1 ? " sector changed\n" : " sectors changed\n"));
    if (!pw.options.patch.empty()) {
        std::string line, error;
        if (!planPatchOutput(target, patchDescription(pw), plan, line, error)) {
            pw.errors.push_back("vardpack: " + error);
            return false;
        }
        printText(line + "\n");
    }
    if (pw.options.check) return true;
    if (!reportWritten(pw)) return false;
    std::string error;
    if (!writeImageOutput(target, plan, error)) {
        pw.errors.push_back("vardpack: " + error);
        return false;
    }
    // NEW as the command line gives it, even where it is a link; in place
    // the file that was replaced; for a patch alone, PATCH.
    const bool patchAlone = !pw.options.inPlace && pw.options.newImage.empty();
    const std::filesystem::path& written =
        pw.options.inPlace ? plan.dataTarget : patchAlone ? pw.options.patch : pw.options.newImage;
    if (sectors > 0 || !(pw.options.inPlace || patchAlone)) printText("written: " + shownPath(written) + "\n");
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

// Parses the command line into pw.options; 0 if it is complete, else the
// status to end with (a usage error, or 0 after --help and --version). It
// only reads the arguments: what the files they name are is for
// checkTargets.
int parseCommandLine(PackWorkspace& pw, int argc, const char* const* argv, bool& finished) {
    finished = false;
    std::vector<std::string> operands;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (options && argument == "--") {
            options = false;
        } else if (options && argument.size() > 1 && argument[0] == '-') {
            bool taken = false;
            const int patchStatus = parsePatchOption(pw, argument, argc, argv, i, taken);
            if (patchStatus != statusDone) {
                finished = true;
                return patchStatus;
            }
            if (taken) continue;
            if (argument == "--check") {
                pw.options.check = true;
            } else if (argument == "--all") {
                pw.options.all = true;
            } else if (argument == "--keep-palette") {
                pw.options.keepPalette = true;
            } else if (argument == "--nearest") {
                pw.options.nearest = true;
            } else if (argument == "--in-place") {
                pw.options.inPlace = true;
            } else if (argument == "--image" || argument.rfind("--image=", 0) == 0) {
                std::string value = argument.size() > 7 ? argument.substr(8) : std::string();
                if (argument == "--image" && i + 1 < argc) value = argv[++i];
                if (value.empty()) {
                    finished = true;
                    return usageError("--image needs the name of the new image");
                }
                if (!pw.options.newImage.empty()) {
                    finished = true;
                    return usageError("--image is given twice");
                }
                pw.options.newImage = pathFromText(value);
            } else if (argument == "--help" || argument == "-h") {
                printHelp();
                finished = true;
                return statusDone;
            } else if (argument == "--version") {
                std::printf("vardpack %s\n", VARD_VERSION);
                finished = true;
                return statusDone;
            } else {
                finished = true;
                return usageError("unknown option " + argument);
            }
        } else {
            operands.push_back(argument);
        }
    }
    const bool toImage = pw.options.inPlace || !pw.options.newImage.empty() || !pw.options.patch.empty();
    const size_t wanted = toImage ? 2 : 3;
    finished = true;
    if (pw.options.inPlace && !pw.options.newImage.empty()) return usageError("give either --image NEW or --in-place");
    if (pw.options.described && pw.options.patch.empty())
        return usageError("--description is the patch's: give --patch PATCH with it");
    // A patch is made from an image: a folder's archives have none.
    if (!pw.options.patch.empty() && !pw.options.inPlace && pw.options.newImage.empty() && operands.size() > wanted)
        return usageError("OUTPUT cannot be given with --patch, which needs a disc image: " + operands[wanted]);
    if (operands.size() < wanted)
        return usageError(toImage ? "DISC and PICTURES are needed" : "DISC, PICTURES and OUTPUT are needed");
    if (operands.size() > wanted)
        return usageError((toImage ? "OUTPUT cannot be given with --image or --in-place: " : "too many operands: ") +
                          operands[wanted]);
    pw.options.disc = operands[0];
    pw.options.pictures = pathFromText(operands[1]);
    if (!toImage) pw.options.output = pathFromText(operands[2]);
    finished = false;
    return statusDone;
}

// The checks of the files that the command line names, before any work:
// where DISC is, and that OUTPUT is not its folder or the image output may
// be written (opening the image into `source`, which `target` then names,
// and recording its state before it is read).
// 0 if the run may go on; else, with `finished`, the status to end with: a
// usage error for what the command line asks that may not be done, a
// failure for a DISC that cannot be read, or that --in-place may not write.
int checkTargets(PackWorkspace& pw, ImageTarget& target, ImageSource& source, bool& finished) {
    finished = true;
    pw.disc = discPlace(pw.options.disc);
    if (pw.options.inPlace || !pw.options.newImage.empty() || !pw.options.patch.empty()) {
        target = imageTarget(pw, source);
        std::string reason;
        const TargetCheck found = checkImageTarget(target, reason);
        if (found == targetRefused) return usageError(reason);
        if (found != targetTaken) {
            printText("vardpack: " + reason + "\n", stderr);
            return statusFailed;
        }
    } else if (!pw.disc.isImage && sameFolder(pw.options.output, pw.disc.place)) {
        return usageError(shownPath(pw.options.output) + ": OUTPUT is the disc's own folder");
    }
    finished = false;
    return statusDone;
}

// Reads the pictures and rebuilds the archives; a picture that cannot be
// read does not keep the others from being packed, so that every picture
// that fails is reported in one run.
bool packPictures(PackWorkspace& pw) {
    const bool progress = isConsole(stdout);
    const PicturesRead read = readPictures(pw, progress);
    if (read == discDamaged) return false;
    const bool built = rebuildArchives(pw, progress);
    return read == picturesRead && built;
}

void printErrors(const PackWorkspace& pw) {
    std::fflush(stdout);
    for (const std::string& error : pw.errors) printText(error + "\n", stderr);
}

}  // namespace

int runPack(int argc, const char* const* argv) {
    PackWorkspace* pw = new PackWorkspace{};
    // A disc image is opened once for the whole run: for the image output
    // by its check, else by the loading.
    ImageSource source{};
    ImageTarget target;
    bool finished = false;
    int status = parseCommandLine(*pw, argc, argv, finished);
    if (!finished) status = checkTargets(*pw, target, source, finished);
    if (!finished) {
        status = statusFailed;
        if (!takePackWorkspace(*pw)) {
            pw->errors.push_back("vardpack: not enough memory");
        } else if (loadDisc(*pw, source) && packPictures(*pw)) {
            printReport(*pw);
            const bool toImage = pw->options.inPlace || !pw->options.newImage.empty() || !pw->options.patch.empty();
            const bool done = toImage ? writeImage(*pw, target)
                                      : pw->options.check || (reportWritten(*pw) && writeFolderOutput(*pw));
            if (done && pw->options.check) std::printf("checked: nothing written\n");
            if (done) status = statusDone;
        }
        printErrors(*pw);
        giveBackPackWorkspace(*pw);
    }
    closeDiscImage(source.image);
    delete pw;
    // What was printed last (the file written, --help, --version) must
    // reach standard output too, or the run failed.
    clearSystemError();
    if (status == statusDone && (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)) {
        printText("vardpack: standard output: cannot be written: " + systemErrorText() + "\n", stderr);
        status = statusFailed;
    }
    return status;
}
