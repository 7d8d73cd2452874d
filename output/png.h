// Indexed PNG output: the signature, then the chunks IHDR (colour type 3,
// bit depth 8 for 256 colours and 4 for 16, no interlace), PLTE (the
// picture's whole palette, widened as the BMP writer widens it, so that
// every index stays as on the disc), IDAT (the rows, each after its filter
// type byte, deflated by zlib) and IEND, each with its CRC-32. No other
// chunk: no transparency, no gamma or colour space.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/workspace.h"
#include "output/picture_formats.h"
#include "output/picture_names.h"  // the names the pictures are written under

// How the rows are filtered and deflated. Unfiltered rows suit drawn art,
// whose flat areas and repeated patterns deflate finds as matches; a
// picture under noise leaves it few matches, and there the rows filtered
// (each by the filter whose bytes, as signed values, sum smallest in
// magnitude) and given Huffman codes alone, no matches sought, are smaller
// and cost a small part of the time.
enum PngFilters : int {
    pngFilterNone = 0,     // every row as it is (filter type 0), deflated at the level asked for
    pngFilterEachRow = 1,  // each row its own filter, Huffman codes only (the level does not matter)
    pngFilterChosen = 2,   // both, and the smaller kept: what the writer does
};

// The level vard deflates unfiltered rows at.
constexpr int pngDeflateLevel = 9;

// The picture's rows as the file deflates them with `filters`
// (pngFilterNone or pngFilterEachRow), each after its filter type byte:
// `count` bytes, in ws.filterBuffer, which the next call (or the next file)
// overwrites. For measuring zlib on the very bytes.
const uint8_t* pngFilteredRows(Workspace& ws, const Picture& picture, PngFilters filters, size_t& count);

// The room a PNG file of any picture of a run needs at most.
size_t pngFileCapacity();

// Encodes the picture as a whole PNG file into file[0, capacity), its rows
// filtered and deflated as `filters` says (unfiltered at `level`, 1-9), with
// ws.filterBuffer and ws.trialBuffer as working storage (`file` may be
// ws.fileBuffer). Gives back the file's length, or 0 if zlib could not have
// its memory or the file does not fit.
size_t encodePng(Workspace& ws, const Picture& picture, int level, PngFilters filters, uint8_t* file,
                 size_t capacity);

// The row of ".PNG" in pictureFormats (output/picture_formats.h): the
// picture encoded as vard writes it, its rows deflated at pngDeflateLevel
// with the filters chosen (pngFilterChosen), into file[0, capacity). Gives
// back the file's length, or encoderFailed: every picture of a run fits
// the buffers, so that only zlib's memory can fail.
int64_t encodePngPicture(Workspace& ws, const Picture& picture, uint8_t* file, size_t capacity);
