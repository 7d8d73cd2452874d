// The working storage of one extraction run, and the sizes that the disc's
// formats fix. Every procedure of the tool works on one Workspace; nothing
// else holds state between entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/file_overlay.h"
#include "image/disc_image.h"
#include "image/iso9660.h"
#include "picture/picture.h"

// Entries of the source files are stored and aligned in logical sectors of
// the disc, imageSectorSize (image/cd_sector.h) bytes each.
constexpr int32_t inputBufferSectors = 50;
constexpr int32_t inputBufferSize = inputBufferSectors * imageSectorSize;  // 0x19000
constexpr int32_t unpackBufferSize = 0x4B000;                        // 307,200
constexpr int32_t pictureBufferSize = 0x4B000;                       // 307,200
constexpr int32_t paletteBufferSize = 512;                           // 256 Colour15 words
// The picture writers' own: a whole picture file, BMP or PNG, is assembled
// in fileBuffer; the PNG writer filters the rows into an EncodeSpace's
// filterBuffer and deflates them a second way into its trialBuffer
// (output/bmp.cpp and output/png.cpp check that the largest picture of a
// run fits each).
constexpr int32_t fileBufferSize = 0x15000;    // 86,016
constexpr int32_t filterBufferSize = 0x12000;  // 73,728
constexpr int32_t trialBufferSize = 0x14400;   // 82,944

static_assert(inputBufferSize == 102400, "inputBuffer is 50 sectors");
static_assert(unpackBufferSize == 320 * 960, "unpackBuffer holds the largest picture");
static_assert(paletteBufferSize == 256 * 2, "paletteBuffer holds 256 Colour15 words");

// How a run ends; the value is the process's exit status. A run that its
// caller's progress procedure stops ends as Ctrl+C ends the process: with
// the status that a shell gives a process that SIGINT ended (128 + 2), and
// no message.
enum RunStatus : int {
    runComplete = 0,
    runFailed = 1,
    runInterrupted = 130,
};

// An open source file. It is read front to back only, never positioned.
// A file of a folder is `file`. Inside a disc image, `disc` is the image,
// open for the whole run and not the source's to close, and `image` the
// source's extent in it. A file held in memory has neither and is read
// through `memory`: the file's old bytes with the ranges that replace
// some of them.
struct SourceFile {
    std::FILE* file;
    DiscImage* disc;
    ImageFile image;
    const FileOverlay* memory;
    int64_t memoryPosition;
};

struct Workspace;
struct PictureFormat;  // a row of pictureFormats, output/picture_formats.h
struct PictureQueue;   // a run's pictures encoded on threads, output/picture_queue.h
struct PngDeflater;    // the PNG writer's deflater, output/png.cpp

// The working storage of a picture encoder (output/picture_formats.h), one
// for each thread that encodes: the run's own (Workspace::encoding) and
// each encoder thread's (output/picture_queue.h). Its buffers are taken
// with it; what an encoder keeps between pictures (the PNG writer's
// deflater) is taken at its first picture and given back with the space.
struct EncodeSpace {
    uint8_t* filterBuffer;  // filterBufferSize bytes: a picture's rows as a PNG file filters them
    uint8_t* trialBuffer;   // trialBufferSize bytes: those rows deflated the other way, while one is kept
    PngDeflater* deflater;  // the PNG writer's, or null
};
struct PictureSelection;  // the pictures that a run is asked for, driver/picture_selection.h

// Where the pictures of a run go, chosen once where the run starts: the
// files of a picture format (pictureFileOutput, output/picture_formats.h),
// or a caller's own procedure that
// takes each picture in memory with its own state in `context`. `take` is
// given the pictures in the order of the run, with the name that vard gives
// each (prefix and index); what it gives back ends the run or lets it go on.
// A run that does not print shows neither its count of entries left nor its
// data errors: its caller reports. The extension of `format` ends the names
// that the run's messages give, and the files' names.
using TakePicture = RunStatus (*)(Workspace& ws, const Picture& picture, const char* prefix, int32_t index);
struct PictureOutput {
    TakePicture take;
    void* context;
    bool prints;
    const PictureFormat* format;
};

// Where a run's messages go, at the point of the run where each is met
// (where pictures are in flight on encoder threads, once the files before
// it are written): `put` is given each text with `context` (a whole line,
// or one step of the count-down such as " 42\r"), and the run keeps them
// all too (ws.said). A sink without `put` only keeps them.
using PutText = void (*)(void* context, const std::string& text);
struct MessageSink {
    PutText put;
    void* context;
};

// Where the picture files that the writers make go: with `take` set, to
// `take` with `context`, under the file's name, as the whole file's bytes
// (which the caller copies if it keeps them; false from it is a write error
// of that file); else into `folder`, the current directory if it is empty.
using TakeFile = bool (*)(void* context, const char* name, const uint8_t* bytes, size_t count);
struct FileSink {
    std::filesystem::path folder;
    TakeFile take;
    void* context;
};

// What a run has done, as it tells its caller: an entry done (its picture
// taken by the output, for vard's files its file written; an entry that is
// not chosen, or a line of --list, once it is unpacked), or a source file done (every entry of it; a file
// whose pass ends at the last picture chosen is not told of as done).
enum ProgressStep : int {
    entryDone = 0,
    archiveDone = 1,
};
struct RunProgress {
    ProgressStep step;
    int32_t archive;     // the source file: 0 EVEGRAPH.BIN, 1 FGTGRAPH.BIN, 2 SD.BIN
    int32_t entry;       // the entry done, within its file; for archiveDone, entryCount
    int32_t entryCount;  // the entries of the file
};
// Told each step with `context`; false from it stops the run there, between
// two pictures, so that no file is left half written, and the run ends
// with runInterrupted.
using ReportProgress = bool (*)(void* context, const RunProgress& progress);
struct ProgressSink {
    ReportProgress report;
    void* context;
};

struct Workspace {
    uint8_t* inputBuffer;    // inputBufferSize bytes: packed bytes of the current source
    uint8_t* unpackBuffer;   // unpackBufferSize bytes: the output of one LZSS block
    uint8_t* pictureBuffer;  // pictureBufferSize bytes: the assembled picture, top row first
    uint8_t* fileBuffer;     // fileBufferSize bytes: the picture file being written
    EncodeSpace encoding;    // the encoders' working storage on the run's own thread
    uint8_t paletteBuffer[paletteBufferSize];  // up to 256 Colour15 words, little-endian
    int32_t pictureWidth;    // pixels per row of the current picture
    int32_t pictureHeight;   // rows of the current picture
    SourceFile sourceFile;   // the source being read, if any
    DiscImage sourceImage;   // the disc image that the sources lie in, opened at the first of them, if any
    std::FILE* outputFile;   // the picture file being written, open only inside writePicture
    PictureOutput output;    // where the pictures go
    // The pictures in flight while encoder threads encode them, or null:
    // only a run of a format encoded on threads has it. While it holds
    // pictures, the run's messages and progress steps wait in it behind
    // them, so that each is given in the run's order.
    PictureQueue* queue;
    FileSink files;      // where the picture writers' files go
    MessageSink messages;    // where the messages go
    std::string said;        // every message of the run so far, in order
    ProgressSink progress;   // told what the run has done
    // Set by a caller that runs the extraction over files held in memory
    // (the packer of edited pictures): the three sources, in the order of a
    // run (EVEGRAPH.BIN, FGTGRAPH.BIN, SD.BIN), are read from there and the
    // run opens no file.
    const FileOverlay* memoryFiles;
    // The disc read when it is not the drive letter's: the folder or disc
    // image that `vard --disc` names (driver/source.h's namedDisc), empty
    // for the drive's.
    std::filesystem::path disc;
    // The pictures chosen (`vard --only`), or null for every one: the run
    // unpacks each entry up to the last one chosen and hands on only those.
    const PictureSelection* selection;
    // `vard --list`: a line of figures for each entry chosen instead of
    // its picture (driver/entry_list.h), and no count-down; a damaged entry
    // is a line too, sets `damagedListed`, and the list goes on.
    bool listing;
    bool damagedListed;
};

// Gives `text` to the run's message sink and keeps it in ws.said.
void say(Workspace& ws, const std::string& text);
