// The patched copy of a CHD image: a new CHD (image/chd_write.h) made of
// the old one and the frames that the patch changes (image/chd_patch.h),
// for --image NEW and --in-place alike. The CHD row's writeCopy
// (image/image_kind.h).
#pragma once

#include <cstdio>

#include "image/disc_image.h"
#include "image/image_kind.h"
#include "image/image_patch.h"

// Writes the CHD open in `image` with the patch's changed frames to `to`,
// on the worker threads of host/ordered_work.h: the hunks that a read
// ahead kept (image/chd_image.h) are taken from memory, every other one is
// decompressed once from its stored bytes (for the new SHA-1s), so a
// damaged one anywhere stops the copy. False with `failure`: the first
// hunk that cannot be read, what is wrong with the CHD, or a failed write
// (`output`).
bool writeChdCopy(DiscImage& image, const ImagePatch& patch, std::FILE* to, CopyFailure& failure);
