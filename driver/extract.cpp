#include "driver/extract.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "decode/lzss.h"
#include "driver/disc_layout.h"
#include "driver/sector_tables.h"
#include "driver/source.h"
#include "output/picture_formats.h"
#include "output/picture_names.h"

#ifndef VARD_VERSION
#define VARD_VERSION "0.0.0"
#endif

namespace {

// Gives a text of the command line's own (usage, help, version) to the sink.
void tell(const MessageSink& messages, const std::string& text) {
    if (messages.put != nullptr) messages.put(messages.context, text);
}

const char usageText[] = "VARD [CD-DRIVE]\n";

// Words that begin with "--" before the drive argument are options; a
// command line whose first word does not is read as it always was.
bool isOption(const char* word) {
    return word[0] == '-' && word[1] == '-';
}

std::string helpText() {
    std::string text = usageText;
    text +=
        "Writes the pictures of the disc in CD-DRIVE as BMP files into the current directory.\n"
        "Only the first character of CD-DRIVE counts: the drive letter, as in \"vard q\" or \"vard Q:\\\".\n"
        "The environment variable VARD_DRIVE_<L> (L the upper-case letter) names the folder that\n"
        "drive L stands for, e.g. VARD_DRIVE_Q=/media/cdrom; without it, drive L is /mnt/<l> on\n"
        "Linux and macOS and the drive itself on Windows. The files are read from <folder>/OLM/,\n"
        "with names matched without regard to case and with or without \";1\".\n"
        "VARD_DRIVE_<L> may also name a disc image (ISO 9660, raw BIN, or a CUE sheet): the files\n"
        "are then read from inside it.\n";
    text +=
        "Options, words that begin with \"--\" before CD-DRIVE:\n"
        "  --png      write the pictures as indexed PNG files (EVEGR_00.PNG ...) instead of BMP\n"
        "  --help     this text; --version the version\n"
        "Any other word that begins with \"--\" is an unknown option (status 1). A command line\n"
        "whose first word does not begin with \"--\" reads that word as CD-DRIVE and writes BMP.\n";
    // Whether the build has the CHD reader: libchdr is built in only where
    // its sources were fetched (scripts/deps.sh --sources).
#if VARD_WITH_CHD
    text += "CHD images (version 5, of a CD) are read too: this build has libchdr.\n";
#else
    text += "CHD images are not read: this build has no libchdr.\n";
#endif
    return text;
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

// Tells the caller what is done; false if it asks the run to stop.
bool goOn(Workspace& ws, ProgressStep step, int32_t archive, int32_t entry, int32_t entryCount) {
    if (ws.progress.report == nullptr) return true;
    const RunProgress progress = {step, archive, entry, entryCount};
    return ws.progress.report(ws.progress.context, progress);
}

}  // namespace

void say(Workspace& ws, const std::string& text) {
    ws.said += text;
    if (ws.messages.put != nullptr) ws.messages.put(ws.messages.context, text);
}

ExtractResult runExtraction(const ExtractRequest& request) {
    Workspace ws{};
    ws.output = pictureFileOutput(pictureFormats[request.png ? pngFormat : defaultPictureFormat]);
    ws.files = request.files;
    ws.messages = request.messages;
    ws.progress = request.progress;
    RunStatus status = runFailed;
    if (takeWorkspace(ws)) {
        status = runPasses(ws, request.drive, tiledArchives);
    } else {
        say(ws, "\n");
    }
    giveBackWorkspace(ws);
    return {status, std::move(ws.said)};
}

RunStatus runCommandLine(int argc, const char* const* argv, const FileSink& files, const MessageSink& messages) {
    if (argc >= 2 && std::strcmp(argv[1], "-h") == 0) {
        tell(messages, helpText());
        return runComplete;
    }
    bool png = false;
    int32_t drive = 1;  // the argument that names the drive
    for (; drive < argc && isOption(argv[drive]); ++drive) {
        const char* option = argv[drive];
        if (std::strcmp(option, "--help") == 0) {
            tell(messages, helpText());
            return runComplete;
        }
        if (std::strcmp(option, "--version") == 0) {
            tell(messages, std::string("VARD ") + VARD_VERSION + "\n");
            return runComplete;
        }
        if (std::strcmp(option, "--png") == 0) {
            png = true;
            continue;
        }
        tell(messages, std::string("unknown option.[") + option + "]\n");
        return runFailed;
    }
    if (drive >= argc) {
        tell(messages, usageText);
        return runFailed;
    }
    const ExtractRequest request = {argv[drive], png, files, messages, {}};
    return runExtraction(request).status;
}

RunStatus runPasses(Workspace& ws, const char* argument, const TiledArchive* archives) {
    char sourcePath[sourcePathSize];
    std::memcpy(sourcePath, sourcePathTemplate, sizeof sourcePathTemplate);
    sourcePath[0] = argument[0];  // an empty argument leaves an empty path

    // Both tiled passes work with the same picture size.
    ws.pictureWidth = tiledWidth;
    ws.pictureHeight = tiledHeight;
    for (int32_t a = 0; a < tiledArchiveCount; ++a) {
        setSourceName(sourcePath, archives[a].fileName);
        if (openSource(ws, sourcePath) != runComplete) return runFailed;
        const RunStatus status =
            runTiledPass(ws, a, archives[a].sectorCounts, archives[a].entryCount, archives[a].prefix);
        if (status != runComplete) return status;
    }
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
    ws.filterBuffer = static_cast<uint8_t*>(std::calloc(filterBufferSize, 1));
    ws.trialBuffer = static_cast<uint8_t*>(std::calloc(trialBufferSize, 1));
    return ws.pictureBuffer != nullptr && ws.unpackBuffer != nullptr && ws.inputBuffer != nullptr &&
           ws.fileBuffer != nullptr && ws.filterBuffer != nullptr && ws.trialBuffer != nullptr;
}

void giveBackWorkspace(Workspace& ws) {
    closeSourceFile(ws.sourceFile);
    closeDiscImage(ws.sourceImage);
    std::free(ws.inputBuffer);
    std::free(ws.unpackBuffer);
    std::free(ws.pictureBuffer);
    std::free(ws.fileBuffer);
    std::free(ws.filterBuffer);
    std::free(ws.trialBuffer);
    ws.inputBuffer = ws.unpackBuffer = ws.pictureBuffer = nullptr;
    ws.fileBuffer = ws.filterBuffer = ws.trialBuffer = nullptr;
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
    if (!openSourceFile(ws.sourceFile, ws.sourceImage, sourcePath, shown)) {
        say(ws, "file open error.[" + shown + "]\n");
        return runFailed;
    }
    return runComplete;
}

RunStatus runTiledPass(Workspace& ws, int32_t archive, const uint8_t* sectorCounts, int32_t entryCount,
                       const char* prefix) {
    for (int32_t i = 0; i < entryCount; ++i) {
        if (ws.output.prints) {
            char left[16];
            std::snprintf(left, sizeof left, "%3d\r", entryCount - 1 - i);
            say(ws, left);
        }
        if (!loadTiledEntry(ws, sectorCounts[i])) {
            sayDataError(ws, prefix, i);
            return runFailed;
        }
        if (takePicture(ws, tiledColours, prefix, i) != runComplete) return runFailed;
        if (!goOn(ws, entryDone, archive, i, entryCount)) return runInterrupted;
    }
    closeSourceFile(ws.sourceFile);
    return goOn(ws, archiveDone, archive, entryCount, entryCount) ? runComplete : runInterrupted;
}

// Reads the entry's sectors, which follow the previous entry's, and assembles
// its palette and picture (rows top row first from pictureBuffer's start).
// False if the block does not lie whole within
// the bytes that the read delivered or does not fit unpackBuffer.
bool loadTiledEntry(Workspace& ws, int32_t sectorCount) {
    const int32_t delivered = readSourceFile(ws.sourceFile, ws.inputBuffer, sectorCount * imageSectorSize);
    if (unpackBlock(ws, 0, delivered) == damagedBlock) return false;
    std::memcpy(ws.paletteBuffer, ws.unpackBuffer, tiledPaletteBytes);
    for (int32_t r = 0; r < tilesDown; ++r) {
        for (int32_t k = 0; k < tilesAcross; ++k)
            placeTile(ws, tiledPaletteBytes + tileBytes * (tilesAcross * r + k), tileWidth * k, tileHeight * r);
    }
    return true;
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
    int32_t position = 0;
    for (int32_t s = 0; s < sheetCount; ++s) {
        ws.pictureHeight = sheetHeight(s);
        position = loadSheet(ws, position, delivered);
        if (position == damagedBlock) {
            sayDataError(ws, sheetPrefix, s);
            return runFailed;
        }
        if (takePicture(ws, sheetColours, sheetPrefix, s) != runComplete) return runFailed;
        if (!goOn(ws, entryDone, tiledArchiveCount, s, sheetCount)) return runInterrupted;
    }
    return goOn(ws, archiveDone, tiledArchiveCount, sheetCount, sheetCount) ? runComplete : runInterrupted;
}

// Unpacks the sheet whose block begins at `position`; gives back where the
// next sheet's block begins (the end rounded up to a whole sector), or
// damagedBlock.
int32_t loadSheet(Workspace& ws, int32_t position, int32_t inputEnd) {
    const int32_t end = unpackBlock(ws, position, inputEnd);
    if (end == damagedBlock) return damagedBlock;
    std::memcpy(ws.paletteBuffer, ws.unpackBuffer, sheetPaletteBytes);
    std::memcpy(ws.pictureBuffer, ws.unpackBuffer + sheetPaletteBytes, sheetCopyBytes);
    return (end + (imageSectorSize - 1)) & ~(imageSectorSize - 1);
}
