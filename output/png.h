// Indexed PNG output: the signature, then the chunks IHDR (colour type 3,
// bit depth 8 for 256 colours and 4 for 16, no interlace), PLTE (the
// picture's whole palette, widened as the BMP writer widens it, so that
// every index stays as on the disc), IDAT (the rows, each after its filter
// type byte, as a zlib stream) and IEND, each with its CRC-32. No other
// chunk: no transparency, no gamma or colour space. This is the one file
// that calls libdeflate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/workspace.h"
#include "output/picture_formats.h"
#include "output/picture_names.h"  // the names the pictures are written under

// How the rows are filtered and deflated. Unfiltered rows suit drawn art,
// whose flat areas and repeated patterns libdeflate finds as matches; a
// picture under noise leaves it few matches that pay, and there the rows
// filtered (each by the filter whose bytes, as signed values, sum smallest
// in magnitude) and coded as literals alone (output/literal_deflate.h), no
// match sought, are smaller and cost a small part of the time.
enum PngFilters : int {
    pngFilterNone = 0,     // every row as it is (filter type 0), deflated by libdeflate at the level asked for
    pngFilterEachRow = 1,  // each row its own filter, literals alone (the level does not matter)
    pngFilterChosen = 2,   // both, and the smaller kept: what the writer does
};

// The level of libdeflate (1-12) at which vard deflates unfiltered rows:
// the fastest at which the files of both sample discs stay within 1 % of
// what optipng makes of them (docs/performance.md, "PNG output").
constexpr int pngDeflateLevel = 8;

// The picture's rows as the file deflates them with `filters`
// (pngFilterNone or pngFilterEachRow), each after its filter type byte:
// `count` bytes, in space.filterBuffer, which the next call (or the next
// file) overwrites. For measuring the deflaters on the very bytes.
const uint8_t* pngFilteredRows(EncodeSpace& space, const Picture& picture, PngFilters filters, size_t& count);

// The room a PNG file of any picture of a run needs at most.
size_t pngFileCapacity();

// Encodes the picture as a whole PNG file into file[0, capacity), its rows
// filtered and deflated as `filters` says (unfiltered at `level`, 1-12),
// with space.filterBuffer and space.trialBuffer as working storage; the
// space's deflater is taken at the first call, and again for another
// level. Gives back the file's length, or 0 if libdeflate could not have
// its memory or the file does not fit.
size_t encodePng(EncodeSpace& space, const Picture& picture, int level, PngFilters filters, uint8_t* file,
                 size_t capacity);

// The row of ".PNG" in pictureFormats (output/picture_formats.h): the
// picture encoded as vard writes it, its rows deflated at pngDeflateLevel
// with the filters chosen (pngFilterChosen), into file[0, capacity). Gives
// back the file's length, or encoderFailed: every picture of a run fits
// the buffers, so that only libdeflate's memory can fail.
int64_t encodePngPicture(EncodeSpace& space, const Picture& picture, uint8_t* file, size_t capacity);

// Gives back the deflater that encodePng took in `space`, if any.
void giveBackPngDeflater(EncodeSpace& space);
