// vardpatch's run as a procedure: a patch file applied to an image file,
// checked, and the patched image written as a new file. The program
// (vardpatch/main.cpp) parses its command line into ApplyOptions
// (vardpatch/apply_command.h), gives the run its sinks and prints what
// comes back.
//
// The run checks the command line's files first (NEW may not be IMAGE or
// PATCH, through any path; IMAGE may not be a cue sheet, whose data file
// is what a patch applies to), reads the patch whole and applies it by
// its format (patch/patch_apply.h) to a temporary file beside NEW, which
// replaces NEW only if every check of the patch passed, the file is whole
// on the disk, the image is still the file it read, in the state it had,
// and the report has reached its reader (host/output_set.h): all or
// nothing.
//
// It reports as vardpack's run does: each failure a line "WHAT: what is
// wrong" (PATCH, IMAGE, NEW or the temporary file, then the reason), which
// only the caller prefixes with "vardpatch: " and prints. No step prints
// or exits.
#pragma once

#include <string>
#include <vector>

#include "host/run_hooks.h"
#include "vardpatch/apply_command.h"

// The run's statuses, those of the program.
constexpr int vardpatchDone = 0;
constexpr int vardpatchFailed = 1;  // the apply was refused or failed: nothing was written
constexpr int vardpatchUsage = 2;   // the command line asks for what may not be done

// What the run tells its caller with; every function may be null.
struct ApplySinks {
    void* context = nullptr;
    // The report (what vardpatch prints on standard output), in pieces.
    void (*report)(void* context, const std::string& text) = nullptr;
    // Asked before NEW is put in place: true if all of the report so far
    // has reached its reader, else false with the reason ("cannot be
    // written: ..."), which fails the run with "standard output: REASON"
    // and nothing written.
    bool (*delivered)(void* context, std::string& reason) = nullptr;
    // Notes and the temporary file, for the caller's interrupts.
    RunHooks hooks;
};

struct ApplyRequest {
    ApplyOptions options;
    ApplySinks sinks;
};

struct ApplyResult {
    int status = vardpatchFailed;
    std::string report;               // all of the report
    std::vector<std::string> errors;  // each "WHAT: what is wrong"
};

// One whole run; runs share nothing.
ApplyResult runApply(const ApplyRequest& request);
