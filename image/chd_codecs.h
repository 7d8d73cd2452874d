// The CD codecs of a CHD that the writer of patched CHDs compresses a
// changed hunk with, each hunk on its own (so on any thread, with its own
// state): CD Deflate (cdzl), CD LZMA (cdlz) and CD Zstandard (cdzs). CD
// FLAC (cdfl), made for audio tracks, is not written.
//
// A CD codec's hunk of F frames (2,448 bytes each: 2,352 of the sector,
// then 96 of subcode), as the reader undoes it:
//   ECC bitmap       (F + 7) / 8 bytes: bit f (byte f / 8, bit f % 8) set for
//                    a frame whose sector's sync and P and Q parity the
//                    reader makes anew (a sector with sync whose P and Q
//                    are those of image/sector_ecc.h's encodeSectorParity:
//                    MODE1 and MODE2 form 1; its EDC stays in the data);
//                    those bytes are then zero in the data below
//   length           of the compressed sector data: 2 bytes big-endian, 3
//                    for a hunk of 65,536 bytes or more
//   sector data      the F sectors' 2,352 bytes one after another,
//                    compressed by the codec's own compressor
//   subcode data     the F frames' 96 bytes one after another, compressed:
//                    by raw Deflate for cdzl and cdlz, by Zstandard for cdzs
// Deflate is raw (no zlib header), at level 9. LZMA is a raw LZMA stream
// with neither header nor end marker: lc 3, lp 0, pb 2, a dictionary of
// the sector data's size (at least 4 KiB), which the readers' dictionary,
// derived from the hunk's size, holds. Zstandard is one frame, at level 19,
// the highest of its regular levels. The compressors' settings are fixed,
// so a hunk's bytes depend on nothing but the hunk (and the libraries'
// versions).
#pragma once

#include <cstdint>
#include <vector>

#include "image/chd_map.h"

// A thread's compressors and buffers, taken once and used for hunk after
// hunk.
struct ChdCompressor;

ChdCompressor* takeChdCompressor();
void giveBackChdCompressor(ChdCompressor*& compressor);

// True if this build writes hunks of the codec `tag` (chdCodecCdDeflate,
// and chdCodecCdLzma and chdCodecCdZstd where it has their libraries).
bool chdWritesCodec(uint32_t tag);

// The hunk `hunk` (hunkBytes, a whole number of frames) in the layout of
// the CD codec `tag` into `compressed`; false if this build does not write
// that codec, a compressor fails or the sector data does not fit its
// length field.
bool compressCdHunk(ChdCompressor& compressor, uint32_t tag, const uint8_t* hunk, uint32_t hunkBytes,
                    std::vector<uint8_t>& compressed);

// The hunk compressed with each codec of the header's four that this build
// writes, in slot order, and the smallest kept in `compressed` (of two of
// one size the one of the lower slot): gives back its slot, or -1 where
// none is smaller than the hunk itself, which is then stored as it is.
int32_t compressChdHunk(ChdCompressor& compressor, const uint32_t (&compressors)[chdCompressorSlots],
                        const uint8_t* hunk, uint32_t hunkBytes, std::vector<uint8_t>& compressed);
