// vardpack's run as a procedure: the edited pictures put back into the
// disc's three archives, written as a folder of archives, a patched image
// or a patch. The program (vardpack/main.cpp) parses its command line into
// PackOptions (vardpack/pack_command.h), gives the run its sinks and prints
// what comes back; the page will give its own.
//
// How the run reports, in one way: each step that can fail returns false
// and adds a line for each thing that is wrong, "WHAT: what is wrong" (the
// file, the option or the picture, then the reason), to one list, in the
// order met; a step that goes on after a failure (every picture that
// fails is told in one run) adds a line for each. No step prints, exits or
// adds the program's name: the caller shows the lines, vardpack as
// "vardpack: LINE" on standard error, after the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vardpack/pack_sinks.h"
#include "vardpack/pack_workspace.h"

// The run's statuses, those of the program.
constexpr int packDone = 0;
constexpr int packFailed = 1;         // something failed: nothing was written
constexpr int packUsage = 2;          // the command line asks for what may not be done
constexpr int packInterrupted = 130;  // the progress callback asked the run to stop: nothing was written

struct PackRequest {
    PackOptions options;
    PackSinks sinks;
};

struct PackResult {
    int status = packFailed;
    std::string report;               // all of the report
    std::vector<std::string> errors;  // each "WHAT: what is wrong"
};

// One whole run. It takes its memory for itself and gives it back; runs
// share nothing, so that two runs, one after the other, give what two
// processes give.
PackResult runPack(const PackRequest& request);
