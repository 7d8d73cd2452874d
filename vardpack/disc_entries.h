// What every step of vardpack's rebuilding asks of the disc's entries
// (vardpack/pack_workspace.h): their names for messages, their rooms and
// how a room is told, their blocks unpacked, their pictures hashed, the
// disc's files as they are and how many entries are in each state. Nothing
// here calls a step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/file_overlay.h"
#include "common/sha256.h"
#include "driver/disc_layout.h"
#include "driver/sector_tables.h"
#include "driver/workspace.h"
#include "vardpack/pack_workspace.h"

// Reads of a whole file go in pieces of this size.
constexpr int32_t readPiece = 1 << 20;

constexpr int32_t firstSheetNumber = evegraphEntryCount + fgtgraphEntryCount;  // 657
static_assert(firstSheetNumber + sheetCount == runPictureCount, "a run writes 670 pictures");

// The disc's files as they are: overlays with no ranges over pw.files.
void discFiles(const PackWorkspace& pw, FileOverlay (&files)[sourceFileCount]);

// The end of the block that begins at `offset` of `file`, as the extraction
// reads it (a tiled entry from its own sectors, the sheets from the first
// 102,400 bytes), or damagedBlock. Leaves its bytes in ws.unpackBuffer.
int32_t unpackEntry(Workspace& ws, const std::vector<uint8_t>& file, int64_t offset, int64_t readable);

// The name an entry's messages give: the picture file as it was found, or
// the name vard gives it.
std::string entryName(const PackWorkspace& pw, int32_t n);

// Marks entry n as edited.
void markEdited(PackWorkspace& pw, int32_t n);

// The SHA-256 of a picture: its width, height and number of colours (each
// four bytes, little-endian), its palette words as stored, then its rows.
void pictureHash(const Picture& picture, uint8_t digest[sha256Bytes]);

// The number of entries in each state.
int32_t countEntries(const PackWorkspace& pw, EntryState state);

// True for a tiled entry whose sectors the file holds only in part: the
// archive ends inside them, and its room is the bytes up to that end.
bool roomCutShort(const DiscEntry& e);
// "11 sectors": the sectors that the table gives a tiled entry.
std::string sectorsText(const DiscEntry& e);
// A tiled entry's room for the report: "22,528 bytes (11 sectors)", or for
// one cut short "9,000 bytes (11 sectors, the file ends 13,528 bytes short
// of them)".
std::string roomText(const DiscEntry& e);

// The bytes of SD.BIN that are read: the first 102,400, or the whole file
// where it is shorter.
int64_t sheetPackLimit(const PackWorkspace& pw);
