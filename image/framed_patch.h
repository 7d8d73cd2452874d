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

// Why the header of the raw sector[0, 16) that holds logical sector
// `number` does not fit an image of sectors of `mode` (1 or 2): no sync,
// another mode, or another address than that of the sector (logical
// sector 0 at 00:02:00); empty if it fits. Shared with the CHD's patch.
std::string rawHeaderFault(const uint8_t* sector, int64_t number, uint8_t mode);

// True if the MODE2 subheader[0, 8) marks its sector form 2.
bool isForm2Subheader(const uint8_t* subheader);
