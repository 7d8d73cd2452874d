// VCDIFF (RFC 3284) as the common delta tool writes it by default but for
// its secondary compression, which many patchers cannot undo: the header
// with the application header "TARGET//SOURCE/" (the two file names, each
// followed by its empty compressor field), then one window for each 8 MiB
// of the target, each with the Adler-32 of its target bytes (the window
// indicator's bit 4, the four bytes big-endian after the length of the
// addresses section). The instructions come from the default code table,
// an ADD and a COPY sharing an opcode where the table has one for them:
// COPY from the source segment for every byte that stays (from its own
// place) and for new bytes found among the old ones, COPY from the window's
// target for new bytes that repeat new ones (patch/copy_parse.h chooses
// them); RUN for eight or more equal new bytes in a row; ADD for the
// others. A window that holds changed bytes has as its source segment its
// own bytes and the old bytes around the changes (vcdiffSegment), any
// other its own bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "patch/changed_bytes.h"
#include "patch/old_region.h"

// A window no larger than this is taken by every decoder: the common one
// refuses windows over 64 MiB, and disc images are larger than that.
constexpr int64_t vcdiffWindowBytes = int64_t{8} << 20;

// A COPY and the ADD after it cost four bytes or more; four equal bytes
// between two runs cost four in an ADD.
constexpr RunShape vcdiffShape = {5, 0};

// The patch of `imagePatch` from the image's old bytes around the changes
// (`region`), its changed bytes (shaped by vcdiffShape) and its sums (their Adler-32 over
// windows of vcdiffWindowBytes).
void vcdiffPatch(const ImagePatch& imagePatch, const OldRegion& region, const ChangedBytes& changes, const ImageSums& sums,
                 const std::string& targetName, const std::string& sourceName, std::vector<uint8_t>& patch);

// The bytes of VCDIFF's integer `value`: seven bits a byte.
int32_t vcdiffIntegerBytes(uint64_t value);
