// Applying a patch file to an image: the way back of the writers beside
// this file (patch/patch_file.h), for VCDIFF, PPF 3.0 and BPS. The format
// is told by the patch's first bytes, never by its name: one row of
// patchMagics for each, which names its applier (patch/vcdiff_apply.h,
// patch/ppf_apply.h, patch/bps_apply.h), or none for a format that is
// known but not applied, so that its refusal can name it.
//
// Calling sequence
//
//   row = patchRowOf(patch, size);                 (null: no format known)
//   applyPatch(patch, size, image, target, undo, applied)
//
// The patch is in memory, whole: a patch is small beside its image. The
// image is read through `image`, by offset, a piece at a time, never
// whole; the new file goes to `target` from its first byte to its last,
// in order, and an applier that copies from what it made already (BPS's
// TargetCopy, VCDIFF's windows from the target) reads it back through
// `target`.
//
// Error handling
//
// Every check that the format allows is made, and those that need only
// the patch and the image before the first byte is written: a failure
// says whose fault it is (the patch, which is damaged or asks what is not
// done; the image, which is not the one the patch is for; the target,
// which cannot be written) and why. Some checks can be made only on what
// was made (a VCDIFF window's checksum, BPS's CRC-32 of the target): the
// target then holds part of the new file, which the caller throws away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "patch/patch_file.h"

// The image: `size` bytes, read by `read` (bytes [offset, offset + count)
// into `to`; false with `reason` set if they cannot be).
struct ApplySource {
    void* context = nullptr;
    int64_t size = 0;
    bool (*read)(void* context, int64_t offset, uint8_t* to, size_t count, std::string& reason) = nullptr;
};

// The new file: `write` adds bytes at its end; `readBack` reads bytes
// [offset, offset + count) of what was written so far. Each false with
// `reason` set if it cannot.
struct ApplyTarget {
    void* context = nullptr;
    bool (*write)(void* context, const uint8_t* bytes, size_t count, std::string& reason) = nullptr;
    bool (*readBack)(void* context, int64_t offset, uint8_t* to, size_t count, std::string& reason) = nullptr;
};

// Whose fault a failure is.
enum class ApplyFault : int32_t {
    none = 0,
    patch,   // the patch is damaged, cut short, or asks what is not applied
    image,   // the image is not the one the patch is for, or cannot be read
    target,  // the new file cannot be written
};

// What an apply did, or why it failed.
struct Applied {
    PatchFormat format = PatchFormat::none;
    int64_t written = 0;    // bytes of the new file
    int64_t pieces = 0;     // VCDIFF's windows, PPF's records
    int64_t checked = 0;    // VCDIFF's windows with an Adler-32, all of them checked
    bool blockCheck = false;  // PPF: the patch has a block check (and it was checked)
    bool undoData = false;    // PPF: the patch has undo data (and it was compared)
    uint32_t sourceCrc = 0;   // BPS: the image's CRC-32, checked
    uint32_t targetCrc = 0;   // BPS: the new file's, checked
    ApplyFault fault = ApplyFault::none;
    std::string reason;  // the failure, without the file's name: "is damaged ...", "the image is not ..."
};

// One format as its first bytes tell it.
struct PatchMagic {
    PatchFormat format;     // none for a format known but not applied
    const char* name;       // "VCDIFF", "PPF 3.0", "BPS", "PPF 2.0" ...
    const uint8_t* magic;
    size_t magicBytes;
    // Applies the patch (undo: take a patched image back, where the
    // format can); false with applied.fault and applied.reason.
    bool (*apply)(const uint8_t* patch, size_t size, const ApplySource& image, const ApplyTarget& target, bool undo,
                  Applied& applied);
};

// The row whose magic `patch` begins with; null if none.
const PatchMagic* patchRowOf(const uint8_t* patch, size_t size);

// Applies `patch` by its row; false with applied.fault and applied.reason
// if there is no row, its format is not applied, or the apply fails.
bool applyPatch(const uint8_t* patch, size_t size, const ApplySource& image, const ApplyTarget& target, bool undo,
                Applied& applied);

// Fails `applied` with `fault` and `reason`: false, for a check that refuses.
bool applyFailed(Applied& applied, ApplyFault fault, const std::string& reason);

// The image read from an open file (seeking to each piece): `file` is the
// context of the source that this gives.
ApplySource fileSource(std::FILE* file, int64_t size);

// The new file written to a file open for update ("w+b"), through a
// buffer of its own, so that bytes just written are read back from memory.
struct FileTarget {
    std::FILE* file = nullptr;
    std::vector<uint8_t> pending;  // written, not yet handed to the file
    int64_t handed = 0;            // the bytes handed to the file before `pending`
};

// The target that writes to `file` (the context).
ApplyTarget fileTarget(FileTarget& file);

// Hands what is pending to the file; false with `reason` if it fails.
bool flushFileTarget(FileTarget& file, std::string& reason);

// Eight hexadecimal digits, as CRC-32s are shown: "CD4EEEE6".
std::string hexCrc(uint32_t value);
