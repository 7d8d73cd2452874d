// Patching an image of framed sectors (image/framed_image.h): the kind's
// half of planImagePatch (image/image_patch.h), which has checked already
// what every kind shares (the size of the contents, the sectors of the
// files planned before).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/file_overlay.h"
#include "image/disc_image.h"
#include "image/image_patch.h"
#include "image/iso9660.h"

// Reads and checks every sector of `file`'s extent in `image`, and appends
// each sector whose user data the new contents change, whole and with its
// EDC and parity encoded anew, to `ranges` (at offsets of the image file,
// increasing; sectors that follow each other make one range) and its bytes
// to `bytes` (each range's `at` counted from the start of `bytes`). Gives
// back the number of sectors that change, or patchRefused with `fault` set
// (without the file's name).
int32_t planFramedPatch(DiscImage& image, const ImageFile& file, const FileOverlay& contents,
                        std::vector<PatchRange>& ranges, std::vector<uint8_t>& bytes, std::string& fault);
