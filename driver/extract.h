// The extraction run: three passes over EVEGRAPH.BIN, FGTGRAPH.BIN and SD.BIN
// of the disc named by the drive argument or by --disc, writing its 670
// picture files, or those chosen (driver/picture_selection.h), or a line of
// figures for each entry instead (driver/entry_list.h). A run
// is a procedure: the caller gives where the files go, where the messages
// go and what is told of the progress; every failure gives its one-line
// message to the caller's sink where it is met and ends the run, and the
// run gives back its status and all of its messages. Nothing here prints,
// ends the process or handles a signal: vard's main does what the process
// needs (standard output, the current directory, the exit status).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "driver/disc_layout.h"
#include "driver/workspace.h"

// What one extraction is asked to do. The fields after the first five may
// be left out: a run of every picture of the drive's disc.
struct ExtractRequest {
    const char* drive;      // CD-DRIVE as given: only its first character counts; unused with `disc`
    bool png;               // --png: PNG files instead of BMP
    FileSink files;         // where the files go (a folder that exists, or the caller's procedure)
    MessageSink messages;   // where the messages go: the count-down and the errors
    ProgressSink progress;  // told of each entry and each source file done; may stop the run
    std::filesystem::path disc = {};         // --disc: the disc read, as namedDisc gives it; empty for the drive's
    const PictureSelection* only = nullptr;  // --only: the pictures chosen; null for every one
    bool list = false;                       // --list: a line for each entry chosen, no picture
    // The threads that encode the pictures of a PNG run (output/picture_queue.h);
    // 0 for as many as the process may use CPUs (host/cpus.h), 1 for none.
    int32_t encoderThreads = 0;
};

// How it ended: the status (the exit status of vard for the same run) and
// every message it gave the sink, in order: what vard prints for it.
struct ExtractResult {
    RunStatus status;
    std::string messages;
};

ExtractResult runExtraction(const ExtractRequest& request);

// vard's command line (argv[0] is the program's name, the words UTF-8 on
// Windows): the options (driver/options.h), their texts (usage, help,
// version, a refusal) and the names that --only chooses none by given to
// `messages`; the folder that --out names made; and then the run, its
// files into `files` (into --out's folder, taken from `files`' folder).
// Gives back the exit status.
RunStatus runCommandLine(int argc, const char* const* argv, const FileSink& files, const MessageSink& messages);

// The three passes on a Workspace whose buffers are taken and whose output
// is chosen: the two archives in turn from the drive named by the first
// character of `argument` (or from ws.disc), then SD.BIN; with a selection
// only as far as the source file that holds the last picture chosen.
RunStatus runPasses(Workspace& ws, const char* argument, const TiledArchive* archives);

// Pieces of the run, in the order they are used.
bool takeWorkspace(Workspace& ws);      // false if a buffer cannot be had
void giveBackWorkspace(Workspace& ws);  // closes the source, frees the buffers
RunStatus openSource(Workspace& ws, const char* sourcePath);
RunStatus runTiledPass(Workspace& ws, int32_t archive, const uint8_t* sectorCounts, int32_t entryCount,
                       const char* prefix);
int32_t loadTiledEntry(Workspace& ws, int32_t sectorCount);  // the block's end, or damagedBlock
void placeTile(Workspace& ws, int32_t sourceOffset, int32_t left, int32_t top);
RunStatus runSheetPass(Workspace& ws);
int32_t loadSheet(Workspace& ws, int32_t position, int32_t inputEnd);  // the block's end, or damagedBlock
int32_t nextSheet(int32_t blockEnd);  // where the next sheet's block begins
