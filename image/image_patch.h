// Writing new contents of files into a disc image in place: every file
// keeps its extent, so only the bytes of the sectors whose user data
// changes are written anew, and nothing else of the image moves.
//
// A patch is the changed byte ranges of the image file with their new
// bytes, planned by the image's kind (image/image_kind.h): for the framed kinds
// (image/framed_patch.h) whole sectors, in an image of 2,048-byte sectors
// the new user data, in a raw image the old sector with the user data
// replaced and its EDC and P and Q parity computed anew (image/sector_ecc.h);
// sync, header, subheader and subchannel keep their bytes. Unchanged sectors
// keep every byte, even where their EDC or parity does not check: discs
// carry such sectors on purpose. The patched copy is the image file with
// the ranges in place, and a patch file of any format can be written from
// the same ranges (the framed kinds' copy: writePatchedCopy of
// image/framed_patch.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/file_overlay.h"
#include "image/disc_image.h"
#include "image/iso9660.h"

// What a file of the plan occupies, for refusing a second file that shares
// its sectors, and the bytes of the image file its sectors take (where the
// image's layout places them), where a patch file finds old bytes to copy.
struct PlannedFile {
    std::string name;
    int64_t firstSector;
    int64_t sectorCount;
    int64_t imageStart;
    int64_t imageEnd;
};

// `count` new bytes at `offset` of the image file, held from `at` in the
// patch's `bytes`.
struct PatchRange {
    int64_t offset;
    int64_t count;
    size_t at;
};

// The new bytes of an image, for one or more of its files. Walk `ranges`
// in order: each range's bytes are bytes[at, at + count).
struct ImagePatch {
    const ImageKind* kind = nullptr;   // of the image the ranges were planned for
    Framing framing = Framing::plain;  // its layout's (a framed image's)
    std::vector<PatchRange> ranges;    // in increasing order of offset, none empty, none overlapping another
    std::vector<uint8_t> bytes;
    std::vector<PlannedFile> files;
};

// planImagePatch's answer for a file whose sectors may not be written.
constexpr int32_t patchRefused = -1;

// Plans new contents `contents` for `file` of `image` (as findImageFile
// found it; `name` is its path, for the reason) and adds the ranges of its
// changed sectors to `patch`. Every sector of the file's extent is read and
// checked, changed or not: it must lie whole in the image, and in a raw
// image carry the sync, the mode of the image's sector 16 and, in its
// header, its own address (logical sector + 150 frames from the image's
// sector 0), and not be MODE2 form 2. A sector changes where the new
// contents differ from the user data that the image holds (the overlay's
// base need not be the image's own bytes: each sector is compared). The
// bytes of the last sector after the file's end keep their values. Gives
// back the number of sectors that change, or patchRefused with `reason` set
// and `patch` as it was: for any of those faults, contents that are not the
// file's size, a read that fails, an image of another kind than the files
// planned before, or an extent that shares sectors with a file already
// planned.
int32_t planImagePatch(DiscImage& image, const ImageFile& file, const char* name, const FileOverlay& contents,
                       ImagePatch& patch, std::string& reason);
