// The picture formats: one row each, and the one procedure that writes a
// picture file. A row here is the half of a format that vard needs, its
// extension and its encoder; the half that reads a file back (its
// signature test and its reader) is the row of the same format in
// vardpack/picture_read.cpp, so that vard links no reader. Everything that
// names, writes or tells apart picture files asks a row, never a format by
// name: a new format is its encoder's file beside bmp.cpp and png.cpp, its
// id and its row here, and its reader's file and row in vardpack/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/workspace.h"

// The rows of pictureFormats, in order.
enum PictureFormatId : int32_t {
    bmpFormat = 0,
    pngFormat = 1,
};
constexpr int32_t pictureFormatCount = 2;

// The format vard writes unless told otherwise (`vard --png` writes PNG),
// whose names vardpack's messages give for a picture that no file named.
constexpr PictureFormatId defaultPictureFormat = bmpFormat;

// An encoder's answers other than a file's length.
constexpr int64_t pictureTooLarge = -1;  // the file would not fit its room: a write error of that file, not begun
constexpr int64_t encoderFailed = -2;    // the encoder could not have the memory it works in

// Encodes the picture as one whole file into file[0, capacity), with
// `space` to work in (driver/workspace.h); encoders on different threads
// have spaces of their own. Gives back the file's length, or one of the
// answers above with nothing of use in `file`.
using EncodePicture = int64_t (*)(EncodeSpace& space, const Picture& picture, uint8_t* file, size_t capacity);
// Gives back what the encoder keeps in `space` between pictures.
using GiveBackEncoder = void (*)(EncodeSpace& space);

struct PictureFormat {
    const char* extension;  // ".BMP": the end of each picture's name, pictureExtensionLength characters
    EncodePicture encode;
    GiveBackEncoder giveBack;  // null for an encoder that keeps nothing
    // Whether vard's run encodes the pictures on encoder threads while it
    // goes on (output/picture_queue.h): a format whose encoding costs many
    // times the run's own work. The others are encoded and written as each
    // picture comes, on the run's thread alone.
    bool onThreads;
};
extern const PictureFormat pictureFormats[pictureFormatCount];

// Takes the buffers of an encoder's space; false (and nothing taken) if one
// cannot be had.
bool takeEncodeSpace(EncodeSpace& space);
// Gives back the buffers and what each format's encoder kept in the space.
void giveBackEncodeSpace(EncodeSpace& space);

// Writes the picture as <prefix><code><extension> (output/picture_names.h)
// in `format` where ws.files says (a folder, the current directory if none,
// or the caller's procedure): the file is encoded whole in ws.fileBuffer and
// handed on in one write, or to the caller's procedure as its bytes. On
// failure says "file create errror.[name]" or "file write error.[name]" (a
// picture too large for fileBuffer is a write error, its file not begun),
// or an empty line if the encoder cannot have its memory (say,
// driver/workspace.h).
RunStatus writePicture(Workspace& ws, const PictureFormat& format, const Picture& picture, const char* prefix,
                       int32_t index);

// The second half of writePicture, for a file encoded elsewhere: what the
// encoder gave back for the picture named `name` (its length in `file`,
// or one of the answers above) written or said, as writePicture does.
RunStatus handOnPicture(Workspace& ws, const char* name, int64_t length, const uint8_t* file);

// The output of vard's own run: every picture written as its file in
// `format`, the run printing its count and its errors.
PictureOutput pictureFileOutput(const PictureFormat& format);
