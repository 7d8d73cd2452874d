// The steps of rebuilding the archives, each in the file of its job:
// disc_load.cpp reads the disc's files and finds their entries,
// picture_folder.cpp reads the edited pictures, pack_threads.cpp packs the
// entries anew, assemble.cpp lays the new archives out, and rebuild.cpp
// runs them until the extraction of the new archives gives every picture
// as intended. What they share is here; nothing outside vardpack/ uses it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "encode/lzss_optimal.h"
#include "driver/disc_layout.h"
#include "driver/sector_tables.h"
#include "driver/workspace.h"
#include "vardpack/picture_read.h"
#include "vardpack/pack_workspace.h"

// Reads of a whole file go in pieces of this size.
constexpr int32_t readPiece = 1 << 20;

constexpr int32_t firstSheetNumber = evegraphEntryCount + fgtgraphEntryCount;  // 657
static_assert(firstSheetNumber + sheetCount == runPictureCount, "a run writes 670 pictures");

// The extraction as vard runs it, over files held in memory, each picture
// handed to `take` with `context` in the order of the run, printing
// nothing; false if a picture's entry is damaged, `take` ends the run or
// the memory cannot be had.
bool extractInMemory(const FileOverlay (&files)[sourceFileCount], TakePicture take, void* context);

// The disc's files as they are: overlays with no ranges over pw.files.
void discFiles(const PackWorkspace& pw, FileOverlay (&files)[sourceFileCount]);

// The end of the block that begins at `offset` of `file`, as the extraction
// reads it (a tiled entry from its own sectors, the sheets from the first
// 102,400 bytes), or damagedBlock. Leaves its bytes in ws.unpackBuffer.
int32_t unpackEntry(Workspace& ws, const std::vector<uint8_t>& file, int64_t offset, int64_t readable);

// The name an entry's messages give: the picture file as it was found, or
// the name vard gives it.
std::string entryName(const PackWorkspace& pw, int32_t n);

// The bytes that entry n's new block must unpack to: what its block on the
// disc unpacks to, with the palette and pixels of `picture` (its intended
// picture, in the disc's form) in place of its own, and at least to the end
// of its picture, so that it takes nothing from the entries before it.
// `ws` unpacks the disc's block where it holds more than the picture.
int32_t entryBytes(const PackWorkspace& pw, Workspace& ws, int32_t n, const Picture& picture, uint8_t* bytes);

// The edited pictures of the PICTURES folder (picture_edit.cpp): the file
// for each entry (empty where the folder has none), read and mapped as the
// run over the disc gives the entry's picture; the buffers that takes, and
// a line for each file that fails.
struct FolderEdits {
    const std::filesystem::path* files;  // runPictureCount of them
    FilePicture picture;
    std::vector<uint8_t> bytes;     // the file
    std::vector<uint8_t> original;  // the disc's pixels, one a byte
    std::vector<uint8_t> pixels;    // the file's, mapped
    std::vector<std::string> errors;
};
bool takeFolderEdits(FolderEdits& edits);  // false if the memory cannot be had
void giveBackFolderEdits(FolderEdits& edits);
// The EditPicture of a run with PICTURES (context: the FolderEdits).
bool editFromFolder(PackWorkspace& pw, int32_t n, const Picture& disc, EditedPicture& edited, void* context);

// The packing of entries anew (pack_threads.cpp): the bytes of each entry,
// as an extraction gives its picture, go into a slot of a bounded queue and
// a packer thread packs them into the entry's block; only the blocks stay.
struct PackSlot {
    std::vector<uint8_t> bytes;  // unpackBufferSize bytes
    int32_t entry;
    int32_t size;
};
struct PackQueue {
    PackWorkspace* pw;
    bool progress;   // shows the count of packed entries on the console
    int64_t total;   // entries to pack in all, -1 until it is known
    size_t most;     // packers at most, this thread one of them: the CPUs the process may use
    size_t submitted, done, shown;
    bool closing, outOfMemory;
    std::vector<PackSlot> slots;
    std::deque<size_t> filled;  // slots to pack, in the order they were filled
    std::vector<size_t> free;
    std::vector<std::thread> threads;
    OptimalPacker ownPacker;       // the packer of the thread that hands the entries over
    std::vector<uint8_t> ownBlock;  // its block
    std::mutex lock;
    std::condition_variable changed;
};

// Opens the queue; `total` is the number of entries that will be handed
// over, or -1 if it becomes known only at the end.
void startPacking(PackQueue& q, PackWorkspace& pw, bool progress, int32_t total);
// Hands entry n over with its intended picture, waiting for a free slot;
// false (the entry dropped) once a packer's memory could not be had.
bool packEntry(PackQueue& q, int32_t n, const Picture& picture, Workspace& scratch);
// Waits for every entry handed over to be packed; false if a packer's
// memory could not be had.
bool finishPacking(PackQueue& q);

// The new archives (assemble.cpp): each tiled block against its room (false,
// with an error for each, where one does not fit), the tiled archives, and
// SD.BIN (false, with the error, if the sheets do not fit).
bool checkTiledRoom(PackWorkspace& pw);
void assembleTiled(PackWorkspace& pw);
bool assembleSheets(PackWorkspace& pw);
// The sheets' layout for blocks of the given lengths: the first at 0, each
// later one at the first sector boundary at or after the end of the one
// before (the extraction finds them so). Gives where the last one ends, and
// each one's start in `starts` unless it is null.
int64_t layOutBlocks(const int64_t* lengths, int32_t count, int64_t* starts);
// The most bytes that block s may have, the others as they are, for the
// layout still to end within `limit` (below its length where it does not
// end there now).
int64_t blockMostBytes(const int64_t* lengths, int32_t count, int32_t s, int64_t limit);
