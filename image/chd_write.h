// Writing a CHD of version 5 that is another CHD with some of its hunks
// changed: what vardpack writes for `--image NEW.chd` from a CHD disc.
//
// Every hunk that keeps its bytes is copied as the source stores it: its
// compressed bytes, its codec slot and its CRC-16 (the header's four
// compressors are kept). A hunk with new bytes is written anew: compressed
// by each of the source's compressors that image/chd_codecs.h writes, the
// smallest kept where it is smaller than the hunk, else stored as it is. A self reference
// stays one while the hunk it names keeps its bytes; one that names a
// changed hunk is written out itself, with the bytes the named hunk had.
// The metadata is copied entry by entry, the map written compressed anew
// (or plain, for a source without compressors), and both SHA-1s of the
// header computed anew over every hunk's logical bytes.
//
// Layout of the file written: the header, the metadata, the hunks in order,
// then the map; for a source without compressors the plain map right
// after the header, then the metadata, then the hunks, each at a multiple
// of the hunk size (a plain map counts offsets in hunks).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image/chd_map.h"

// The CHD being copied: its open file, header and map.
struct ChdSource {
    std::FILE* file;
    int64_t fileBytes;
    ChdHeader header;
    std::vector<ChdMapEntry> map;
};

// What the writer asks of each hunk's bytes (hunk bytes of them), on
// worker `worker` of its threads (host/ordered_work.h), for several hunks
// at once: the logical bytes of a hunk that keeps them (`changed` false:
// they enter the SHA-1s), the new bytes of a changed one. `stored` holds
// the stored bytes of the hunk whose data the hunk has in the source, hunk
// `dataHunk` (the hunk itself, or the one its self reference names), as the
// source's file has them at data.offset (data.length bytes; none for a
// hunk of zeros of a plain map), read by the writer on its own thread; the
// bytes may be decompressed from them. Gives back where the bytes are:
// `destination`, written there, or for a hunk that keeps them memory of
// the caller's that holds them until the writer is done; null if they
// cannot be had.
struct ChdHunkBytes {
    void* context;
    const uint8_t* (*bytes)(void* context, int32_t worker, uint32_t hunk, bool changed, uint32_t dataHunk,
                            const ChdMapEntry& data, const uint8_t* stored, uint8_t* destination);
    int32_t workers;  // the worker threads to take: 0 for the calling thread alone
};

// Opens the CHD `file` as a source: its header and map, checked against
// its size. False, with `reason`, if it is no CHD of version 5 this writer
// can copy: one that needs a parent is refused.
bool openChdSource(std::FILE* file, ChdSource& source, std::string& reason);

// Writes to `to` (at its position, which must be its start) the source
// with the hunks of `changed` (in increasing order, each a hunk of the
// source) made anew from the bytes that `hunks` gives them; every hunk's
// bytes are asked for once, on the writer's threads, each changed hunk
// compressed there too (image/chd_codecs.h), while this thread reads the
// stored bytes, writes the hunks and hashes them in hunk order. The bytes
// written depend on nothing but the source and the hunks' bytes, whatever
// the number of threads. Flushes `to`. False, with `reason`, if a read or
// write fails, or `hunks` fails for a hunk (then `failedHunk`, the first
// in hunk order).
bool writePatchedChd(ChdSource& source, const ChdHunkBytes& hunks, const std::vector<uint32_t>& changed,
                     std::FILE* to, std::string& reason, int64_t& failedHunk);
