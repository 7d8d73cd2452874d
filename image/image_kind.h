// The kinds of disc image, one row each: everything that reads or writes
// an image (image/disc_image.h, image/image_patch.h, vardpack's output)
// asks the image's row, never which kind it is.
//
// Three rows: an ISO image (plain 2,048-byte sectors), a framed image (raw
// sectors of one framing, image/framed_image.h: the framing is the
// layout's, and image/framed_patch.h tells framings apart) and a CHD
// (image/chd_image.h, compressed hunks of frames). A new kind is a file of
// its procedures and a row in image_kind.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image/framed_image.h"

struct DiscImage;    // image/disc_image.h
struct ImageFile;    // image/iso9660.h
struct FileOverlay;  // common/file_overlay.h
struct PatchRange;   // image/image_patch.h
struct ImagePatch;   // image/image_patch.h

// Why a patched copy was not written.
struct CopyFailure {
    bool output = false;  // the writing failed: the system's reason is the one to give
    int64_t hunk = -1;    // else, where not -1, a hunk of the image that cannot be read (its data or CRC damaged)
    std::string reason;   // else what is wrong with the image ("its header cannot be read")
};

struct ImageKind {
    const char* name;  // for messages: "an ISO image", "a raw image", "a CHD image"
    // The extensions of a file of the kind, the first the one to suggest;
    // null past the last.
    const char* extensions[2];
    bool inCueSheet;  // a cue sheet's data file may be of the kind
    // Takes the open `file` into `image` (its file, its layout or its
    // reader) if it holds an image of the kind, its sector 0 and sector
    // size as `hint` gives them (a cue sheet's track; zero: none); else
    // false, the file left open, unless the kind refuses what it is (a CHD
    // that cannot be read: image.chdRefusal says why, the file is closed).
    bool (*recognise)(std::FILE* file, const ImageLayout& hint, DiscImage& image);
    // readImageSector and imageDataEnd of image/disc_image.h.
    int32_t (*readSector)(DiscImage& image, int64_t sector, int32_t offset, uint8_t* destination, int32_t count);
    int64_t (*dataEnd)(const DiscImage& image);
    // The kind's half of planImagePatch (image/image_patch.h): every sector
    // of `file` read and checked, the changed ones appended to `ranges`
    // (offsets in the bytes that writeCopy's patch is of) and `bytes`; the
    // number changed, or patchRefused with `fault`.
    int32_t (*planPatch)(DiscImage& image, const ImageFile& file, const FileOverlay& contents,
                         std::vector<PatchRange>& ranges, std::vector<uint8_t>& bytes, std::string& fault);
    // Writes the image with `patch` in place to `to` (opened for writing,
    // at its start); false with `failure`.
    bool (*writeCopy)(DiscImage& image, const ImagePatch& patch, std::FILE* to, CopyFailure& failure);
    // Null where the patch files of patch/ (VCDIFF, PPF, BPS: byte ranges
    // of the image's file) apply to the kind; else why they do not, as
    // "is a CHD image; ...".
    const char* noPatchFile;
    // PPF's block check applies: 1,024 bytes of the raw sector 16 at 0x9320.
    bool ppfBlockCheck;
    // Null where a file is read sector by sector as it comes; else the
    // read of `file`'s sectors ahead, all at once on worker threads, kept
    // until the image is closed (a CHD's hunks decompressed: image/chd_image.h,
    // readChdAhead). False if the memory cannot be had.
    bool (*readAhead)(DiscImage& image, const ImageFile& file);
};

extern const ImageKind isoImageKind;
extern const ImageKind framedImageKind;
extern const ImageKind chdImageKind;

// Every kind, in the order an image is tried against them.
constexpr int imageKindCount = 3;
extern const ImageKind* const imageKinds[imageKindCount];
