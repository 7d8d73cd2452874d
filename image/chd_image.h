// CHD images (compressed hunks of data, version 5) of a CD, read through
// libchdr.
//
// A CHD of a CD holds the disc as frames of 2,448 bytes (its unit): the
// 2,352 bytes of the sector first, then 96 bytes of subcode. The frames are
// laid one after another, frame f at byte f * 2,448 of the CHD's logical
// data, and cut into hunks of a fixed number of frames (8 as chdman makes
// them: 19,584 bytes), each hunk compressed on its own with one of the four
// codecs that the header lists, stored as it is, or given as a copy of
// another hunk. The logical data is what the hunks hold uncompressed, as one
// run; readChdLogical reads it, readChdHunk a hunk of it whole.
//
// The CD metadata (a "CHT2" entry for each track, or the older "CHTR")
// gives each track's type and frames; every track's frames are padded in
// the logical data to a multiple of 4, so track t starts after the frames
// and padding of the tracks before it (and its own pregap where the pregap
// is stored). The first data track is read as the raw reader reads a raw
// image, the user data of each of its sectors by its type:
//   MODE1_RAW        a whole MODE1 sector: the user data at byte 16
//   MODE2_RAW        a whole MODE2 sector: the user data (form 1) at byte 24
//   MODE1, MODE2_FORM1
//                    a track of 2,048-byte sectors (MODE1 as made from an
//                    ISO image): chdman keeps the user data at byte 0 of
//                    the frame, the rest of the 2,352 bytes zero
//   MODE2, MODE2_FORM_MIX
//                    2,336-byte sectors at the frame's start: the user data
//                    after the 8-byte subheader
// Audio tracks before it are skipped; a CHD without a data track, of no CD
// (a hard disk, a GD-ROM), of another version or needing a parent is
// refused when it is opened.
//
// Reading is lazy: a hunk is decompressed only when a sector in it is
// read, and the last few hunks stay decompressed, so that a run reading
// the disc's files in order decompresses each hunk once.
//
// The patch of a CHD: an ImagePatch planned for an image of kind chd
// carries its ranges in the CHD's logical space (byte f * 2,448 + b is
// byte b of frame f's sector, the user data of logical sector n at
// chdSectorDataAt(reader, n)), not in the CHD file, whose hunks are
// compressed; the writer turns them into changed hunks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "image/framed_image.h"

struct _chd_file;   // libchdr's open CHD (its chd_file)
struct ChdDecoder;  // a worker thread's own libchdr CHD over the reader's file (chd_image.cpp)

// The unit of a CD's CHD: one frame, the sector and its subcode.
constexpr int32_t chdFrameBytes = 2448;
// Every track's frames in the logical data are padded to a multiple of this.
constexpr int32_t chdTrackPadFrames = 4;
// How many decompressed hunks a reader keeps.
constexpr int32_t chdCachedHunks = 4;
// The largest hunk that is read: chdman makes hunks of CDs of 19,584 bytes
// (8 frames) unless told otherwise, and of whole frames up to 1 MiB (428
// frames, 1,047,744 bytes), which this takes. The cache of chdCachedHunks
// hunks then holds at most 4 MiB.
constexpr uint32_t chdMostHunkBytes = 1u << 20;

// What a CD can hold, which bounds every CHD of one before libchdr sizes
// anything by its header: at most 100 minutes of 75 frames a second, and
// the padding of each of at most 99 tracks to a multiple of
// chdTrackPadFrames frames; the logical bytes are those frames, the hunks
// follow from the hunk size. A header that claims more is damaged.
constexpr int32_t chdMostTracks = 99;
constexpr int64_t chdMostFrames = int64_t{100} * 60 * 75 + chdMostTracks * (chdTrackPadFrames - 1);
constexpr uint64_t chdMostLogicalBytes = static_cast<uint64_t>(chdMostFrames) * chdFrameBytes;

// The hunks of `logicalBytes` in hunks of `hunkBytes` (rounded up), if a
// CD's CHD can have them: hunks of whole frames of at most chdMostHunkBytes,
// and logical bytes of at most chdMostLogicalBytes; else 0. Our header
// check and the CHD writer's map reader both bound a CHD by this.
constexpr uint32_t chdCdHunkCount(uint64_t logicalBytes, uint32_t hunkBytes) {
    if (hunkBytes == 0 || hunkBytes % chdFrameBytes != 0 || hunkBytes > chdMostHunkBytes) return 0;
    if (logicalBytes == 0 || logicalBytes > chdMostLogicalBytes) return 0;
    return static_cast<uint32_t>((logicalBytes + hunkBytes - 1) / hunkBytes);
}

// The most bytes that the bit stream of a compressed map of `hunks` hunks
// can take: its table of 16 code lengths (at most 8 bits each), and for
// each hunk its type's code (at most 8 bits) and its fields, at most 48
// bits (a length of up to 32 bits and a CRC-16, or a reference of up to 32
// bits). A map that claims more is damaged, and is not read into memory.
constexpr uint64_t chdMostMapStreamBytes(uint32_t hunks) { return 16 + uint64_t{hunks} * 7; }

// How many hunks of `hunkBytes` the passes over hunks on worker threads
// (readChdAhead, the copy's writer) hand a worker at once: about 256 KiB of
// them, so that a worker's share of the work outweighs the handing over.
constexpr uint32_t chdHunksAtOnce(uint32_t hunkBytes) {
    return hunkBytes == 0 || hunkBytes >= (1u << 18) ? 1 : (1u << 18) / hunkBytes;
}

// Why a CHD was not opened, for the message that names it.
enum class ChdRefusal : int32_t {
    none = 0,      // opened
    notChd,        // no "MComprHD" at its start
    noReader,      // a CHD, but this build has no CHD reader
    version,       // a CHD of another version than 5
    parent,        // a CHD that needs a parent CHD
    notCd,         // no CD: no track metadata, or a unit that is not a CD frame
    noDataTrack,   // a CD without a MODE1 or MODE2 data track
    damaged,       // a header, map or metadata that cannot be read
};

// The text of a refusal, as "is a CHD of version 4; only version 5 is read".
const char* chdRefusalText(ChdRefusal refusal);

// An open CHD of a CD, with its first data track found.
struct ChdReader {
    std::FILE* file = nullptr;  // the CHD file, opened by our host procedures
    _chd_file* chd = nullptr;   // libchdr's CHD, reading `file` through callbacks
    int64_t fileBytes = 0;

    // The header's facts.
    uint32_t hunkBytes = 0;       // uncompressed bytes of each hunk
    uint32_t unitBytes = 0;       // chdFrameBytes
    uint32_t hunkCount = 0;       // hunks of the logical data
    uint64_t logicalBytes = 0;    // bytes of the logical data
    uint32_t compressors[4] = {}; // the codecs' tags, in slot order (0 where none)

    // The first data track.
    int64_t trackFrame = 0;   // its first frame of user data in the logical data
    int64_t trackFrames = 0;  // its frames
    int32_t dataOffset = 0;   // of the user data within each frame: 0, 8, 16 or 24
    // The framing of the sectors that the frames hold at their start, as
    // an image of it holds them: plain (MODE1, MODE2_FORM1: the user data
    // alone), mode1 (MODE1_RAW), mode2 (MODE2_RAW) or headless (MODE2,
    // MODE2_FORM_MIX: subheader, user data, EDC and parity). A changed
    // sector is checked and coded as in that image.
    Framing sectorFraming{};

    // The decompressed hunks: cacheHunk[i] is the hunk in cache[i] (-1 none),
    // cacheUse[i] when it was last used.
    uint8_t* cache = nullptr;
    int64_t cacheHunk[chdCachedHunks] = {-1, -1, -1, -1};
    uint64_t cacheUse[chdCachedHunks] = {};
    uint64_t useClock = 0;
    uint64_t hunksDecompressed = 0;  // by this thread's reads and read-aheads (chdHunksDecompressed counts all)

    // The hunks that readChdAhead decompressed: kept[h] holds hunk h whole
    // while keptState[h] is chdHunkKept (both empty before the first
    // read-ahead), in one of keptBlocks. Every read of the logical data
    // takes a kept hunk from here, so that it is decompressed once for all
    // of a run.
    std::vector<std::unique_ptr<uint8_t[]>> keptBlocks;
    std::vector<uint8_t*> kept;
    std::vector<uint8_t> keptState;
    // The worker threads' decoders, opened by the first pass that has
    // workers and kept until the reader is closed.
    std::vector<ChdDecoder*> decoders;
};

// What readChdAhead made of a hunk (ChdReader::keptState).
constexpr uint8_t chdHunkNotKept = 0;
constexpr uint8_t chdHunkKept = 1;
constexpr uint8_t chdHunkDamaged = 2;  // its data or CRC damaged: a read stops there

// True if the open file begins with a CHD's tag.
bool isChdFile(std::FILE* file);

// Opens the CHD in `file` (taken over: closed by closeChd, or here when
// the open fails) and finds its first data track. Gives back none and a
// reader in `reader`, or the refusal with `reader` null.
ChdRefusal openChd(std::FILE* file, ChdReader*& reader);

// Reads up to count bytes of the user data of logical sector `sector` of
// the data track, from `offset` within it (offset + count <= 2,048); gives
// back how many were read (0 past the track or where a hunk is damaged).
int32_t readChdSector(ChdReader& reader, int64_t sector, int32_t offset, uint8_t* destination, int32_t count);

// The bytes of user data that the data track holds: 2,048 for each frame.
int64_t chdDataEnd(const ChdReader& reader);

// Where the user data of the data track's logical sector `sector` begins
// in the logical data.
int64_t chdSectorDataAt(const ChdReader& reader, int64_t sector);

// The whole uncompressed hunk `hunk` (reader.hunkBytes bytes) into
// `destination`, through the cache. False if it is past the hunks or
// cannot be decompressed (its data or CRC damaged).
bool readChdHunk(ChdReader& reader, uint32_t hunk, uint8_t* destination);

// Reads count bytes of the logical data from byte `offset` on; gives back
// how many were read (short at the end of the data or at a damaged hunk).
int64_t readChdLogical(ChdReader& reader, uint64_t offset, uint8_t* destination, int64_t count);

// Decompresses every hunk that holds a byte of the logical data from
// `from` up to `to`, on the worker threads of host/ordered_work.h (the
// reads of the file on this thread), and keeps each until the reader is
// closed: the reads of those bytes, the patch's plan and the copy
// (image/chd_copy.h) then take them from memory; so are the hunks in the
// reader's cache, decompressed already. A hunk that cannot be
// decompressed is kept as damaged, so that a read stops short there as it
// would without. The memory is the hunks' (reader.hunkBytes each): the
// caller bounds the range. False if the memory cannot be had.
bool readChdAhead(ChdReader& reader, uint64_t from, uint64_t to);

// Hunk `hunk` as readChdAhead keeps it (the hunk whose data it repeats, for
// a self reference), or null where it is not kept; `damaged` says whether
// it is kept as one that cannot be read.
const uint8_t* keptChdHunk(const ChdReader& reader, uint32_t hunk, bool& damaged);

// Where the stored bytes of hunk `hunk` lie in the file, after the self
// references are followed: `source` the hunk whose data it is, `offset`
// and `bytes` its extent (0 bytes for a hunk of zeros, which a CHD without
// compressors holds nowhere). False if the map names no extent.
bool chdStoredExtent(const ChdReader& reader, uint32_t hunk, uint32_t& source, uint64_t& offset, uint32_t& bytes);

// Opens up to `count` decoders for worker threads (reader.decoders), each
// a libchdr CHD of its own over the reader's file, reading it on this
// thread while it opens; kept until the reader is closed. Gives back how
// many of the first `count` are open: fewer where the memory for one
// (libchdr's CD LZMA decoder reserves a dictionary of 256 MiB) cannot be
// had.
int32_t openChdDecoders(ChdReader& reader, int32_t count);

// Decompresses hunk `hunk` (one with data of its own: chdStoredExtent's
// `source`) on decoder `worker` from its stored bytes, which the caller has
// read from `offset` in the file (`bytes` of them at `stored`): a worker
// reads no file. False if they do not decompress or the CRC differs.
bool decodeChdStored(ChdReader& reader, int32_t worker, uint32_t hunk, uint64_t offset, const uint8_t* stored,
                     uint32_t bytes, uint8_t* destination);

// The hunks decompressed through this reader in all: its own reads and
// those of its decoders. For the tests: a run decompresses each hunk once.
uint64_t chdHunksDecompressed(const ChdReader& reader);

// Closes the CHD and its file; `reader` is then null.
void closeChd(ChdReader*& reader);
