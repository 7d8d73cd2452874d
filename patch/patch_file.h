// A patch file of an image: the format its name asks for, and the patch
// made in memory from the image file and the plan of its new bytes.
//
// The patch turns the image file, byte for byte as it is, into exactly the
// file that the plan's copy is: the same bytes and the same length. Its
// formats (each a writer of its own beside this file) are VCDIFF, PPF 3.0
// and BPS, each written from the runs of bytes that differ
// (patch/changed_bytes.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "image/image_patch.h"

enum class PatchFormat : int32_t {
    none = 0,  // a name of no format
    vcdiff,    // .xdelta, .vcdiff
    ppf,       // .ppf
    bps,       // .bps
};

// The format that the extension of `patch` names, in any case.
PatchFormat patchFormatOf(const std::filesystem::path& patch);

// "VCDIFF", "PPF", "BPS".
const char* patchFormatName(PatchFormat format);

struct PatchRequest {
    PatchFormat format = PatchFormat::none;
    std::string description;  // PPF's description (cut to 50 bytes) and BPS's metadata
    std::string targetName;   // the new file's name and the image's, in VCDIFF's application header
    std::string sourceName;
    bool blockCheck = false;  // PPF: the block check of a raw image
};

struct PatchFile {
    std::vector<uint8_t> bytes;
    int64_t sourceSize = 0;   // of the image file, for the report
    uint32_t sourceCrc = 0;   // its CRC-32
};

// Makes the patch of `request`'s format that turns the image file open as
// `source` into that file with `patch`'s ranges in place. False with
// `reason` if the image cannot be read, is shorter than the ranges or, for
// a block check, than its 1,024 bytes at 0x9320.
bool makePatchFile(std::FILE* source, const ImagePatch& patch, const PatchRequest& request, PatchFile& made,
                   std::string& reason);
