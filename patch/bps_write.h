// BPS: "BPS1", the source's, target's and metadata's sizes, the metadata,
// then actions that build the target from its start: SourceRead (the
// source's bytes at the same place) for what stays, SourceCopy (the
// source's bytes from elsewhere) for new bytes that are old ones moved,
// TargetCopy for new bytes that repeat new ones before them, TargetRead
// (the bytes themselves) for the others, as patch/copy_parse.h chooses
// them; then the CRC-32 of the source, of the target and of the patch
// before it, each little-endian.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "patch/changed_bytes.h"
#include "patch/old_region.h"

// A SourceRead and a TargetRead cost two bytes or more; one equal byte
// between two runs costs one.
constexpr RunShape bpsShape = {2, 0};

// The patch of `imagePatch` from the image's old bytes around the changes
// (`region`), its changed bytes (shaped by bpsShape) and its sums, with `metadata` as the
// patch's metadata.
void bpsPatch(const ImagePatch& imagePatch, const OldRegion& region, const ChangedBytes& changes, const ImageSums& sums, const std::string& metadata,
              std::vector<uint8_t>& patch);
