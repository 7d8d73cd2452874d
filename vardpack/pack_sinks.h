// What vardpack's run is given to tell its caller with (vardpack/pack_run.h),
// and the procedures by which every step tells it: the report, the
// progress (which may stop the run), the files of an output in memory, the
// notes and the temporary files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/run_hooks.h"
#include "vardpack/pack_workspace.h"

struct ImagePlan;  // vardpack/image_output.h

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
    // A patched image in memory instead of its copy: with it, --image NEW
    // alone, of an image whose copy is its own file with the plan's ranges
    // in place (a kind that patch files apply to: an ISO or raw image,
    // given as itself or by its cue sheet), hands the plan to it once
    // everything is checked, and no file is made. The caller makes the
    // copy: plan.source's bytes with plan.patch's ranges in their place,
    // for plan.dataTarget, and for a sheet plan.sheet for plan.sheetTarget.
    // A CHD's copy, a new CHD of the writer's making, is always written as
    // a file.
    void (*image)(void* context, const ImagePlan& plan) = nullptr;
    // Notes and the temporary files, for the caller's interrupts.
    RunHooks hooks;
};

// The caller's sinks, or none where the workspace was given none.
const PackSinks& sinksOf(const PackWorkspace& pw);
// Adds `text` to the report and hands it to the caller's sink.
void say(PackWorkspace& pw, const std::string& text);
// Tells the caller's progress of `step`; false (pw.stopped) once the caller
// has asked the run to stop. One call at a time, from any thread.
bool goOn(PackWorkspace& pw, PackStep step, int64_t done, int64_t total);
