// An open disc image: the one way in to the sectors of a CD image, whatever
// its kind. The image is opened once (its kind told from the content, not
// from the file name), the user data of logical sector N is read through
// readImageSector, and the image is closed. Everything that reads the disc
// in an image (the ISO 9660 walk of image/iso9660.h) goes through these
// procedures alone.
//
// Each kind is a row of image/image_kind.h, which this asks: an ISO image
// and a raw one hold their sectors one after another in one framing
// (image/framed_image.h: plain 2,048-byte sectors, or raw ones with sync,
// without it, or with subchannel); a CHD image holds its frames in
// compressed hunks (image/chd_image.h). A CUE sheet is no kind of sector
// but a way to find one: its first data track's file is opened as an image
// of the framing its track mode names.
//
// Every count and place that the image records is checked against the
// image's real size, so a damaged image gives a failed open or a short
// read, never a read outside a buffer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "image/cd_sector.h"
#include "image/chd_image.h"
#include "image/framed_image.h"
#include "image/image_kind.h"

struct DiscImage {
    const ImageKind* kind;           // the image's row; null while no image is open
    std::FILE* file;                 // the framed kinds' image file, open for reading
    ImageLayout layout;              // where each sector's user data lies in `file`
    std::filesystem::path path;      // as openDiscImage was given it: the image or its CUE sheet
    std::filesystem::path dataFile;  // the file of the sectors: `path`, or the sheet's data track's file
    ChdReader* chd;                  // a CHD: the open CHD (its own file; `file` is null)
    ChdRefusal chdRefusal;           // why openDiscImage refused a CHD (none for any other file)
};

// Opens the image at `path`, or the data track of the CUE sheet at `path`
// (its FILE relative to the sheet's folder, matched without regard to
// case; on Windows read as UTF-8 where it is valid UTF-8, else in the ANSI
// code page), and recognises its kind. `path` may be a regular file or a
// block device (a CD drive read as an image: its size is found by seeking
// to its end); a sheet's FILE must be a regular file. False, with `image`
// closed (no kind), if it is no image that the reader takes; a CHD that
// is refused leaves why in image.chdRefusal. Whatever
// `image` had open before is not closed: give it a closed one. With
// `sheetText`, the text of the CUE sheet that `path` is (as read here) is
// kept there, and empty where `path` is an image itself: a caller that
// needs the sheet's other lines then reads it only once.
bool openDiscImage(const std::filesystem::path& path, DiscImage& image, std::string* sheetText = nullptr);

// Reads up to count bytes of the user data of logical sector `sector`, from
// `offset` within it (offset + count <= 2,048), into `destination`; gives
// back how many the image holds of them (0 for a sector it does not hold).
int32_t readImageSector(DiscImage& image, int64_t sector, int32_t offset, uint8_t* destination, int32_t count);

// The bytes of user data that the image holds from sector 0 on, as one
// run: 2,048 for each sector it holds whole, and what it has of the last
// one it reaches into. A read of the user data at byte p of that run (p /
// 2,048 the sector) gets bytes exactly while p is below it.
int64_t imageDataEnd(const DiscImage& image);

// Reads the sectors of `file` ahead where the image's kind gains from it
// (its row's readAhead: a CHD's hunks decompressed on worker threads and
// kept), so that reading it, planning its patch and copying the image take
// them from memory; for the other kinds nothing. The caller bounds the
// file's size. False if the memory cannot be had.
struct ImageFile;
bool readImageFileAhead(DiscImage& image, const ImageFile& file);

// Closes the image, if it is open; it then has no kind.
void closeDiscImage(DiscImage& image);
