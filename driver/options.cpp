/*
 * Turns the words of the command line into one VardCommand, and holds the texts that it may answer
 * with. The parser walks the leading options, filling flags and values into the command, then
 * takes the next word as the drive and checks the combination. Any help, version, usage or refusal
 * leaves early through one helper that clears `run`, so the caller tests `run` before it uses the
 * other fields. Nothing is printed or opened here.
 */
#include "driver/options.h"

#include <cstring>

#ifndef VARD_VERSION
#define VARD_VERSION "0.0.0"
#endif

// The extern declaration in the header gives this const array external linkage; without it the
// array would be local to this file.
const char vardUsageText[] = "VARD [CD-DRIVE]\n";

std::string vardHelpText() {
    std::string text = vardUsageText;
    text +=
        "Writes the pictures of a disc, 670 BMP files (EVEGR_00.BMP ... SDDAT_0C.BMP), into the current\n"
        "folder, or into the pictures folder DIR that --out names. The disc is the one in drive CD-DRIVE,\n"
        "or the one that --disc names:\n"
        "  vard q\n"
        "  vard --png --disc ~/disc.cue --out pictures --only 'EVEGR_1*'\n"
        "\n"
        "  CD-DRIVE  a drive letter: only the first character counts, as in \"vard q\" or \"vard Q:\\\".\n"
        "            The environment variable VARD_DRIVE_<L> (L the upper-case letter) names the disc\n"
        "            that drive L stands for, e.g. VARD_DRIVE_Q=/media/cdrom; without it, drive L is\n"
        "            /mnt/<l> on Linux and macOS and the drive itself on Windows.\n"
        "  DISC      a folder that holds OLM, or a disc image (ISO 9660, raw BIN, CUE sheet, CHD)\n"
        "The disc's files are read from its OLM folder, with names matched without regard to case and\n"
        "with or without \";1\"; from a disc image they are read from inside it.\n"
        "\n"
        "Options, words that begin with \"--\" before CD-DRIVE:\n"
        "  --disc DISC   read the disc DISC, not a drive's: no CD-DRIVE then\n"
        "  --out DIR     write the pictures into the pictures folder DIR, made with its parents if\n"
        "                missing, instead of the current folder; files of the same name are replaced\n"
        "  --only NAMES  only the pictures named: names or patterns with * and ?, separated by commas,\n"
        "                in any case, with or without .BMP or .PNG (quote patterns for the shell)\n"
        "  --list        write no picture: a line for each entry, its fields separated by tabs: name,\n"
        "                archive, first sector, sectors, packed bytes, unpacked bytes, size, colours\n"
        "  --png         write the pictures as indexed PNG files (EVEGR_00.PNG ...) instead of BMP\n"
        "  --help        this text; --version the version\n"
        "An option with a value takes the next word, which does not begin with \"--\"; each option is\n"
        "given once. Any other word that begins with \"--\" is an unknown option (status 1). A command\n"
        "line whose first word does not begin with \"--\" reads that word as CD-DRIVE and writes BMP.\n";
    // Whether the build has the CHD reader: libchdr is built in only where
    // its sources were fetched (scripts/deps.sh --sources).
#if VARD_WITH_CHD
    text += "CHD images (version 5, of a CD) are read too: this build has libchdr.\n";
#else
    text += "CHD images are not read: this build has no libchdr.\n";
#endif
    return text;
}

namespace {

// An empty word or a lone "-" ends the test at its terminator, so neither is read past its end,
// and both count as no option.
bool isOption(const char* word) {
    return word[0] == '-' && word[1] == '-';
}

// Works on its own copy of the command, so fields already parsed stay filled in the result beside
// `run` false.
VardCommand said(VardCommand command, RunStatus status, const std::string& text) {
    command.run = false;
    command.status = status;
    command.said = text;
    return command;
}

VardCommand refused(const VardCommand& command, const char* text, const std::string& detail) {
    return said(command, runFailed, std::string(text) + ".[" + detail + "]\n");
}

// The options that take a value, and where each one's value goes.
const char** valueOf(VardCommand& command, const char* option) {
    if (std::strcmp(option, "--disc") == 0) return &command.disc;
    if (std::strcmp(option, "--out") == 0) return &command.out;
    if (std::strcmp(option, "--only") == 0) return &command.only;
    // Null marks a word that takes no value; flags are matched before this is asked, so the parser
    // then refuses it as unknown.
    return nullptr;
}

}  // namespace

// The drive and option values point into argv and are not copied, so argv must outlive the
// command.
VardCommand parseVardCommand(int argc, const char* const* argv) {
    // Value-initialisation leaves the pointers null and the flags false, which the tests for
    // repeated options rely on.
    VardCommand command{};
    command.run = true;
    // One dash makes no option, so "-h" anywhere later is read as CD-DRIVE: `vard --png -h` asks
    // for drive "-h".
    if (argc >= 2 && std::strcmp(argv[1], "-h") == 0) return said(command, runComplete, vardHelpText());
    int word = 1;
    for (; word < argc && isOption(argv[word]); ++word) {
        const char* option = argv[word];
        // Answers as soon as it is reached: a bad option before it is refused first, one after it
        // is never seen.
        if (std::strcmp(option, "--help") == 0) return said(command, runComplete, vardHelpText());
        if (std::strcmp(option, "--version") == 0)
            return said(command, runComplete, std::string("VARD ") + VARD_VERSION + "\n");
        bool* flag = std::strcmp(option, "--png") == 0 ? &command.png
                     : std::strcmp(option, "--list") == 0 ? &command.list
                                                          : nullptr;
        if (flag != nullptr) {
            // --png given twice was taken as once before there were other
            // options, and still is.
            if (*flag && flag != &command.png) return refused(command, "option given twice", option);
            *flag = true;
            continue;
        }
        const char** value = valueOf(command, option);
        if (value == nullptr) return refused(command, "unknown option", option);
        if (*value != nullptr) return refused(command, "option given twice", option);
        // The count is tested first, so argv is not read past its last word. In `vard --disc a.cue
        // q`, `word` goes from 1 to 2 for the value, and the loop then steps to 3, the drive.
        if (word + 1 >= argc || argv[word + 1][0] == '\0' || isOption(argv[word + 1]))
            return refused(command, "option needs a value", option);
        *value = argv[++word];
    }
    if (word < argc) command.drive = argv[word];
    if (command.disc != nullptr && command.drive != nullptr) return refused(command, "drive given twice", command.drive);
    // With the test above, exactly one of disc and drive is left set.
    if (command.disc == nullptr && command.drive == nullptr) return said(command, runFailed, vardUsageText);
    if (command.list && command.out != nullptr) return refused(command, "--out with --list", command.out);
    return command;
}
