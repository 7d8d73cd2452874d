// The instructions that rebuild the new image's changed bytes: literals,
// copies from the old image, copies from the new image made so far, chosen
// by a near-optimal parse under the patch format's own costs.
//
// The parse is a shortest path over the target's bytes, as the LZSS
// packer's is over a picture's (encode/lzss_optimal.h): at every place a
// literal, and a copy of each length up to the longest of each candidate,
// priced in the format's bytes with the state that the path so far leaves
// (VCDIFF's near cache of the last four addresses and its ADD+COPY
// opcodes, BPS's offsets from the last copy's end). The candidates at a
// place: the old bytes and the new bytes on the last copy's diagonal (the
// next token of a shifted stream), the old bytes at the place itself, the
// places within nearReach that share its first four bytes (hash chains over
// a ring of the old bytes and over the new bytes made), and the long copies
// of the sparse index (patch/old_region.h). The path is cut every
// parseBlock places and at every copy of sufficientCopy bytes or more,
// which is taken whole.
//
// The target is parsed in pieces of copyPieceBytes, aligned so that none
// crosses a VCDIFF window, each on its own (its path starts from an empty
// state, its copies from new bytes come from the piece) on the worker
// threads (host/ordered_work.h), and handed to the format's writer in
// order. The result does not depend on the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "patch/changed_bytes.h"
#include "patch/old_region.h"

enum class CopyFormat : uint8_t { vcdiff, bps };

enum class CopyKind : uint8_t {
    literal,  // the new bytes themselves, from `from` on in the piece's bytes
    old,      // copied from the old image at `from`
    target,   // copied from the new image at `from`, before `target` (the copy may overlap it)
};

// `count` bytes of the new image from its offset `target` on.
struct CopyOp {
    int64_t target;
    int64_t from;
    int64_t count;
    CopyKind kind;
};

constexpr int64_t copyPieceBytes = 128 << 10;

// A VCDIFF window's source segment, [start, end) of the old image: the
// window's own bytes (which every unchanged byte is copied from) and the
// region's, these cut so that the whole is at most vcdiffSegmentMost bytes
// (decoders keep a segment in memory; the common one takes 64 MiB).
constexpr int64_t vcdiffSegmentMost = int64_t{56} << 20;
struct Segment {
    int64_t start;
    int64_t end;
    int64_t reachStart;  // the region's part in it, where copies of new bytes come from
    int64_t reachEnd;
};
Segment vcdiffSegment(int64_t windowStart, int64_t windowEnd, const OldRegion& region);

// What takes the pieces' operations, in the target's order: each piece's
// operations cover its changed bytes and nothing else, and a literal's
// bytes are in `literals` (the piece's bytes) from its `from` on. False
// ends the parse.
struct CopyTake {
    void* context = nullptr;
    bool (*take)(void* context, const CopyOp* ops, size_t count, const uint8_t* literals) = nullptr;
};

// Parses the runs of `changes` (found with the region held: they keep no
// bytes) in the image of `imageSize` bytes that `patch` changes, for
// `format` (with VCDIFF's windows of `windowBytes`, which copyPieceBytes
// divides), and hands the operations to `take`. False if `take` gave false.
bool parseCopies(const ImagePatch& patch, const ChangedBytes& changes, const OldRegion& region, int64_t imageSize,
                 CopyFormat format, int64_t windowBytes, const CopyTake& take);

// Room enough, nearly always, for a patch's instructions for the runs of
// `changes`: twice their bytes (a literal and its share of an ADD) and 16
// bytes for each run (the copy of what stays before it). A writer takes it
// at once; what it does not write to is never touched and costs no memory.
size_t copyPatchRoom(const ChangedBytes& changes);
