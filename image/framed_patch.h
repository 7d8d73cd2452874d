// Patching an image of framed sectors (image/framed_image.h): the kind's
// half of planImagePatch (image/image_patch.h), which has checked already
// what every kind shares (the size of the contents, the sectors of the
// files planned before).
#pragma once

#include <cstdint>
#include <cstdio>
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

// Whether the sector `sector` of `framing` (its bytes as the image holds
// them, from sync or subheader on), which holds logical sector `number`,
// takes new user data; false with why not in `fault`: in a MODE1 or MODE2
// sector a header without sync, of another mode or of another address than
// the sector's (logical sector 0 at 00:02:00); in a MODE2 sector, with sync
// and header or without, a subheader of form 2, whose 2,324 bytes of data
// are not the 2,048 of a logical sector. A plain sector always takes them.
// Shared with the CHD's patch, whose frames hold their sectors as an image
// of one of these framings does.
bool sectorTakesData(Framing framing, const uint8_t* sector, int64_t number, std::string& fault);

// Sets the EDC and P and Q parity of the changed sector `sector` of
// `framing`, as its form has them (a plain sector has none). Shared with
// the CHD's patch.
void encodeFramedSector(Framing framing, uint8_t* sector);

// Copies all of the image file open as `from` (from its first byte) to
// `to`, at `to`'s position, with the ranges of `patch` in place of the
// bytes they replace, in pieces of 1 MiB, and flushes `to`. False if any
// read or write fails or a range of the patch runs past the end of `from`.
bool writePatchedCopy(std::FILE* from, std::FILE* to, const ImagePatch& patch);
