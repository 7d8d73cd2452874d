// The old bytes that new bytes may be copied from: the image's bytes around
// every changed run, read once, with a sparse index for long copies from
// anywhere among them.
//
// An edited picture packed anew repeats much of the old picture's packed
// bytes, shifted: short stretches (the tokens between two flag bytes) close
// to their old place, and now and then a long stretch from another entry
// (a picture that shares a background). The short ones are found near the
// target (patch/copy_parse.h); the long ones through this index, which
// holds every farStep-th place of the region under a hash of its farBytes
// bytes: any copy of farStep + farBytes - 1 bytes or more has a place in
// it, and a copy found at that place is extended both ways.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "patch/changed_bytes.h"

constexpr int32_t farStep = 8;
constexpr int32_t farBytes = 8;
// A long copy is one that the sparse index is sure to find.
constexpr int64_t farFrom = farStep + farBytes - 1;
// Old bytes this far before a run's first byte and after its last are
// kept, for the short copies near it.
constexpr int64_t nearReach = 64 << 10;
// The region is at most this long (positions are 32-bit), from the first
// run on; a copy from beyond it is not looked for.
constexpr int64_t regionMost = int64_t{1} << 30;

struct OldRegion {
    int64_t start = 0;  // the image offset of bytes[0]
    std::vector<uint8_t> bytes;
    int32_t hashBits = 0;
    std::vector<int32_t> heads;  // by hash: the last sample with it, -1 for none
    std::vector<int32_t> chain;  // by sample (place / farStep): the one before with the same hash
};

uint32_t farHash(const uint8_t* at, int32_t bits);

// Reads the old bytes from nearReach before the first run to nearReach
// after the last (within the file of `imageSize` bytes, at most regionMost)
// and indexes every farStep-th place. No runs: an empty region. False with
// `reason` if the read fails.
bool readOldRegion(std::FILE* source, const ChangedBytes& changes, int64_t imageSize, OldRegion& region,
                   std::string& reason);
