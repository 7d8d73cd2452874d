// The working storage of one vardpack run: the disc's three files and the
// new ones (the old bytes and the blocks that change), every entry of the
// disc with what its block holds and the hashes of what its picture is and
// must become. No picture is kept: each is checked and dropped as the
// extraction gives it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/file_overlay.h"
#include "common/sha256.h"
#include "driver/disc_layout.h"
#include "driver/workspace.h"
#include "output/picture_names.h"  // runPictureCount, runNumber, pictureName
#include "vardpack/image_output.h"

struct PackSinks;  // vardpack/pack_run.h

// A file of the disc as vardpack takes it: a folder holding OLM, or a disc
// image (or cue sheet) holding it.
struct DiscPlace {
    std::filesystem::path place;  // the folder or image
    bool isImage;
};

// The command line, as vardpack/pack_command.h parses it.
struct PackOptions {
    bool check = false;        // --check: everything but the writing
    bool all = false;          // --all: a line for every entry
    bool keepPalette = false;  // --keep-palette
    bool nearest = false;      // --nearest
    std::string disc;          // DISC as given
    std::filesystem::path pictures;
    std::filesystem::path output;  // OUTPUT, for a folder run
    // --image NEW, --in-place and --patch PATCH; the run fills in its DISC
    // and the image it holds open.
    ImageTarget image;
    std::string description;  // --description TEXT, for the patch
    bool described = false;   // --description was given
};

// True if the options ask for an image output (--image, --in-place or
// --patch) rather than a folder.
inline bool toImage(const PackOptions& options) {
    return options.image.inPlace || !options.image.newImage.empty() || !options.image.patch.empty();
}

// What becomes of an entry.
enum EntryState : int {
    entryKept = 0,      // its bytes stay as they are
    entryEdited = 1,    // its picture was edited: packed anew
    entryRepacked = 2,  // not edited, but it took bytes from one that was: packed anew to its own picture
};

struct DiscEntry {
    int32_t file;          // 0 EVEGRAPH.BIN, 1 FGTGRAPH.BIN, 2 SD.BIN
    int32_t index;         // within its file
    int64_t offset;        // of its block in the file
    int32_t sectors;       // tiled: the sectors that the table gives it; sheets: 0
    int32_t room;          // tiled: the bytes of its sectors that the file holds (fewer than the
                           // sectors' where the file ends inside them); sheets: 0 (they share the
                           // first 102,400 bytes)
    int32_t blockBytes;    // the disc's block: from its size field to its last token
    int32_t unpackedSize;  // the disc's size field, 0 if it is 0 or less
    EntryState state;
    int32_t dependsOn;     // for a repacked entry: the entry packed anew that it took bytes from
    std::vector<uint8_t> block;  // the new block of an entry packed anew
    int32_t nearestPixels;       // pixels that --nearest changed
    int32_t transparentPixels;   // pixels of the file that are not opaque, taken by their colour
    std::vector<uint8_t> changedEntries;  // palette entries whose colour the edit changed, lowest first
    std::string fileName;  // the picture's file as found in PICTURES, for messages
    // The SHA-256 of the picture that the extraction gives for the disc's
    // entry, and for an edited one of what it must become (pictureHash).
    uint8_t discHash[sha256Bytes];
    uint8_t intendedHash[sha256Bytes];
};

// What an edit makes of a picture: its palette words and its pixels as the
// disc holds them (two a byte, the left one low, with 16 colours); the
// picture keeps its size and number of colours.
constexpr int32_t editedPixelBytes = 320 * 224;  // the largest picture: 71,680 bytes
struct EditedPicture {
    uint8_t palette[paletteBufferSize];
    uint8_t pixels[editedPixelBytes];
};

struct PackWorkspace {
    PackOptions options;
    DiscPlace disc;
    std::vector<uint8_t> files[sourceFileCount];     // the disc's files, whole
    // The files that vardpack writes: the disc's files with the ranges that
    // change (the blocks packed anew, the zeros after them, the sheets laid
    // out again), read through readOverlay.
    FileOverlay newFiles[sourceFileCount];
    std::vector<uint8_t> newSheets;  // the sheets' blocks from the first one packed anew on, as laid out
    std::string shownSources[sourceFileCount];       // the paths they were read from, for messages
    DiscEntry entries[runPictureCount];
    // Taken once: the picture that an edit makes, and a workspace for the
    // bytes of an entry to pack (the disc's block unpacked again, where it
    // holds more than its picture).
    EditedPicture* edited;
    Workspace scratch;
    int64_t sheetsEnd;                // where the last sheet's block ends in the new SD.BIN
    const PackSinks* sinks;           // the caller's
    std::string report;               // all of the report so far
    bool stopped;                     // the caller asked the run to stop
    std::mutex progressLock;          // one call of the caller's progress at a time
    std::vector<std::string> errors;  // every failure found, each "WHAT: what is wrong" (vardpack/pack_run.h)
};
