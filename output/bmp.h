// Uncompressed Windows bitmap output: BITMAPFILEHEADER (14 bytes),
// BITMAPINFOHEADER (40 bytes), a colour table of RGBQUAD entries, then the
// pixel rows bottom row first, each padded with zeros to a multiple of 4.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/workspace.h"
#include "output/picture_names.h"  // the names the pictures are written under

constexpr int32_t bmpHeaderBytes = 54;

// One colour table entry (blue, green, red, 0) widened from a Colour15 word:
// each 5-bit component moves to bits 3-7, bit 15 is dropped.
void widenColour(Colour15 word, uint8_t entry[4]);

// Writes the picture as <prefix><code>.BMP where ws.files says (a folder,
// the current directory if none, or the caller's procedure) and closes it: the headers, the colour table widened from its palette, then
// its rows bottom row first, each padded to a multiple of 4 bytes (with 16
// colours the nibbles of each byte swapped, as the 4-bit format wants the
// left pixel high). The file is assembled in ws.fileBuffer and, as every
// picture of the disc fits there whole, handed to the system in one write
// (a picture of a shape that no disc has whose file does not fit is a write
// error, its file not begun). On failure says "file create errror.[name]"
// or "file write error.[name]" (say, driver/workspace.h).
RunStatus writeBmpPicture(Workspace& ws, const Picture& picture, const char* prefix, int32_t index);

// Creates the file `name` in ws.files.folder, hands it bytes[0, count) in
// one write and closes it, with the messages above on failure; or, where
// ws.files has a procedure, hands them to it ("file write error.[name]" if
// it gives back false). The PNG writer writes its files through this too.
RunStatus writeWholePicture(Workspace& ws, const char* name, const uint8_t* bytes, size_t count);

// The output of vard's own run: every picture written as its BMP file, the
// run printing its count and its errors.
constexpr PictureOutput bmpFileOutput = {writeBmpPicture, nullptr, true, pictureExtension};
