// vardpack's command line:
//   vardpack [--check] [--all] [--keep-palette] [--nearest] DISC PICTURES OUTPUT
//   vardpack [options] DISC PICTURES [--image NEW | --in-place] [--patch PATCH [--description TEXT]]
// parsed into the options of a run (vardpack/pack_run.h). Only the
// arguments are read: what the files they name are is the run's to check.
#pragma once

#include <string>

#include "vardpack/pack_workspace.h"

// What the command line asks for.
struct ParsedCommand {
    bool run = false;   // the options are complete: run them
    std::string said;   // else, for --help and --version, the text for standard output (status 0)
    std::string error;  // else a usage error, "WHAT" (status 2)
};

ParsedCommand parseCommandLine(int argc, const char* const* argv, PackOptions& options);

// A usage error's text for standard error: "vardpack: WHAT", the usage
// lines and where to find more.
std::string usageText(const std::string& what);
