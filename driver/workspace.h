// The working storage of one extraction run, and the sizes that the disc's
// formats fix. Every procedure of the tool works on one Workspace; nothing
// else holds state between entries.
#pragma once

#include <cstdint>
#include <cstdio>

#include "image/disc_image.h"
#include "image/iso9660.h"

// The unit in which entries of the source files are stored and aligned: a
// logical sector of the disc.
constexpr int32_t sectorSize = imageSectorSize;

constexpr int32_t inputBufferSectors = 50;
constexpr int32_t inputBufferSize = inputBufferSectors * sectorSize;  // 0x19000
constexpr int32_t unpackBufferSize = 0x4B000;                        // 307,200
constexpr int32_t pictureBufferSize = 0x4B000;                       // 307,200
constexpr int32_t paletteBufferSize = 512;                           // 256 Colour15 words

static_assert(inputBufferSize == 102400, "inputBuffer is 50 sectors");
static_assert(unpackBufferSize == 320 * 960, "unpackBuffer holds the largest picture");
static_assert(paletteBufferSize == 256 * 2, "paletteBuffer holds 256 Colour15 words");

// A palette word as the disc stores it, little-endian: bits 0-4 red,
// bits 5-9 green, bits 10-14 blue; bit 15 carries no colour.
using Colour15 = uint16_t;

// How a run ends; the value is the process's exit status.
enum RunStatus : int {
    runComplete = 0,
    runFailed = 1,
};

// An open source file. It is read front to back only, never positioned.
// A file of a folder is `file`. Inside a disc image, `disc` is the image,
// open for the whole run and not the source's to close, and `image` the
// source's extent in it. A file held in memory has neither and is read
// from `memory`.
struct SourceFile {
    std::FILE* file;
    DiscImage* disc;
    ImageFile image;
    const uint8_t* memory;
    int64_t memorySize;
    int64_t memoryPosition;
};

// The disc's three source files held in memory, in the order of a run
// (EVEGRAPH.BIN, FGTGRAPH.BIN, SD.BIN). A run over them opens no file.
struct MemoryDisc {
    const uint8_t* bytes[3];
    int64_t sizes[3];
};

// A picture kept in memory instead of written: what writePicture would have
// written, as the disc holds it (palette words with bit 15, two pixels a byte
// with the left one low for 16 colours).
constexpr int32_t keptPixelBytes = 320 * 224;  // the largest picture: 71,680 bytes
struct KeptPicture {
    uint8_t palette[paletteBufferSize];  // paletteBuffer; the first colourCount words count
    uint8_t pixels[keptPixelBytes];      // pictureBuffer's rows, top row first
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

struct Workspace {
    uint8_t* inputBuffer;    // inputBufferSize bytes: packed bytes of the current source
    uint8_t* unpackBuffer;   // unpackBufferSize bytes: the output of one LZSS block
    uint8_t* pictureBuffer;  // pictureBufferSize bytes: the assembled picture, top row first
    uint8_t paletteBuffer[paletteBufferSize];  // up to 256 Colour15 words, little-endian
    int32_t pictureWidth;    // pixels per row of the current picture
    int32_t pictureHeight;   // rows of the current picture
    SourceFile sourceFile;   // the source being read, if any
    DiscImage sourceImage;   // the disc image that the sources lie in, opened at the first of them, if any
    std::FILE* outputFile;   // the BMP being written, open only inside writePicture
    // Set by a caller that runs the extraction in memory (the packer of
    // edited pictures): the sources come from memoryDisc, the pictures go to
    // keptPictures, and the run prints nothing.
    const MemoryDisc* memoryDisc;
    KeptPictures* keptPictures;
};
