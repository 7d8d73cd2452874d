/*
 * Sorts the argument list in one pass into options and operands, and ends in one of three ways: a
 * run with its paths filled in, a text to print, or an error. Operands are counted and turned into
 * paths only after the pass, so options may stand before, between or after them.
 */
#include "vardpatch/apply_command.h"

#include <vector>

#include "host/host_path.h"

#ifndef VARD_VERSION
#define VARD_VERSION "0.0.0"
#endif

namespace {

const char usageLine[] = "usage: vardpatch [--undo] PATCH IMAGE NEW\n";

std::string helpText() {
    return std::string(usageLine) +
           "Applies a patch to a disc image and writes the patched image as NEW, once it is sure that\n"
           "the image is the one the patch is for; else it writes nothing.\n"
           "\n"
           "  PATCH   a VCDIFF (xdelta), PPF 3.0 or BPS patch, its format told by its first bytes\n"
           "  IMAGE   the image file the patch applies to: for a BIN with a cue sheet, the BIN that the\n"
           "          sheet names\n"
           "  NEW     the patched image, a file of its own (never IMAGE); a file there is replaced\n"
           "\n"
           "  --undo  with a PPF 3.0 patch that has undo data: take IMAGE, patched with it, back to\n"
           "          the image it was made from\n"
           "  --help, --version\n";
}

// Hands back its argument so that a caller can set the error and leave in one statement; run is
// still false then.
ParsedApply& refused(ParsedApply& parsed, const std::string& what) {
    parsed.error = what;
    return parsed;
}

}  // namespace

ParsedApply parseApplyCommand(int argc, const char* const* argv, ApplyOptions& options) {
    ParsedApply parsed;
    // Clears what an earlier parse left. A refusal can still leave undo set here, so the options
    // count only when run is true.
    options = ApplyOptions{};
    std::vector<std::string> operands;
    bool optionsOn = true;  // until "--"
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (optionsOn && argument == "--") {
            optionsOn = false;
        } else if (optionsOn && argument.size() > 1 && argument[0] == '-') {
            // A lone "-" or an empty word never gets here: with a size under 2 it is an operand.
            if (argument == "--undo") {
                if (options.undo) return refused(parsed, "--undo is given twice");
                options.undo = true;
            } else if (argument == "--help" || argument == "-h") {
                // The first word to decide wins: "--help --bad" gives the help, "--bad --help" the
                // error.
                parsed.said = helpText();
                return parsed;
            } else if (argument == "--version") {
                parsed.said = std::string("vardpatch ") + VARD_VERSION + "\n";
                return parsed;
            } else {
                return refused(parsed, "unknown option " + argument);
            }
        } else {
            operands.push_back(argument);
        }
    }
    if (operands.size() < 3) return refused(parsed, "PATCH, IMAGE and NEW are needed");
    if (operands.size() > 3) return refused(parsed, "too many operands: " + operands[3]);
    // An empty word was counted above, so A "" B passes as three operands and is refused only
    // here.
    for (const std::string& operand : operands)
        if (operand.empty()) return refused(parsed, "an empty operand names no file");
    options.patch = pathFromText(operands[0]);
    options.image = pathFromText(operands[1]);
    options.newImage = pathFromText(operands[2]);
    parsed.run = true;
    return parsed;
}

std::string applyUsageText(const std::string& what) {
    return "vardpatch: " + what + "\n" + usageLine + "Try 'vardpatch --help' for more.\n";
}
