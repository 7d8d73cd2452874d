// Writing a CHD of version 5 that is another CHD with some of its hunks
// changed: what vardpack writes for `--image NEW.chd` from a CHD disc.
//
// Every hunk that keeps its bytes is copied as the source stores it: its
// compressed bytes, its codec slot and its CRC-16 (the header's four
// compressors are kept). A hunk with new bytes is written anew: in the CD
// Deflate codec's layout where the source's compressors include it and
// that is smaller than the hunk, else stored as it is. A self reference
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

// Reads the uncompressed bytes of hunk `hunk` of the source (hunk bytes of
// them) into `bytes`; false if it cannot. The writer asks for every hunk
// that is not changed, once, in order: its logical bytes enter the SHA-1s
// (the stored bytes it copies come from the source's file).
using ChdHunkReader = bool (*)(void* context, uint32_t hunk, uint8_t* bytes);

// One hunk's new bytes: hunk bytes of them.
struct ChdNewHunk {
    uint32_t hunk;
    std::vector<uint8_t> bytes;
};

// Opens the CHD `file` as a source: its header and map, checked against
// its size. False, with `reason`, if it is no CHD of version 5 this writer
// can copy: one that needs a parent is refused.
bool openChdSource(std::FILE* file, ChdSource& source, std::string& reason);

// The CD Deflate codec's layout of `hunk` (a whole number of 2,448-byte
// frames: 2,352 sector bytes then 96 of subcode): a bitmap of the frames
// whose sync and ECC the reader makes anew (a MODE1 sector whose EDC and
// parity check, its sync and P and Q parity then left zero), the length of
// the deflated sector bytes (2 bytes, or 3 for a hunk of 64 KiB or more),
// then every frame's sector bytes deflated together, then every frame's
// subcode deflated together, each as raw deflate. False if zlib fails.
bool compressCdDeflateHunk(const uint8_t* hunk, uint32_t hunkBytes, std::vector<uint8_t>& compressed);

// Writes to `to` (at its position, which must be its start) the source
// with the hunks of `changed` (in increasing order of hunk, each a hunk
// of the source) in place of its own. Flushes `to`. False, with `reason`,
// if a read or write fails or the reader fails.
bool writePatchedChd(ChdSource& source, ChdHunkReader reader, void* context, const std::vector<ChdNewHunk>& changed,
                     std::FILE* to, std::string& reason);
