#include "driver/extract.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "common/little_endian.h"
#include "decode/lzss.h"
#include "driver/disc_layout.h"
#include "driver/entry_list.h"
#include "driver/options.h"
#include "driver/picture_selection.h"
#include "driver/sector_tables.h"
#include "driver/source.h"
#include "host/cpus.h"
#include "host/host_path.h"
#include "output/picture_formats.h"
#include "output/picture_names.h"
#include "output/picture_queue.h"

namespace {

// Gives a text of the command line's own (usage, help, version, a refusal) to the sink.
void tell(const MessageSink& messages, const std::string& text) {
    if (messages.put != nullptr) messages.put(messages.context, text);
}

void sayDataError(Workspace& ws, const char* prefix, int32_t index) {
    if (!ws.output.prints) return;
    char name[outputNameSize];
    outputName(prefix, index, name, ws.output.format->extension);
    say(ws, std::string("file data error.[") + name + "]\n");
}

// Hands the picture assembled in pictureBuffer, with the first colourCount
// words of paletteBuffer, to the run's output.
RunStatus takePicture(Workspace& ws, int32_t colourCount, const char* prefix, int32_t index) {
    const Picture picture = {ws.paletteBuffer, ws.pictureBuffer, ws.pictureWidth, ws.pictureHeight, colourCount};
    return ws.output.take(ws, picture, prefix, index);
}

// The line of --list for entry `index` of source file `file`, whose block
// begins at `start` of inputBuffer and ends at `end` (or is damaged), in
// sector `firstSector` of the file, spanning `sectors` sectors (either
// below 0 if not known).
void listEntry(Workspace& ws, int32_t file, int32_t index, int32_t start, int32_t end, int32_t firstSector,
               int32_t sectors) {
    char name[outputNameSize];
    outputName(sourceFilePrefix(file), index, name, ws.output.format->extension);
    const bool tiled = file < tiledArchiveCount;
    const bool damaged = end == damagedBlock;
    if (damaged) ws.damagedListed = true;
    const int32_t declared = damaged ? 0 : static_cast<int32_t>(loadLittle32(ws.inputBuffer + start));
    const EntryFigures entry = {name,
                                sourceFileName(file),
                                firstSector,
                                sectors,
                                damaged ? -1 : end - start,
                                declared < 0 ? 0 : declared,
                                damaged,
                                tiled ? tiledWidth : sheetWidth,
                                tiled ? tiledHeight : sheetHeight(index),
                                tiled ? tiledColours : sheetColours};
    say(ws, entryListLine(entry));
}

// Tells the caller what is done (after the pictures in flight, if any);
// false if it asks the run to stop, or an event in flight has stopped it.
bool goOn(Workspace& ws, ProgressStep step, int32_t archive, int32_t entry, int32_t entryCount) {
    const RunProgress progress = {step, archive, entry, entryCount};
    bool goesOn = true;
    if (ws.queue != nullptr && queueProgress(ws, progress, goesOn)) return goesOn;
    if (ws.progress.report == nullptr) return true;
    return ws.progress.report(ws.progress.context, progress);
}

}  // namespace

void say(Workspace& ws, const std::string& text) {
    if (ws.queue != nullptr && queueText(ws, text)) return;
    ws.said += text;
    if (ws.messages.put != nullptr) ws.messages.put(ws.messages.context, text);
}

ExtractResult runExtraction(const ExtractRequest& request) {
    Workspace ws{};
    ws.output = pictureFileOutput(pictureFormats[request.png ? pngFormat : defaultPictureFormat]);
    ws.files = request.files;
    ws.messages = request.messages;
    ws.progress = request.progress;
    ws.disc = request.disc;
    ws.selection = request.only;
    ws.listing = request.list;
    RunStatus status = runFailed;
    if (takeWorkspace(ws)) {
        // A format whose encoding is most of the run's work is encoded on
        // threads while the run goes on; with one CPU, or where the
        // threads cannot be had, each picture as it comes.
        if (ws.output.format->onThreads && !ws.listing)
            startPictureQueue(ws, request.encoderThreads > 0 ? request.encoderThreads : usableCpuCount());
        // The drive-letter path's letter counts for nothing with a disc.
        status = runPasses(ws, ws.disc.empty() ? request.drive : sourcePathTemplate, tiledArchives);
        if (ws.queue != nullptr) status = finishPictureQueue(ws, status);
        if (status == runComplete && ws.damagedListed) status = runFailed;
    } else {
        say(ws, "\n");
    }
    stopPictureQueue(ws);
    giveBackWorkspace(ws);
    return {status, std::move(ws.said)};
}

RunStatus runCommandLine(int argc, const char* const* argv, const FileSink& files, const MessageSink& messages) {
    const VardCommand command = parseVardCommand(argc, argv);
    if (!command.run) {
        tell(messages, command.said);
        return command.status;
    }
    PictureSelection selection;
    if (command.only != nullptr) {
        std::string unmatched;
        if (!choosePictures(command.only, selection, unmatched)) {
            tell(messages, "no picture named.[" + unmatched + "]\n");
            return runFailed;
        }
    }
    FileSink sink = files;
    if (command.out != nullptr) {
        sink.folder = files.folder / pathFromText(command.out);
        std::error_code error;
        if (files.take == nullptr && !std::filesystem::create_directories(sink.folder, error) &&
            !std::filesystem::is_directory(sink.folder, error)) {
            tell(messages, std::string("folder create error.[") + command.out + "]\n");
            return runFailed;
        }
    }
    ExtractRequest request = {command.drive, command.png, sink, messages, {}};
    if (command.disc != nullptr) request.disc = namedDisc(pathFromText(command.disc));
    request.only = command.only != nullptr ? &selection : nullptr;
    request.list = command.list;
    return runExtraction(request).status;
}

RunStatus runPasses(Workspace& ws, const char* argument, const TiledArchive* archives) {
    char sourcePath[sourcePathSize];
    std::memcpy(sourcePath, sourcePathTemplate, sizeof sourcePathTemplate);
    sourcePath[0] = argument[0];  // an empty argument leaves an empty path
    if (ws.listing) say(ws, entryListHeader);

    // Both tiled passes work with the same picture size.
    ws.pictureWidth = tiledWidth;
    ws.pictureHeight = tiledHeight;
    for (int32_t a = 0; a < tiledArchiveCount; ++a) {
        // No source file after the one that holds the last picture chosen is opened.
        if (!isUnpacked(ws.selection, a, 0)) return runComplete;
        setSourceName(sourcePath, archives[a].fileName);
        if (openSource(ws, sourcePath) != runComplete) return runFailed;
        const RunStatus status =
            runTiledPass(ws, a, archives[a].sectorCounts, archives[a].entryCount, archives[a].prefix);
        if (status != runComplete) return status;
    }
    if (!isUnpacked(ws.selection, tiledArchiveCount, 0)) return runComplete;
    setSourceName(sourcePath, sheetPackName);
    if (openSource(ws, sourcePath) != runComplete) return runFailed;
    return runSheetPass(ws);
}

// All the requests are made before any is tested. The buffers start
// cleared and are never cleared again: an entry that unpacks to fewer bytes
// than a picture needs leaves the earlier entry's bytes in place.
bool takeWorkspace(Workspace& ws) {
    ws.pictureBuffer = static_cast<uint8_t*>(std::calloc(pictureBufferSize, 1));
    ws.unpackBuffer = static_cast<uint8_t*>(std::calloc(unpackBufferSize, 1));
    ws.inputBuffer = static_cast<uint8_t*>(std::calloc(inputBufferSize, 1));
    ws.fileBuffer = static_cast<uint8_t*>(std::calloc(fileBufferSize, 1));
    const bool encoding = takeEncodeSpace(ws.encoding);
    return ws.pictureBuffer != nullptr && ws.unpackBuffer != nullptr && ws.inputBuffer != nullptr &&
           ws.fileBuffer != nullptr && encoding;
}

void giveBackWorkspace(Workspace& ws) {
    closeSourceFile(ws.sourceFile);
    closeDiscImage(ws.sourceImage);
    std::free(ws.inputBuffer);
    std::free(ws.unpackBuffer);
    std::free(ws.pictureBuffer);
    std::free(ws.fileBuffer);
    giveBackEncodeSpace(ws.encoding);
    ws.inputBuffer = ws.unpackBuffer = ws.pictureBuffer = ws.fileBuffer = nullptr;
}

RunStatus openSource(Workspace& ws, const char* sourcePath) {
    if (ws.memoryFiles != nullptr) {
        for (int32_t f = 0; f < sourceFileCount; ++f) {
            if (std::strcmp(sourcePath + sourceFileNameOffset, sourceFileName(f)) == 0) {
                openMemoryFile(ws.sourceFile, ws.memoryFiles[f]);
                return runComplete;
            }
        }
        return runFailed;
    }
    std::string shown;
    const bool opened = ws.disc.empty() ? openSourceFile(ws.sourceFile, ws.sourceImage, sourcePath, shown)
                                        : openDiscFile(ws.sourceFile, ws.sourceImage, ws.disc, sourcePath, shown);
    if (!opened) {
        say(ws, "file open error.[" + shown + "]\n");
        return runFailed;
    }
    return runComplete;
}

// With a selection, the count-down counts the chosen entries of the archive
// still to come, and only the chosen ones are printed and handed on; the
// pass ends after the last one chosen if the archive holds it.
RunStatus runTiledPass(Workspace& ws, int32_t archive, const uint8_t* sectorCounts, int32_t entryCount,
                       const char* prefix) {
    int32_t left = ws.selection == nullptr ? entryCount : ws.selection->chosenIn[archive];
    int32_t firstSector = 0;
    for (int32_t i = 0; i < entryCount; ++i) {
        if (!isUnpacked(ws.selection, archive, i)) return runComplete;
        const bool chosen = isChosen(ws.selection, archive, i);
        if (chosen && ws.output.prints && !ws.listing) {
            char shown[16];
            std::snprintf(shown, sizeof shown, "%3d\r", --left);
            say(ws, shown);
        }
        const int32_t end = loadTiledEntry(ws, sectorCounts[i]);
        if (ws.listing) {
            if (chosen) listEntry(ws, archive, i, 0, end, firstSector, sectorCounts[i]);
        } else {
            if (end == damagedBlock) {
                sayDataError(ws, prefix, i);
                return runFailed;
            }
            if (chosen) {
                const RunStatus taken = takePicture(ws, tiledColours, prefix, i);
                if (taken != runComplete) return taken;
            }
        }
        firstSector += sectorCounts[i];
        if (!goOn(ws, entryDone, archive, i, entryCount)) return runInterrupted;
    }
    closeSourceFile(ws.sourceFile);
    return goOn(ws, archiveDone, archive, entryCount, entryCount) ? runComplete : runInterrupted;
}

// Reads the entry's sectors, which follow the previous entry's, and assembles
// its palette and picture (rows top row first from pictureBuffer's start).
// Gives back where its block ends in inputBuffer, or damagedBlock if the
// block does not lie whole within the bytes that the read delivered or
// does not fit unpackBuffer.
int32_t loadTiledEntry(Workspace& ws, int32_t sectorCount) {
    const int32_t delivered = readSourceFile(ws.sourceFile, ws.inputBuffer, sectorCount * imageSectorSize);
    const int32_t end = unpackBlock(ws, 0, delivered);
    if (end == damagedBlock) return damagedBlock;
    std::memcpy(ws.paletteBuffer, ws.unpackBuffer, tiledPaletteBytes);
    for (int32_t r = 0; r < tilesDown; ++r) {
        for (int32_t k = 0; k < tilesAcross; ++k)
            placeTile(ws, tiledPaletteBytes + tileBytes * (tilesAcross * r + k), tileWidth * k, tileHeight * r);
    }
    return end;
}

static_assert(tiledWidth * tiledHeight <= pictureBufferSize, "a tiled picture fits pictureBuffer");

// Copies a 64 x 32 tile, whose rows lie one after another in unpackBuffer,
// into its place in the picture: row y of the picture is the y-th row of
// pictureBuffer.
void placeTile(Workspace& ws, int32_t sourceOffset, int32_t left, int32_t top) {
    for (int32_t j = 0; j < tileHeight; ++j) {
        std::memcpy(ws.pictureBuffer + (top + j) * tiledWidth + left, ws.unpackBuffer + sourceOffset, tileWidth);
        sourceOffset += tileWidth;
    }
}

RunStatus runSheetPass(Workspace& ws) {
    // SD.BIN is read whole in one piece; from here on a position in
    // inputBuffer is an offset in the file.
    const int32_t delivered = readSourceFile(ws.sourceFile, ws.inputBuffer, sheetPackBytes);
    closeSourceFile(ws.sourceFile);
    ws.pictureWidth = sheetWidth;
    int32_t position = 0;  // damagedBlock once a block is damaged: the sheets after it cannot be found
    for (int32_t s = 0; s < sheetCount; ++s) {
        if (!isUnpacked(ws.selection, tiledArchiveCount, s)) return runComplete;
        const bool chosen = isChosen(ws.selection, tiledArchiveCount, s);
        ws.pictureHeight = sheetHeight(s);
        const int32_t start = position;
        const int32_t end = loadSheet(ws, start, delivered);
        position = end == damagedBlock ? damagedBlock : nextSheet(end);
        if (ws.listing) {
            const int32_t sectors = end == damagedBlock ? -1 : (position - start) / imageSectorSize;
            if (chosen) listEntry(ws, tiledArchiveCount, s, start, end, start < 0 ? -1 : start / imageSectorSize, sectors);
        } else {
            if (end == damagedBlock) {
                sayDataError(ws, sheetPrefix, s);
                return runFailed;
            }
            if (chosen) {
                const RunStatus taken = takePicture(ws, sheetColours, sheetPrefix, s);
                if (taken != runComplete) return taken;
            }
        }
        if (!goOn(ws, entryDone, tiledArchiveCount, s, sheetCount)) return runInterrupted;
    }
    return goOn(ws, archiveDone, tiledArchiveCount, sheetCount, sheetCount) ? runComplete : runInterrupted;
}

// Unpacks the sheet whose block begins at `position` (unpackBlock finds
// none below 0); gives back where the block ends, or damagedBlock.
int32_t loadSheet(Workspace& ws, int32_t position, int32_t inputEnd) {
    const int32_t end = unpackBlock(ws, position, inputEnd);
    if (end == damagedBlock) return damagedBlock;
    std::memcpy(ws.paletteBuffer, ws.unpackBuffer, sheetPaletteBytes);
    std::memcpy(ws.pictureBuffer, ws.unpackBuffer + sheetPaletteBytes, sheetCopyBytes);
    return end;
}

// The next sheet's block begins at the sector after the one where the
// block before it ends.
int32_t nextSheet(int32_t blockEnd) {
    return (blockEnd + (imageSectorSize - 1)) & ~(imageSectorSize - 1);
}
