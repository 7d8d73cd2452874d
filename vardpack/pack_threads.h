// Packing the entries anew, on as many threads as the process may use CPUs,
// while the extraction that finds what they must hold goes on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "encode/lzss_optimal.h"
#include "driver/workspace.h"
#include "vardpack/pack_workspace.h"

// The bytes that entry n's new block must unpack to: what its block on the
// disc unpacks to, with the palette and pixels of `picture` (its intended
// picture, in the disc's form) in place of its own, and at least to the end
// of its picture, so that it takes nothing from the entries before it.
// `ws` unpacks the disc's block where it holds more than the picture.
int32_t entryBytes(const PackWorkspace& pw, Workspace& ws, int32_t n, const Picture& picture, uint8_t* bytes);

// The packing of entries anew: the bytes of each entry,
// as an extraction gives its picture, go into a slot of a bounded queue and
// a packer thread packs them into the entry's block; only the blocks stay.
struct PackSlot {
    std::vector<uint8_t> bytes;  // unpackBufferSize bytes
    int32_t entry;
    int32_t size;
};
struct PackQueue {
    PackWorkspace* pw;
    int64_t total;   // entries to pack in all, -1 until it is known
    size_t most;     // packers at most, this thread one of them: the CPUs the process may use
    size_t submitted, done, shown;  // shown: the counts told to the caller's progress
    bool closing, outOfMemory;
    bool stopped;  // the caller's progress asked the run to stop: the entries left are dropped
    std::vector<PackSlot> slots;
    std::deque<size_t> filled;  // slots to pack, in the order they were filled
    std::vector<size_t> free;
    std::vector<std::thread> threads;
    OptimalPacker ownPacker;       // the packer of the thread that hands the entries over
    std::vector<uint8_t> ownBlock;  // its block
    std::mutex lock;
    std::condition_variable changed;
};

// Opens the queue; `total` is the number of entries that will be handed
// over, or -1 if it becomes known only at the end. Each entry packed is
// told to the caller's progress (vardpack/pack_run.h), and the end.
void startPacking(PackQueue& q, PackWorkspace& pw, int32_t total);
// Hands entry n over with its intended picture, waiting for a free slot;
// false (the entry dropped) once a packer's memory could not be had, or
// the caller asked the run to stop.
bool packEntry(PackQueue& q, int32_t n, const Picture& picture, Workspace& scratch);
// Waits for every entry handed over to be packed; false if a packer's
// memory could not be had.
bool finishPacking(PackQueue& q);
