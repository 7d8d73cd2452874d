/*
 * Tells a patch's format by its first bytes, hands it to that format's applier, and gives appliers
 * a source and a target that work on open files. Written bytes gather in `pending` and go to the
 * file when the next piece does not fit, so the new file's length so far is `handed` plus the size
 * of `pending`; reading back joins the two parts. Applying leaves the last bytes in `pending`: the
 * caller must call flushFileTarget after it.
 */
#include "patch/patch_apply.h"

#include <algorithm>
#include <cstring>

#include "host/file_seek.h"
#include "host/file_state.h"
#include "patch/bps_apply.h"
#include "patch/ppf_apply.h"
#include "patch/vcdiff_apply.h"

namespace {

const uint8_t vcdiffMagic[] = {0xD6, 0xC3, 0xC4, 0x00};  // "VCD" with the high bits set, version 0
const uint8_t ppf3Magic[] = {'P', 'P', 'F', '3', '0'};
const uint8_t bpsMagic[] = {'B', 'P', 'S', '1'};
const uint8_t ppf2Magic[] = {'P', 'P', 'F', '2', '0'};
const uint8_t ppf1Magic[] = {'P', 'P', 'F', '1', '0'};
const uint8_t upsMagic[] = {'U', 'P', 'S', '1'};
const uint8_t ipsMagic[] = {'P', 'A', 'T', 'C', 'H'};

// The formats applied, then those known only to be named in a refusal.
const PatchMagic patchMagics[] = {
    {PatchFormat::vcdiff, "VCDIFF", vcdiffMagic, sizeof vcdiffMagic, applyVcdiff},
    {PatchFormat::ppf, "PPF 3.0", ppf3Magic, sizeof ppf3Magic, applyPpf},
    {PatchFormat::bps, "BPS", bpsMagic, sizeof bpsMagic, applyBps},
    {PatchFormat::none, "PPF 2.0", ppf2Magic, sizeof ppf2Magic, nullptr},
    {PatchFormat::none, "PPF 1.0", ppf1Magic, sizeof ppf1Magic, nullptr},
    {PatchFormat::none, "UPS", upsMagic, sizeof upsMagic, nullptr},
    {PatchFormat::none, "IPS", ipsMagic, sizeof ipsMagic, nullptr},
};

// A buffer of this much takes the new file's bytes before the file does.
constexpr size_t pendingBytes = size_t{1} << 20;

// Seeks for every piece, so pieces may be asked for in any order. A short count alone does not
// tell an I/O error from the end of the file; the stream's error flag does.
bool readFromFile(void* context, int64_t offset, uint8_t* to, size_t count, std::string& reason) {
    std::FILE* file = static_cast<std::FILE*>(context);
    clearSystemError();
    if (seekFile(file, offset) && std::fread(to, 1, count, file) == count) return true;
    reason = std::ferror(file) != 0 ? "cannot be read: " + systemErrorText() : "cannot be read: it is shorter than it was";
    return false;
}

// `handed` grows by exactly what `pending` loses, so offsets into the new file keep their meaning.
// clear() keeps the vector's capacity, so the buffer is reserved only once.
bool handPending(FileTarget& target, std::string& reason) {
    if (target.pending.empty()) return true;
    clearSystemError();
    if (std::fwrite(target.pending.data(), 1, target.pending.size(), target.file) != target.pending.size()) {
        reason = systemErrorText();
        return false;
    }
    target.handed += static_cast<int64_t>(target.pending.size());
    target.pending.clear();
    return true;
}

bool writeToFile(void* context, const uint8_t* bytes, size_t count, std::string& reason) {
    FileTarget& target = *static_cast<FileTarget*>(context);
    if (target.pending.capacity() < pendingBytes) target.pending.reserve(pendingBytes);
    // With 1,000,000 bytes pending, a piece of 100,000 would pass 1,048,576: the pending bytes go
    // to the file first and the piece then starts the empty buffer. Handing them over first also
    // keeps the order when a large piece skips the buffer.
    if (target.pending.size() + count > pendingBytes) {
        if (!handPending(target, reason)) return false;
        // A piece larger than the buffer goes straight on.
        if (count > pendingBytes) {
            clearSystemError();
            if (std::fwrite(bytes, 1, count, target.file) != count) {
                reason = systemErrorText();
                return false;
            }
            target.handed += static_cast<int64_t>(count);
            return true;
        }
    }
    target.pending.insert(target.pending.end(), bytes, bytes + count);
    return true;
}

bool readBackFromFile(void* context, int64_t offset, uint8_t* to, size_t count, std::string& reason) {
    FileTarget& target = *static_cast<FileTarget*>(context);
    const int64_t end = offset + static_cast<int64_t>(count);
    // The new file ends at `handed` plus what is pending; a read may touch that end but not pass
    // it.
    if (offset < 0 || end > target.handed + static_cast<int64_t>(target.pending.size())) {
        reason = "reads past what was written";
        return false;
    }
    // The part handed to the file is read from it; the stream then writes
    // on at its end.
    if (offset < target.handed) {
        // With 1,000 bytes handed and 200 pending, a read of 150 from 900 takes 100 from the file,
        // then 50 from the start of `pending`.
        const size_t fromFile = static_cast<size_t>(std::min(end, target.handed) - offset);
        clearSystemError();
        // C requires a flush or a seek between writing and reading one update stream, and a seek
        // before writing again. Without the seek to the end, the next fwrite could land on bytes
        // already written.
        const bool read = std::fflush(target.file) == 0 && seekFile(target.file, offset) &&
                          std::fread(to, 1, fromFile, target.file) == fromFile;
        if (!read || !seekFileFrom(target.file, 0, SEEK_END)) {
            reason = systemErrorText();
            return false;
        }
        to += fromFile;
        count -= fromFile;
        offset += static_cast<int64_t>(fromFile);
    }
    // When the file gave everything, `offset` may still lie before `handed` and the difference be
    // negative; the test on `count` keeps that from being used.
    if (count > 0) std::memcpy(to, target.pending.data() + (offset - target.handed), count);
    return true;
}

}  // namespace

// The size is compared first, so a patch shorter than a magic is not read past its end. No magic
// here begins another, so the order of the rows does not change the answer.
const PatchMagic* patchRowOf(const uint8_t* patch, size_t size) {
    for (const PatchMagic& row : patchMagics)
        if (size >= row.magicBytes && std::memcmp(patch, row.magic, row.magicBytes) == 0) return &row;
    return nullptr;
}

// Leaves the other fields alone, so a format already set still stands beside the failure. The
// constant false lets a check refuse in one return statement.
bool applyFailed(Applied& applied, ApplyFault fault, const std::string& reason) {
    applied.fault = fault;
    applied.reason = reason;
    return false;
}

bool applyPatch(const uint8_t* patch, size_t size, const ApplySource& image, const ApplyTarget& target, bool undo,
                Applied& applied) {
    applied = Applied{};
    const PatchMagic* row = patchRowOf(patch, size);
    if (row == nullptr)
        return applyFailed(applied, ApplyFault::patch,
                           "is no patch that vardpatch knows: a VCDIFF, PPF 3.0 or BPS patch is told by its first bytes");
    if (row->apply == nullptr)
        return applyFailed(applied, ApplyFault::patch,
                           std::string("is a ") + row->name + " patch, which vardpatch does not apply: it applies VCDIFF, PPF 3.0 and BPS");
    // Set before the applier runs, so that the format is already there if the apply fails.
    applied.format = row->format;
    return row->apply(patch, size, image, target, undo, applied);
}

// Borrows `file`: it must stay open as long as the source is used, and closing it is left to the
// caller.
ApplySource fileSource(std::FILE* file, int64_t size) {
    ApplySource source;
    source.context = file;
    source.size = size;
    source.read = readFromFile;
    return source;
}

// Keeps the address of `file`, not a copy, so the FileTarget must stay in place while the target
// is used.
ApplyTarget fileTarget(FileTarget& file) {
    ApplyTarget target;
    target.context = &file;
    target.write = writeToFile;
    target.readBack = readBackFromFile;
    return target;
}

// Hands the bytes to the stdio stream only; the stream may still hold them until it is flushed or
// closed.
bool flushFileTarget(FileTarget& file, std::string& reason) {
    return handPending(file, reason);
}

std::string hexCrc(uint32_t value) {
    const char* const digits = "0123456789ABCDEF";
    std::string text(8, '0');
    // Fills from the last digit back, four bits at a time: 0x1A puts 'A' at 7, '1' at 6, and
    // leaves zeros before them.
    for (int i = 7; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = digits[value & 15];
    return text;
}
