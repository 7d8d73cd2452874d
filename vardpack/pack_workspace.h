// The working storage of one vardpack run: the disc's three files and the
// new ones, every entry of the disc with what its block holds, the pictures
// that the extraction gives for the disc and for the new archives, and what
// each edited picture becomes. Taken once at the start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/disc_layout.h"
#include "driver/workspace.h"

// Every picture of a run: 567 + 90 + 13.
constexpr int32_t runPictureCount = 670;

// A picture of the extraction kept in memory, as the disc holds it (palette
// words with bit 15, two pixels a byte with the left one low for 16
// colours).
constexpr int32_t keptPixelBytes = 320 * 224;  // the largest picture: 71,680 bytes
struct KeptPicture {
    uint8_t palette[paletteBufferSize];  // the first colourCount words count
    uint8_t pixels[keptPixelBytes];      // the rows, top row first
    int32_t width;
    int32_t height;
    int32_t colourCount;
};

// Where a run keeps its pictures: slot k takes the k-th picture of the run.
// A run that fails has kept the pictures before the failing one.
struct KeptPictures {
    KeptPicture* pictures;
    int32_t capacity;
    int32_t kept;
};

// A file of the disc as vardpack takes it: a folder holding OLM, or a disc
// image (or cue sheet) holding it.
struct DiscPlace {
    std::filesystem::path place;  // the folder or image
    bool isImage;
};

struct PackOptions {
    bool check;        // --check: everything but the writing
    bool all;          // --all: a line for every entry
    bool keepPalette;  // --keep-palette
    bool nearest;      // --nearest
    std::string disc;  // DISC as given
    std::filesystem::path pictures;
    std::filesystem::path output;    // OUTPUT, for a folder run
    std::filesystem::path newImage;  // --image NEW
    bool inPlace;                    // --in-place
};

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
    bool paletteChanged;
    std::string fileName;  // the picture's file as found in PICTURES, for messages
};

struct PackWorkspace {
    PackOptions options;
    DiscPlace disc;
    std::vector<uint8_t> files[sourceFileCount];     // the disc's files, whole
    std::vector<uint8_t> newFiles[sourceFileCount];  // the files that vardpack writes
    std::string shownSources[sourceFileCount];       // the paths they were read from, for messages
    DiscEntry entries[runPictureCount];
    KeptPictures discPictures;      // the pictures that vard writes for the disc
    KeptPictures intendedPictures;  // what the edited pictures must become
    KeptPictures verifiedPictures;  // what the extraction gives for the new files
    int64_t sheetsEnd;                // where the last sheet's block ends in the new SD.BIN
    std::vector<std::string> errors;  // every failure found, each a whole message line
};
