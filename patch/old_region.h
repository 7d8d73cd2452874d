// The old bytes that new bytes may be copied from: the image's bytes of the
// files that change (the archives) and around the changed bytes, read
// once, with a sparse index for long copies from anywhere among them.
//
// An edited picture packed anew repeats much of the old picture's packed
// bytes, shifted: short stretches (the tokens between two flag bytes) close
// to their old place, and now and then a long stretch from another entry
// (a picture that shares a background). The short ones are found near the
// target (patch/copy_parse.h); the long ones through this index, which
// holds every farStep-th place of the region under a hash of its farBytes
// bytes: any copy of farStep + farBytes - 1 bytes or more has a place in
// it, and a copy found at that place is extended both ways. The index is
// one table with a place and a check of the hash in each slot, so that a
// look-up that finds nothing (most of them) touches no other memory. There
// are fewer slots than places: where two share a slot one is kept
// (readOldRegion says which), and a copy long enough to matter has other
// places in the index.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>


constexpr int32_t farStep = 8;
constexpr int32_t farBytes = 8;
// A long copy is one that the sparse index is sure to find.
constexpr int64_t farFrom = farStep + farBytes - 1;
// Old bytes this far before a run's first byte and after its last are
// kept, for the short copies near it.
constexpr int64_t nearReach = 16 << 10;
// The region's positions are 32-bit; a patch whose changes span more is
// refused (the archives of a disc lie together, some 30 MB).
constexpr int64_t regionMost = int64_t{1} << 30;

struct FarSlot {
    int32_t sample;  // the place / farStep, -1 for none
    uint32_t check;  // the low bits of its hash
};

struct OldRegion {
    int64_t start = 0;  // the image offset of bytes[0]
    std::vector<uint8_t> bytes;
    int32_t hashBits = 0;  // the slots are chosen by the hash's top bits
    std::vector<FarSlot> slots;
};

uint64_t farHash(const uint8_t* at);

// Reads the old bytes from nearReach before `first` to nearReach after
// `end` (the extent of the files that the patch changes, and of the bytes
// it changes, within the file of `imageSize` bytes) and indexes every farStep-th place. An empty extent
// gives an empty region. False with `reason` if the read fails or the
// region would be longer than regionMost.
bool readOldRegion(std::FILE* source, int64_t first, int64_t end, int64_t imageSize, OldRegion& region,
                   std::string& reason);
