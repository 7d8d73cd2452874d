// The header and the hunk map of a CHD file of version 5, as the writer of
// patched CHD images reads and writes them (the reading of the disc's
// sectors goes through the CHD library of image/chd_image.h).
//
// A CHD holds the logical bytes of a disc in hunks of equal size, each
// stored compressed by one of the four compressors that the header names
// (its codec slot), stored as it is, or not stored at all but taken from
// another hunk of the same file (a self reference) or of a parent file.
// All numbers are big-endian. The 124-byte header:
//    0  "MComprHD"         8  header length (124)   12  version (5)
//   16  four compressor tags (0 for an empty slot)
//   32  logical bytes     40  map offset     48  offset of the first metadata entry
//   56  hunk bytes        60  unit bytes
//   64  SHA-1 of the logical bytes (raw)     84  SHA-1 of those and the metadata
//  104  SHA-1 of the parent (zero for none)
//
// The map of a file whose first compressor slot is set is stored
// compressed: a 16-byte header (the stream's length, 4 bytes; the file
// offset of the first stored hunk, 6; the CRC-16 of the map's entries as 12
// bytes each, 2; the widths in bits of a length, of a self reference and of
// a parent reference, one byte each; one reserved), then a bit stream, most
// significant bit first: a Huffman table of 16 codes of at most 8 bits,
// each hunk's type coded by it (with run lengths for repeats), then for
// each hunk in order its fields: a compressed hunk's length and CRC-16, a
// stored hunk's CRC-16, a reference's target. Stored and compressed hunks
// lie one after another from the first offset in hunk order, so their
// offsets are not in the stream. A file without compressors has a plain map
// of 4-byte entries, each a hunk's offset in units of the hunk size (0 for
// a hunk of zeros).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr int32_t chdHeaderBytes = 124;
constexpr int32_t chdVersion = 5;
constexpr int32_t chdCompressorSlots = 4;
constexpr int32_t chdSha1Bytes = 20;
constexpr int32_t chdMapHeaderBytes = 16;
constexpr int32_t chdMapEntryBytes = 12;     // of the map whose CRC the map header holds
constexpr int32_t chdPlainMapEntryBytes = 4;  // of a file without compressors

// The four-letter tags of the compressors, as the header holds them.
constexpr uint32_t chdTag(const char (&name)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(name[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(name[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(name[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(name[3]));
}
constexpr uint32_t chdCodecCdLzma = chdTag("cdlz");
constexpr uint32_t chdCodecCdDeflate = chdTag("cdzl");
constexpr uint32_t chdCodecCdFlac = chdTag("cdfl");
constexpr uint32_t chdCodecCdZstd = chdTag("cdzs");

struct ChdHeader {
    uint32_t compressors[chdCompressorSlots];
    uint64_t logicalBytes;
    uint64_t mapOffset;
    uint64_t metaOffset;
    uint32_t hunkBytes;
    uint32_t unitBytes;
    uint32_t hunkCount;  // logical bytes / hunk bytes, rounded up
    uint8_t rawSha1[chdSha1Bytes];
    uint8_t sha1[chdSha1Bytes];
    uint8_t parentSha1[chdSha1Bytes];
};

// A hunk's type in the map.
enum class ChdHunkType : uint8_t {
    codec0 = 0,  // compressed by the compressor of slot 0 (to 3)
    codec1 = 1,
    codec2 = 2,
    codec3 = 3,
    stored = 4,   // its bytes as they are, a whole hunk
    self = 5,     // the same bytes as hunk `offset` of this file
    parent = 6,   // the bytes of unit `offset` of the parent file
};

// A hunk's entry: where its bytes are and what they are.
struct ChdMapEntry {
    ChdHunkType type;
    uint32_t length;  // bytes in the file: the compressed length, the hunk size when stored, else 0
    uint64_t offset;  // its file offset; for a reference, the hunk or unit it names
    uint16_t crc;     // CRC-16 of its uncompressed bytes; 0 for a reference
};

// The CRC-16 of the map and of each hunk: the polynomial 0x1021, the
// register started at 0xFFFF, bits most significant first, not inverted
// (CCITT); the check value of "123456789" is 0x29B1.
uint16_t chdCrc16(const uint8_t* bytes, size_t count);

// Reads the header from header[0, 124): false, with `reason`, if it is not
// a CHD of version 5 (the tag, length and version), or its hunk size, unit
// size or logical size are no CD's: a unit that is not a CD frame, a hunk
// that is not a whole number of frames or larger than the reader takes
// (chdMostHunkBytes), no logical bytes, or more than a CD holds
// (chdCdHunkCount).
bool parseChdHeader(const uint8_t* header, ChdHeader& chd, std::string& reason);

// The 124 bytes of `chd`'s header.
void storeChdHeader(const ChdHeader& chd, uint8_t* header);

// Decodes the compressed map: its 16-byte header and the `streamBytes`
// bytes of its stream that follow it, for `chd`'s hunks, into `map` (one
// entry a hunk). False, with `reason`, where the table, a type or a field
// cannot be decoded, the stream ends early, a reference names a hunk that is
// not there, or the CRC of the map differs.
bool decodeChdMap(const ChdHeader& chd, const uint8_t* mapHeader, const uint8_t* stream, size_t streamBytes,
                  std::vector<ChdMapEntry>& map, std::string& reason);

// The compressed map of `map` for `chd`'s hunks: its 16-byte header and
// its stream. The stored and compressed hunks must lie one after another in
// hunk order (each at the offset where the one before it ends); false, with
// `reason`, if they do not or a length does not fit the 24 bits it has.
bool encodeChdMap(const ChdHeader& chd, const std::vector<ChdMapEntry>& map, std::vector<uint8_t>& encoded,
                  std::string& reason);

// Reads the header and the map of the CHD open as `file` (of `fileBytes`
// bytes), compressed or plain, each stored and compressed hunk checked to
// lie within the file. A plain map's entries become stored hunks (offset
// 0 and length 0 for a hunk of zeros), with CRC 0: a plain map has none.
bool readChdMap(std::FILE* file, int64_t fileBytes, ChdHeader& chd, std::vector<ChdMapEntry>& map,
                std::string& reason);
