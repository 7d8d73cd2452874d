// Numbered items worked on by threads and taken back in their order: what
// a CHD's hunks need, each decompressed or compressed on its own, while
// their reads, their writes and their SHA-1 go one after another.
//
// Calling sequence: the caller sizes its buffers for `window` slots (item
// i uses slot i % window) and calls runOrderedWork, which on the calling
// thread prepares items 0, 1, ... in order (a read, say), hands each to a
// worker thread, and finishes each in order once its work is done (a
// write), never more than `window` items ahead of the next to finish. With
// no workers (a build without threads, or one CPU) the calling thread does
// each item's work itself, between its preparing and its finishing.
//
// Error handling: a prepare or finish that gives false ends the run: the
// work in progress is waited for, and nothing more is prepared, worked on
// or finished. The work itself cannot fail: it leaves what it found in the
// item's slot for the finish to see.
#pragma once

#include <cstdint>

struct OrderedWork {
    void* context = nullptr;
    // On the calling thread, in the items' order; false ends the run.
    bool (*prepare)(void* context, int64_t item, int32_t slot) = nullptr;
    // On worker `worker` (0 to workers - 1, or 0 on the calling thread),
    // never on two threads for the same slot at once.
    void (*work)(void* context, int64_t item, int32_t slot, int32_t worker) = nullptr;
    // On the calling thread, in the items' order; false ends the run.
    bool (*finish)(void* context, int64_t item, int32_t slot) = nullptr;
};

// The worker threads that a run of ordered work takes: as many as the CPUs
// that the process may use (host/cpus.h), none where it may use one or the
// build has no threads.
int32_t orderedWorkers();

// The slots for `workers` workers: two for each (one worked on, one
// prepared and waiting), one with none.
int32_t orderedWindow(int32_t workers);

// Runs items 0 to count - 1 as the calling sequence says, on at most
// `workers` threads (fewer if no more can be started) with `window` slots.
// True if every item was prepared and finished.
bool runOrderedWork(const OrderedWork& work, int64_t count, int32_t workers, int32_t window);
