// Applying BPS (patch/bps_write.h has the layout): the patch's own CRC-32
// first, then the image's size and CRC-32 against those the patch is for,
// all before the first byte is written (the image is read once for its
// CRC-32, and again, a piece at a time, as the actions copy from it); the
// actions SourceRead, TargetRead, SourceCopy and TargetCopy (which copies
// from the new file made so far, and may overlap what it makes) then make
// the new file, whose size and CRC-32 are checked at the end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "patch/patch_apply.h"

// `undo` is refused: BPS has no undo data.
bool applyBps(const uint8_t* patch, size_t size, const ApplySource& image, const ApplyTarget& target, bool undo,
              Applied& applied);
