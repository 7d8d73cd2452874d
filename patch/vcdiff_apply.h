// Applying VCDIFF (RFC 3284) as the common delta tool writes it without
// secondary compression, and as patch/vcdiff_write.h writes it: the header
// (its application header skipped: the names in it are never compared, as
// players rename their images), then windows, each decoded whole in memory
// with the default code table and its address caches, copying from a
// segment of the image (VCD_SOURCE, read by seek) or of the new file made
// so far (VCD_TARGET), and checked by its Adler-32 where it carries one
// (the window indicator's bit 4, the common tool's extension) before it is
// written. A patch whose sections are compressed (the header's
// VCD_DECOMPRESS) or that brings its own code table is refused, saying
// what it uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "patch/patch_apply.h"

// The most bytes of one window's target: each is made whole in memory. The
// common tool's windows are at most 16 MiB, ours 8 MiB.
constexpr int64_t vcdiffTargetWindowLimit = int64_t{64} << 20;

// The patch applied to `image` into `target` (patch/patch_apply.h);
// `undo` is refused, as VCDIFF has no undo data.
bool applyVcdiff(const uint8_t* patch, size_t size, const ApplySource& image, const ApplyTarget& target, bool undo,
                 Applied& applied);
