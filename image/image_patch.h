// Writing new contents of files into a disc image in place: every file
// keeps its extent, so only the sectors whose user data changes are
// written anew, and nothing else of the image moves.
//
// In an image of 2,048-byte sectors a changed sector is its new user data.
// In a raw image it is the old sector with the user data replaced and its
// EDC and P and Q parity computed anew (image/sector_ecc.h); sync, header,
// subheader and subchannel keep their bytes. Unchanged sectors keep every
// byte, even where their EDC or parity does not check: discs carry such
// sectors on purpose.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image/disc_image.h"
#include "image/iso9660.h"

// What a file of the plan occupies, for refusing a second file that shares
// its sectors.
struct PlannedFile {
    std::string name;
    int64_t firstSector;
    int64_t sectorCount;
};

// The new sectors of an image, for one or more of its files.
struct ImagePatch {
    int32_t sectorBytes = 0;       // of every sector in `sectors`: the image's
    std::vector<int64_t> offsets;  // of each new sector's first byte in the image file, increasing
    std::vector<uint8_t> sectors;  // offsets.size() sectors of sectorBytes, in the order of offsets
    std::vector<PlannedFile> files;
};

// planImagePatch's answer for a file whose sectors may not be written.
constexpr int32_t patchRefused = -1;

// Plans new contents bytes[0, count) for `file` of the image open as
// `image` (as findImageFile found it; `name` is its path, for the reason)
// and adds its changed sectors to `patch`. Every sector of the file's
// extent is read and checked, changed or not: it must lie whole in the
// image, and in a raw image carry the sync, the mode of the image's sector
// 16 and, in its header, its own address (logical sector + 150 frames from
// the image's sector 0), and not be MODE2 form 2. The bytes of the last
// sector after the file's end keep their values. Gives back the number of
// sectors that change, or patchRefused with `reason` set and `patch` as it
// was: for any of those faults, a count that is not the file's size, a read
// that fails, or an extent that shares sectors with a file already planned.
int32_t planImagePatch(DiscImage& image, const ImageFile& file, const char* name, const uint8_t* bytes,
                       int64_t count, ImagePatch& patch, std::string& reason);

// Copies all of the image open as `from` (from its first byte) to `to`, at
// `to`'s position, with the sectors of `patch` in place of the bytes they
// replace, in pieces of 1 MiB, and flushes `to`. False if any read or write
// fails or a sector of the patch lies past the end of `from`.
bool writePatchedCopy(std::FILE* from, std::FILE* to, const ImagePatch& patch);
