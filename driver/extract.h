// The extraction run: three passes over EVEGRAPH.BIN, FGTGRAPH.BIN and SD.BIN
// of the disc named by the drive argument, writing 670 picture files. A run
// is a procedure: the caller gives where the files go, where the messages
// go and what is told of the progress; every failure gives its one-line
// message to the caller's sink where it is met and ends the run, and the
// run gives back its status and all of its messages. Nothing here prints,
// ends the process or handles a signal: vard's main does what the process
// needs (standard output, the current directory, the exit status).
#pragma once

#include <cstdint>
#include <string>

#include "driver/disc_layout.h"
#include "driver/workspace.h"

// What one extraction is asked to do.
struct ExtractRequest {
    const char* drive;      // CD-DRIVE as given: only its first character counts
    bool png;               // --png: PNG files instead of BMP
    FileSink files;     // where the files go
    MessageSink messages;   // where the messages go: the count-down and the errors
    ProgressSink progress;  // told of each entry and each source file done; may stop the run
};

// How it ended: the status (the exit status of vard for the same run) and
// every message it gave the sink, in order: what vard prints for it.
struct ExtractResult {
    RunStatus status;
    std::string messages;
};

ExtractResult runExtraction(const ExtractRequest& request);

// vard's command line (argv[0] is the program's name): the options, their
// texts (usage, help, version, an unknown option) given to `messages`, and
// then the run, its files into `files`. Gives back the exit status.
RunStatus runCommandLine(int argc, const char* const* argv, const FileSink& files, const MessageSink& messages);

// The three passes on a Workspace whose buffers are taken and whose output
// is chosen: the two archives in turn from the drive named by the first
// character of `argument`, then SD.BIN.
RunStatus runPasses(Workspace& ws, const char* argument, const TiledArchive* archives);

// Pieces of the run, in the order they are used.
bool takeWorkspace(Workspace& ws);      // false if a buffer cannot be had
void giveBackWorkspace(Workspace& ws);  // closes the source, frees the buffers
RunStatus openSource(Workspace& ws, const char* sourcePath);
RunStatus runTiledPass(Workspace& ws, int32_t archive, const uint8_t* sectorCounts, int32_t entryCount,
                       const char* prefix);
bool loadTiledEntry(Workspace& ws, int32_t sectorCount);
void placeTile(Workspace& ws, int32_t sourceOffset, int32_t left, int32_t top);
RunStatus runSheetPass(Workspace& ws);
int32_t loadSheet(Workspace& ws, int32_t position, int32_t inputEnd);
