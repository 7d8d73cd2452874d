// vardpatch's command line:
//   vardpatch [--undo] PATCH IMAGE NEW
// parsed into the options of a run (vardpatch/apply_run.h). Only the
// arguments are read: what the files they name are is the run's to check.
#pragma once

#include <filesystem>
#include <string>

struct ApplyOptions {
    std::filesystem::path patch;     // the patch file
    std::filesystem::path image;     // the image file it applies to
    std::filesystem::path newImage;  // where the patched image goes
    bool undo = false;               // take a patched image back with the patch's undo data
};

// What the command line asks for.
struct ParsedApply {
    bool run = false;   // the options are complete: run them
    std::string said;   // else, for --help and --version, the text for standard output (status 0)
    std::string error;  // else a usage error, "WHAT" (status 2)
};

ParsedApply parseApplyCommand(int argc, const char* const* argv, ApplyOptions& options);

// A usage error's text for standard error: "vardpatch: WHAT", the usage
// line and where to find more.
std::string applyUsageText(const std::string& what);
