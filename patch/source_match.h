// New bytes that are old ones moved: a picture packed anew gives the old
// picture's packed bytes again after the edit, at another offset. The
// patch formats that can copy from anywhere in the source (VCDIFF's COPY,
// BPS's SourceCopy) find them in the image's old bytes near the changed
// runs, by a hash of their first four bytes with chains of the places that
// share a hash, and copy those of at least matchFrom bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "patch/changed_bytes.h"

// The shortest match worth a copy: a copy costs three bytes or so.
constexpr int64_t matchFrom = 8;

// The old bytes of a stretch of the image and its places near the runs,
// chained by hash. The chain of a place that is not indexed is never read,
// so the chains are not cleared: 32 MiB of stores saved for each 8 MiB.
struct SourceIndex {
    int64_t start = 0;  // the image offset of bytes[0]
    std::vector<uint8_t> bytes;
    std::vector<int32_t> heads;
    std::unique_ptr<int32_t[]> chain;
};

// Reads the image's bytes [start, end) from `source` (at most 2 GiB) and
// indexes the places among them within 128 KiB of a run of `changes`, from
// runs[firstRun] on to the first run that begins at `end` or after: moved
// bytes come from the same archive entry, close by, and places further away
// only lengthen the chains. False with `reason` if the read fails.
bool indexSource(std::FILE* source, int64_t start, int64_t end, const ChangedBytes& changes, size_t firstRun,
                 SourceIndex& index, std::string& reason);

// The longest match of bytes[0, count) among the indexed places, at most
// `count` long: its length (0 for none) and its place, an offset into
// index.bytes.
int64_t longestMatch(const SourceIndex& index, const uint8_t* bytes, int64_t count, int64_t& place);
