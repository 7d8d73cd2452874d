// What every patch format is written from: the bytes in which the patched
// image differs from the image as it is, and the sums of both files.
//
// An image patch (image/image_patch.h) gives whole sectors, or their user
// data, with their new bytes; within them many bytes keep their values (a
// repacked block that ends as it did, the parity bytes of a column that the
// edit missed). A patch file carries only the bytes that differ: the runs
// of differing bytes, where two lie closer than what a record of the format
// costs joined into one (the bytes between them carried as they are), and
// cut to the longest record the format allows. The new image has the old
// one's length: the patch replaces bytes, it never moves them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image/image_patch.h"

// `count` bytes from `offset` of the image file: the old ones at
// before[at, at + count), the new ones at after[at, at + count) (where the
// caller holds the old bytes, neither is kept and `at` is 0).
struct ChangedRun {
    int64_t offset;
    int64_t count;
    size_t at;
};

struct ChangedBytes {
    std::vector<ChangedRun> runs;  // in increasing order of offset, none empty, none overlapping another
    std::vector<uint8_t> before;  // both empty where the caller holds the old bytes
    std::vector<uint8_t> after;
};

// How a format wants its runs: runs with fewer than `joinBelow` equal
// bytes between them are joined (0 or 1: none are), and none is longer
// than `longest` (0: no bound).
struct RunShape {
    int64_t joinBelow;
    int64_t longest;
};

// The image's old bytes [start, end), where the caller holds them.
struct HeldBytes {
    const uint8_t* bytes = nullptr;
    int64_t start = 0;
    int64_t end = 0;
};

// Reads the old bytes of `patch`'s ranges from the image file `source`
// (or takes them from `held` where it holds them, and then keeps neither
// the old bytes nor the new: the caller has both) and gives the runs where they
// differ from the new ones, shaped as `shape` asks. False with `reason` if
// a read fails or a range lies past the file's end.
bool findChangedBytes(std::FILE* source, const ImagePatch& patch, const RunShape& shape, const HeldBytes& held,
                      ChangedBytes& changes, std::string& reason);

// The bytes of the image file from `offset` on for `count` as the patch
// leaves them: `old`, with every part of a range of `patch` that falls
// there in place (`now` may be `old`). `next` is the first range that does not end before
// `offset`; it moves on, past the ranges that end before this span does.
void overlayPatch(const ImagePatch& patch, size_t& next, int64_t offset, int64_t count, const uint8_t* old,
                  uint8_t* now);

// The sums of the image file as it is and as the patch leaves it, from one
// pass over the file.
struct ImageSums {
    int64_t size = 0;             // of both
    uint32_t sourceCrc = 0;       // CRC-32 of the file as it is
    uint32_t targetCrc = 0;       // and as the patch leaves it, if asked for
    std::vector<uint32_t> adler;  // Adler-32 of each `window` bytes of the new file, the last one perhaps shorter
};

// Reads the whole of `source` once, in pieces of 1 MiB, and sums it with
// and without `patch`'s ranges in place: the CRC-32 of the file as it is,
// and as the patch leaves it only if `targetCrc` asks for it (else it is
// 0). `window` (0 for no Adler-32) is the length of the pieces that
// `sums.adler` sums. False with `reason` if a read fails or a range lies
// past the file's end.
bool sumImages(std::FILE* source, const ImagePatch& patch, bool targetCrc, int64_t window, ImageSums& sums,
               std::string& reason);
