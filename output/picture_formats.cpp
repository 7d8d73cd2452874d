#include "output/picture_formats.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/host_path.h"
#include "output/bmp.h"
#include "output/picture_names.h"
#include "output/png.h"

namespace {

constexpr int32_t textLength(const char* text) {
    int32_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

}  // namespace

// One row a format, in the order of PictureFormatId.
constexpr PictureFormat pictureFormats[pictureFormatCount] = {
    {".BMP", encodeBmpPicture, nullptr, false},
    {".PNG", encodePngPicture, giveBackPngDeflater, true},
};

bool takeEncodeSpace(EncodeSpace& space) {
    space.filterBuffer = static_cast<uint8_t*>(std::calloc(filterBufferSize, 1));
    space.trialBuffer = static_cast<uint8_t*>(std::calloc(trialBufferSize, 1));
    space.deflater = nullptr;
    if (space.filterBuffer != nullptr && space.trialBuffer != nullptr) return true;
    giveBackEncodeSpace(space);
    return false;
}

void giveBackEncodeSpace(EncodeSpace& space) {
    for (const PictureFormat& format : pictureFormats)
        if (format.giveBack != nullptr) format.giveBack(space);
    std::free(space.filterBuffer);
    std::free(space.trialBuffer);
    space.filterBuffer = space.trialBuffer = nullptr;
}

namespace {

// The names of every format have one length, so that a name's buffer and
// the matching of a name (output/picture_names.cpp) hold for all of them.
constexpr bool extensionsOfOneLength() {
    for (const PictureFormat& format : pictureFormats)
        if (format.extension[0] != '.' || textLength(format.extension) != pictureExtensionLength) return false;
    return true;
}
static_assert(extensionsOfOneLength(), "every extension is a dot and pictureExtensionLength - 1 characters");

// Creates the file `name` of ws.files.folder unbuffered in ws.outputFile:
// the bytes come in whole pieces. False, with its message, if it cannot be
// created.
bool createPicture(Workspace& ws, const char* name) {
    ws.outputFile = openHostFile(ws.files.folder / name, "wb");
    if (ws.outputFile == nullptr) {
        // "errror" with three r's is the tool's own message, letter for
        // letter: scripts that read the console match it, so it stays.
        say(ws, std::string("file create errror.[") + name + "]\n");
        return false;
    }
    std::setvbuf(ws.outputFile, nullptr, _IONBF, 0);
    return true;
}

void sayWriteError(Workspace& ws, const char* name) {
    say(ws, std::string("file write error.[") + name + "]\n");
}

// Closes the file. The data reach it only when the stream is flushed: the
// close is part of the write, and a full disk shows there.
RunStatus closePicture(Workspace& ws, const char* name, bool written) {
    const bool closed = std::fclose(ws.outputFile) == 0;
    ws.outputFile = nullptr;
    if (!written || !closed) {
        sayWriteError(ws, name);
        return runFailed;
    }
    return runComplete;
}

// Creates the file `name` in ws.files.folder, hands it bytes[0, count) in
// one write and closes it; or, where ws.files has a procedure, hands them
// to it ("file write error.[name]" if it gives back false).
RunStatus writeWholePicture(Workspace& ws, const char* name, const uint8_t* bytes, size_t count) {
    if (ws.files.take != nullptr) {
        if (ws.files.take(ws.files.context, name, bytes, count)) return runComplete;
        sayWriteError(ws, name);
        return runFailed;
    }
    if (!createPicture(ws, name)) return runFailed;
    const bool written = count == 0 || std::fwrite(bytes, 1, count, ws.outputFile) == count;
    return closePicture(ws, name, written);
}

RunStatus writeRunPicture(Workspace& ws, const Picture& picture, const char* prefix, int32_t index) {
    return writePicture(ws, *ws.output.format, picture, prefix, index);
}

}  // namespace

RunStatus writePicture(Workspace& ws, const PictureFormat& format, const Picture& picture, const char* prefix,
                       int32_t index) {
    char name[outputNameSize];
    outputName(prefix, index, name, format.extension);
    const int64_t length = format.encode(ws.encoding, picture, ws.fileBuffer, fileBufferSize);
    return handOnPicture(ws, name, length, ws.fileBuffer);
}

RunStatus handOnPicture(Workspace& ws, const char* name, int64_t length, const uint8_t* file) {
    if (length == pictureTooLarge) {
        sayWriteError(ws, name);
        return runFailed;
    }
    if (length < 0) {
        say(ws, "\n");
        return runFailed;
    }
    return writeWholePicture(ws, name, file, static_cast<size_t>(length));
}

PictureOutput pictureFileOutput(const PictureFormat& format) {
    return PictureOutput{writeRunPicture, nullptr, true, &format};
}
