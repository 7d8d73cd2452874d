// Applying PPF 3.0 (patch/ppf_write.h has the layout): the header, the
// block check where the patch has one (the image's 1,024 bytes at 0x9320,
// or at 0x80A0 for the image type GI), the records, and a FILE_ID.DIZ at
// the end where there is one ("@BEGIN_FILE_ID.DIZ", the text,
// "@END_FILE_ID.DIZ" and the text's length in two bytes). PPF carries no
// size or checksum of the whole image, so what is checked is what the
// patch has: the block check, and the undo data, wherever present,
// compared with the image's bytes before they are replaced, so that an
// image patched already, or another image, is refused. With `undo` the
// roles change: the image must hold the new bytes, and gets the undo data
// back. Every check is made before the first byte is written; the records
// are then put in place as the image is copied, a piece at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "patch/patch_apply.h"
#include "patch/ppf_write.h"

// Where the block check lies for the image type GI; for BIN (any raw
// image) at ppfBlockCheckAt.
constexpr int64_t ppfBlockCheckAtGi = 0x80A0;

bool applyPpf(const uint8_t* patch, size_t size, const ApplySource& image, const ApplyTarget& target, bool undo,
              Applied& applied);
