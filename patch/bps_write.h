// BPS: "BPS1", the source's, target's and metadata's sizes, the metadata,
// then actions that build the target from its start: SourceRead (the
// source's bytes at the same place) for what stays, TargetRead (the bytes
// themselves) for what changes; then the CRC-32 of the source, of the
// target and of the patch before it, each little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "patch/changed_bytes.h"

// A SourceRead and a TargetRead cost two bytes or more; one equal byte
// between two runs costs one.
constexpr RunShape bpsShape = {2, 0};

// The patch from the image's changed bytes (shaped by bpsShape) and its
// sums, with `metadata` as the patch's metadata.
std::vector<uint8_t> bpsPatch(const ChangedBytes& changes, const ImageSums& sums, const std::string& metadata);
