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

#include "host/run_hooks.h"
#include "vardpack/pack_workspace.h"

// The run's statuses, those of the program.
constexpr int packDone = 0;
constexpr int packFailed = 1;         // something failed: nothing was written
constexpr int packUsage = 2;          // the command line asks for what may not be done
constexpr int packInterrupted = 130;  // the progress callback asked the run to stop: nothing was written

// Where a run's progress stands when it tells its caller.
enum PackStep : int {
    pictureRead = 0,   // the run over the disc took picture `done` (1 to 670) of `total`
    entryPacked = 1,   // an entry was packed anew: `done` of `total` so far
    packingEnded = 2,  // a round of packing ended after `total` entries (0 if none)
};

// What the run is given to tell its caller with. Every function may be
// null: that part is then not told.
struct PackSinks {
    void* context = nullptr;
    // The report (what vardpack prints on standard output), in pieces, in
    // the order made; the run also gives it back whole.
    void (*report)(void* context, const std::string& text) = nullptr;
    // Asked before anything is written: true if all of the report so far
    // has reached its reader, else false with the reason ("cannot be
    // written: ..."), which fails the run with "standard output: REASON"
    // and nothing written.
    bool (*delivered)(void* context, std::string& reason) = nullptr;
    // The progress. False asks the run to stop: it stops at the next
    // picture or entry, before anything is written, and ends with
    // packInterrupted. Entries are packed on several threads: the calls
    // come one at a time, in order, but from any of them.
    bool (*progress)(void* context, PackStep step, int64_t done, int64_t total) = nullptr;
    // An output in memory instead of files: with it, the folder output's
    // three archives ("OLM/EVEGRAPH.BIN", ...) and a patch without an image
    // (PATCH as given) go to it, whole, once everything is checked, and no
    // file is made. A patched image is always written as a file.
    void (*file)(void* context, const std::string& name, const uint8_t* bytes, size_t size) = nullptr;
    // Notes and the temporary files, for the caller's interrupts.
    RunHooks hooks;
};

struct PackRequest {
    PackOptions options;
    PackSinks sinks;
};

struct PackResult {
    int status = packFailed;
    std::string report;               // all of the report
    std::vector<std::string> errors;  // each "WHAT: what is wrong"
};

// The caller's sinks, or none where the workspace was given none.
const PackSinks& sinksOf(const PackWorkspace& pw);
// Adds `text` to the report and hands it to the caller's sink.
void say(PackWorkspace& pw, const std::string& text);
// Tells the caller's progress of `step`; false (pw.stopped) once the caller
// has asked the run to stop. One call at a time, from any thread.
bool goOn(PackWorkspace& pw, PackStep step, int64_t done, int64_t total);

// One whole run. It takes its memory for itself and gives it back; runs
// share nothing, so that two runs, one after the other, give what two
// processes give.
PackResult runPack(const PackRequest& request);
