/*
 * Turns the command line into the options of a run, or into a text to print instead of one. The
 * arguments are walked once from left to right: options fill the PackOptions as they come, and
 * everything else is gathered as operands. The operands are counted and assigned only after the
 * walk, because how many are wanted depends on options that may stand behind them. The first thing
 * wrong ends the parsing with its reason in `error`, which the caller must look at before `run`
 * and `said`. The same usage lines serve the help and the usage errors.
 */
#include "vardpack/pack_command.h"

#include <string>
#include <vector>

#include "host/host_path.h"
#include "patch/patch_file.h"

#ifndef VARD_VERSION
// A definition given by the build must be a string literal too, since --version appends it to a
// std::string.
#define VARD_VERSION "0.0.0"
#endif

namespace {

const char usageLine[] =
    "usage: vardpack [--check] [--all] [--keep-palette] [--nearest] DISC PICTURES OUTPUT\n"
    "       vardpack [options] DISC PICTURES --image NEW\n"
    "       vardpack [options] DISC PICTURES --in-place\n"
    "       vardpack [options] DISC PICTURES [--image NEW | --in-place] --patch PATCH [--description TEXT]\n";

std::string helpText() {
    // The conversion to std::string is needed: two character arrays cannot be joined with +.
    return std::string(usageLine) +
                "Puts edited pictures back: writes OUTPUT/OLM/EVEGRAPH.BIN, FGTGRAPH.BIN and SD.BIN, the disc's\n"
        "three archives with every picture of the pictures folder PICTURES that differs from the disc's\n"
        "packed anew, and every other entry's bytes exactly as they were.\n"
        "\n"
        "  DISC      the disc: a drive letter (q, Q:, q:\\), mapped as vard maps a drive (VARD_DRIVE_<L>),\n"
        "            or, as vard --disc takes it, a folder that holds OLM or a disc image (ISO 9660, raw\n"
        "            BIN, CUE sheet, CHD)\n"
        "  PICTURES  the pictures folder: BMP or PNG files named as vard names them (EVEGR_00.BMP ...\n"
        "            SDDAT_0C.BMP, or EVEGR_00.PNG ... as vard --png writes them), such as vard --out's\n"
        "  OUTPUT    a folder, made if missing, that is not the disc's own\n"
        "\n"
        "  --image NEW     with DISC a disc image: write a patched copy of it as NEW (for a cue sheet,\n"
        "                  NEW is the new sheet, and its data track goes beside it under NEW's name with\n"
        "                  the extension .bin: new.cue and new.bin; for a CHD, NEW is a new CHD)\n"
        "  --in-place      with DISC a disc image: replace it by its patched copy\n"
        "  --patch PATCH   with DISC a disc image: write the patch that turns it into its patched copy,\n"
        "                  in the format of PATCH's extension: .xdelta or .vcdiff (VCDIFF), .ppf (PPF 3.0)\n"
        "                  or .bps (BPS)\n"
        "  --description TEXT  the patch's description (PPF, at most 50 bytes) and metadata (BPS)\n"
        "  --check         do everything but write\n"
        "  --all           a line for every entry: its block, its room, what is left\n"
        "  --keep-palette  the palettes may not change: every colour must be one the palette has\n"
        "  --nearest       a colour the palette does not have takes the nearest one it has\n"
        "  --help, --version\n";
}

// Returns false so that a caller can set the reason and leave in one return statement.
bool refused(std::string& error, const std::string& what) {
    error = what;
    return false;
}

// The counterpart of refused() for parseCommandLine, which returns by value: its local `parsed` is
// copied from this reference before it goes out of scope.
ParsedCommand& refusedCommand(ParsedCommand& parsed, const std::string& what) {
    parsed.error = what;
    return parsed;
}

// The value of an option given as "--name VALUE" or "--name=VALUE", at
// argv[i] (i moves past VALUE); false if it has none. With `empty` a value
// given as the next argument may be empty.
bool optionValue(const std::string& argument, const char* name, int argc, const char* const* argv, int& i,
                 std::string& value, bool empty) {
    // The argument must have passed isOption for the same name, as the second form is cut by
    // length alone: "--patch=a.bps" loses the 7 characters of "--patch" and the equals sign, which
    // leaves "a.bps".
    const std::string option(name);
    if (argument == option) {
        if (i + 1 >= argc) return false;
        // The next argument is taken as it stands, even if it begins with a dash.
        value = argv[++i];
        return empty || !value.empty();
    }
    value = argument.substr(option.size() + 1);
    // `empty` has no say in this form: "--description=" is refused, while --description followed
    // by an empty argument is accepted.
    return !value.empty();
}

bool isOption(const std::string& argument, const char* name) {
    const std::string option(name);
    // The equals sign is part of the prefix compared, so a longer word such as "--patches" does
    // not pass for "--patch".
    return argument == option || argument.rfind(option + "=", 0) == 0;
}

// Parses --patch and --description into `options`; false with the usage
// error in `error` if the option is refused. `taken` tells whether
// `argument` was one of them.
bool parsePatchOption(PackOptions& options, const std::string& argument, int argc, const char* const* argv, int& i,
                      bool& taken, std::string& error) {
    taken = true;
    std::string value;
    if (isOption(argument, "--patch")) {
        if (!optionValue(argument, "--patch", argc, argv, i, value, false))
            return refused(error, "--patch needs the name of the patch file");
        // An empty path can stand for "not given yet" because optionValue has refused an empty
        // value.
        if (!options.image.patch.empty()) return refused(error, "--patch is given twice");
        options.image.patch = pathFromText(value);
        if (patchFormatOf(options.image.patch) == PatchFormat::none)
            return refused(error, value + ": a patch's format is told by its extension: .xdelta or .vcdiff (VCDIFF), "
                                      ".ppf (PPF 3.0) or .bps (BPS)");
        return true;
    }
    if (isOption(argument, "--description")) {
        if (!optionValue(argument, "--description", argc, argv, i, value, true))
            return refused(error, "--description needs the text of the description");
        // The description may itself be empty, so a flag of its own records that it was given.
        if (options.described) return refused(error, "--description is given twice");
        options.description = value;
        options.described = true;
        return true;
    }
    taken = false;
    return true;
}

}  // namespace

ParsedCommand parseCommandLine(int argc, const char* const* argv, PackOptions& options) {
    ParsedCommand parsed;
    // Whatever the caller had in `options` is dropped; the tests for an option given twice rely on
    // starting from empty fields.
    options = PackOptions{};
    std::vector<std::string> operands;
    bool optionsOn = true;  // until "--"
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (optionsOn && argument == "--") {
            optionsOn = false;
        } else if (optionsOn && argument.size() > 1 && argument[0] == '-') {
            bool taken = false;
            // Tried first, since it may move i past a value; the result is tested before `taken`,
            // which is also true when the option is refused.
            if (!parsePatchOption(options, argument, argc, argv, i, taken, parsed.error)) return parsed;
            if (taken) continue;
            if (argument == "--check") {
                options.check = true;
            } else if (argument == "--all") {
                options.all = true;
            } else if (argument == "--keep-palette") {
                options.keepPalette = true;
            } else if (argument == "--nearest") {
                options.nearest = true;
            } else if (argument == "--in-place") {
                options.image.inPlace = true;
            } else if (argument == "--image" || argument.rfind("--image=", 0) == 0) {
                // "--image" has 7 characters, so a longer argument has the equals sign at index 7
                // and its value from index 8; "--image=" alone gives an empty value, refused
                // below.
                std::string value = argument.size() > 7 ? argument.substr(8) : std::string();
                if (argument == "--image" && i + 1 < argc) value = argv[++i];
                if (value.empty()) return refusedCommand(parsed, "--image needs the name of the new image");
                if (!options.image.newImage.empty()) return refusedCommand(parsed, "--image is given twice");
                options.image.newImage = pathFromText(value);
            } else if (argument == "--help" || argument == "-h") {
                // Ends the parsing at once: arguments behind --help are not looked at, but a
                // mistake before it has already been refused.
                parsed.said = helpText();
                return parsed;
            } else if (argument == "--version") {
                parsed.said = std::string("vardpack ") + VARD_VERSION + "\n";
                return parsed;
            } else {
                return refusedCommand(parsed, "unknown option " + argument);
            }
        } else {
            // A lone "-" comes here as well, and so does every argument after "--", whether or not
            // it begins with a dash.
            operands.push_back(argument);
        }
    }
    const bool image = toImage(options);
    const size_t wanted = image ? 2 : 3;
    if (options.image.inPlace && !options.image.newImage.empty()) return refusedCommand(parsed, "give either --image NEW or --in-place");
    if (options.described && options.image.patch.empty())
        return refusedCommand(parsed, "--description is the patch's: give --patch PATCH with it");
    // A patch is made from an image: a folder's archives have none.
    if (!options.image.patch.empty() && !options.image.inPlace && options.image.newImage.empty() && operands.size() > wanted)
        return refusedCommand(parsed, "OUTPUT cannot be given with --patch, which needs a disc image: " + operands[wanted]);
    if (operands.size() < wanted)
        return refusedCommand(parsed, image ? "DISC and PICTURES are needed" : "DISC, PICTURES and OUTPUT are needed");
    // operands[wanted] is the first operand too many: with --in-place and the operands q:, pics
    // and out, wanted is 2 and the message names "out".
    if (operands.size() > wanted)
        return refusedCommand(parsed, (image ? "OUTPUT cannot be given with --image or --in-place: " : "too many operands: ") +
                          operands[wanted]);
    // The count is now exactly `wanted`, so these indexes are in range; operands[2] exists only
    // where `image` is false.
    options.disc = operands[0];
    options.pictures = pathFromText(operands[1]);
    if (!image) options.output = pathFromText(operands[2]);
    // Set only here, so neither a refused command nor --help or --version starts a run.
    parsed.run = true;
    return parsed;
}


// Also used for a usage error that the run itself finds, so `what` is the bare reason, without the
// program's name or a line end.
std::string usageText(const std::string& what) {
    return "vardpack: " + what + "\n" + usageLine + "Try 'vardpack --help' for more.\n";
}
