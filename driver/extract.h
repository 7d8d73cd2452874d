// The extraction run: three passes over EVEGRAPH.BIN, FGTGRAPH.BIN and SD.BIN
// of the disc named by the first argument, writing 670 BMP files into the
// current directory. Every failure prints its one-line message on standard
// output where it is met and ends the run; the status becomes the exit code.
#pragma once

#include <cstdint>

#include "driver/disc_layout.h"
#include "driver/workspace.h"

// The whole run for a command line (argv[0] is the program's name).
RunStatus runExtraction(int argc, const char* const* argv);

// The three passes on a Workspace whose buffers are taken and whose output
// is chosen: the two archives in turn from the drive named by the first
// character of `argument`, then SD.BIN.
RunStatus runPasses(Workspace& ws, const char* argument, const TiledArchive* archives);

// Pieces of the run, in the order they are used.
bool takeWorkspace(Workspace& ws);      // false if a buffer cannot be had
void giveBackWorkspace(Workspace& ws);  // closes the source, frees the buffers
RunStatus openSource(Workspace& ws, const char* sourcePath);
RunStatus runTiledPass(Workspace& ws, const uint8_t* sectorCounts, int32_t entryCount, const char* prefix);
bool loadTiledEntry(Workspace& ws, int32_t sectorCount);
void placeTile(Workspace& ws, int32_t sourceOffset, int32_t left, int32_t top);
RunStatus runSheetPass(Workspace& ws);
int32_t loadSheet(Workspace& ws, int32_t position, int32_t inputEnd);
