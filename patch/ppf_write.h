// PPF 3.0, the patch format of CD images that emulators load beside an
// image: a header of 60 bytes ("PPF30", encoding method 2, a description
// of 50 bytes, the image type, and the flags of the block check and the
// undo data), the block check's 1,024 bytes if it is on, then records: a
// 64-bit little-endian offset, a length of 1 to 255, the new bytes and, with
// undo data, the old ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "patch/changed_bytes.h"

constexpr int32_t ppfDescriptionBytes = 50;
// The block check: the image's bytes at 0x9320 (inside sector 16 of a raw
// image, where its volume descriptor lies), which an applier compares with
// the image it is given before it patches.
constexpr int64_t ppfBlockCheckAt = 0x9320;
constexpr int32_t ppfBlockCheckBytes = 1024;

// A record costs nine bytes besides its data, and each byte between two
// runs costs two (new and old): four such bytes cost less than a record.
constexpr RunShape ppfShape = {5, 255};

// `description` cut to at most 50 bytes where a UTF-8 character begins and
// padded with spaces to 50.
std::string ppfDescription(const std::string& description);

// The patch from the image's changed bytes, shaped by ppfShape, with undo
// data; with the block check if `blockCheck` holds its 1,024 bytes (else
// it is empty, and the patch has none).
std::vector<uint8_t> ppfPatch(const ChangedBytes& changes, const std::string& description,
                              const std::vector<uint8_t>& blockCheck);
