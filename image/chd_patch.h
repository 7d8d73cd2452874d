// Patching a CHD image of a CD: the kind's half of planImagePatch
// (image/image_patch.h), which has checked already what every kind shares.
//
// The ranges are in the CHD's logical data, not in its file (whose hunks
// are compressed): each a run of whole frames (2,448 bytes: the sector,
// then its subcode as it was), from frame f at byte f * 2,448. Each frame
// holds its sector as an image of the track's sector framing does (ChdReader's
// sectorFraming), and is checked and coded as in such an image: a sector of a
// raw track (MODE1_RAW, MODE2_RAW) or of a 2,336-byte one (MODE2,
// MODE2_FORM_MIX: subheader, user data, EDC and parity) gets its EDC and
// parity anew; a track of 2,048-byte sectors (made from an ISO image)
// changes in its user data alone. The writer of the new CHD
// (image/chd_write.h) turns the ranges into changed hunks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/file_overlay.h"
#include "image/disc_image.h"
#include "image/image_patch.h"
#include "image/iso9660.h"

// Reads and checks every sector of `file`'s extent in the CHD `image` (as
// sectorTakesData checks it in an image of the track's sector framing: in a
// raw track sync, mode and address, and in a MODE2 track not form 2)
// and appends each frame whose user data the new contents change to
// `ranges` (frames that follow each other make one range) and its bytes to
// `bytes`. Gives back the number of sectors that change, or patchRefused
// with `fault` set (without the file's name).
int32_t planChdPatch(DiscImage& image, const ImageFile& file, const FileOverlay& contents,
                     std::vector<PatchRange>& ranges, std::vector<uint8_t>& bytes, std::string& fault);
