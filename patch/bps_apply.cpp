#include "patch/bps_apply.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "common/crc32.h"
#include "common/thousands.h"

namespace {

constexpr size_t magicBytes = 4;
constexpr size_t footerBytes = 12;  // the CRC-32s of the source, the target and the patch
constexpr uint64_t sourceRead = 0;
constexpr uint64_t targetRead = 1;
constexpr uint64_t sourceCopy = 2;

// The pieces in which bytes are read from the image or the new file.
constexpr size_t pieceBytes = size_t{1} << 20;

uint32_t little32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 | static_cast<uint32_t>(bytes[2]) << 16 |
           static_cast<uint32_t>(bytes[3]) << 24;
}

// BPS's numbers: seven bits a byte, least significant first, the last byte
// marked by its high bit, each byte before it counting one more than its
// bits say. False if the patch ends first or the value is past 63 bits.
bool readNumber(const uint8_t*& at, const uint8_t* end, uint64_t& value) {
    constexpr uint64_t limit = uint64_t{1} << 63;
    value = 0;
    uint64_t shift = 1;
    while (at < end) {
        const uint8_t byte = *at++;
        const uint64_t low = byte & 0x7Fu;
        if (low != 0 && shift > (limit - value) / low) return false;
        value += low * shift;
        if ((byte & 0x80) != 0) return true;
        if (shift > (limit >> 7)) return false;
        shift <<= 7;
        if (shift > limit - value) return false;
        value += shift;
    }
    return false;
}

bool damaged(Applied& applied, const std::string& what) {
    return applyFailed(applied, ApplyFault::patch, "is damaged or cut short (" + what + ")");
}

// The new file as the actions make it, and its CRC-32 as it goes.
struct Making {
    const ApplySource& image;
    const ApplyTarget& target;
    Applied& applied;
    std::vector<uint8_t>& piece;
    uint32_t crc;
};

bool put(Making& m, const uint8_t* bytes, size_t count) {
    std::string reason;
    if (!m.target.write(m.target.context, bytes, count, reason)) return applyFailed(m.applied, ApplyFault::target, reason);
    m.crc = crc32Of(m.crc, bytes, count);
    m.applied.written += static_cast<int64_t>(count);
    return true;
}

// `count` bytes of the image from `from` on, to the new file.
bool putFromImage(Making& m, int64_t from, int64_t count) {
    while (count > 0) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(pieceBytes)));
        std::string reason;
        if (!m.image.read(m.image.context, from, m.piece.data(), n, reason))
            return applyFailed(m.applied, ApplyFault::image, reason);
        if (!put(m, m.piece.data(), n)) return false;
        from += static_cast<int64_t>(n);
        count -= static_cast<int64_t>(n);
    }
    return true;
}

// `count` bytes of the new file from `from` on (before what is made), to
// its end: in pieces that lie wholly before it, so that a copy that
// overlaps what it makes repeats the bytes as one byte at a time would.
bool putFromTarget(Making& m, int64_t from, int64_t count) {
    while (count > 0) {
        const int64_t before = m.applied.written - from;
        const size_t n = static_cast<size_t>(std::min({count, before, static_cast<int64_t>(pieceBytes)}));
        std::string reason;
        if (!m.target.readBack(m.target.context, from, m.piece.data(), n, reason))
            return applyFailed(m.applied, ApplyFault::target, reason);
        if (!put(m, m.piece.data(), n)) return false;
        from += static_cast<int64_t>(n);
        count -= static_cast<int64_t>(n);
    }
    return true;
}

// A copy's signed step from the last copy's end: its magnitude shifted up
// by one, the sign in the low bit.
bool readStep(const uint8_t*& at, const uint8_t* end, int64_t& step) {
    uint64_t data = 0;
    if (!readNumber(at, end, data)) return false;
    const int64_t magnitude = static_cast<int64_t>(data >> 1);
    step = (data & 1) != 0 ? -magnitude : magnitude;
    return true;
}

// Moves `relative` by `step`; false if it leaves [0, limit - length].
bool stepWithin(int64_t& relative, int64_t step, int64_t length, int64_t limit) {
    if ((step > 0 && relative > std::numeric_limits<int64_t>::max() - step)) return false;
    relative += step;
    return relative >= 0 && length <= limit && relative <= limit - length;
}

}  // namespace

bool applyBps(const uint8_t* patch, size_t size, const ApplySource& image, const ApplyTarget& target, bool undo,
              Applied& applied) {
    applied.format = PatchFormat::bps;
    if (undo)
        return applyFailed(applied, ApplyFault::patch,
                           "is a BPS patch, which carries no undo data: --undo takes back a PPF 3.0 patch that has them");
    if (size < magicBytes + 3 + footerBytes) return damaged(applied, "it is too short for its header and its CRC-32s");
    const uint8_t* footer = patch + size - footerBytes;
    const uint32_t patchCrc = crc32Of(0, patch, size - 4);
    if (patchCrc != little32(footer + 8))
        return applyFailed(applied, ApplyFault::patch,
                           "is damaged or cut short (its CRC-32 is " + hexCrc(patchCrc) + ", where it says " +
                               hexCrc(little32(footer + 8)) + ")");
    const uint8_t* at = patch + magicBytes;
    const uint8_t* end = footer;
    uint64_t sourceSize = 0, targetSize = 0, metadataSize = 0;
    if (!readNumber(at, end, sourceSize) || !readNumber(at, end, targetSize) || !readNumber(at, end, metadataSize) ||
        metadataSize > static_cast<uint64_t>(end - at))
        return damaged(applied, "it ends inside its header");
    at += metadataSize;

    // The image first, whole: its size, then its CRC-32.
    if (sourceSize != static_cast<uint64_t>(image.size))
        return applyFailed(applied, ApplyFault::image,
                           "the image has " + withThousands(image.size) + " bytes, the patch is for one of " +
                               withThousands(static_cast<int64_t>(sourceSize)));
    std::vector<uint8_t> piece(pieceBytes);
    uint32_t crc = 0;
    for (int64_t done = 0; done < image.size;) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(image.size - done, static_cast<int64_t>(piece.size())));
        std::string reason;
        if (!image.read(image.context, done, piece.data(), n, reason))
            return applyFailed(applied, ApplyFault::image, reason);
        crc = crc32Of(crc, piece.data(), n);
        done += static_cast<int64_t>(n);
    }
    applied.sourceCrc = little32(footer);
    if (crc != applied.sourceCrc)
        return applyFailed(applied, ApplyFault::image,
                           "the image's CRC-32 is " + hexCrc(crc) + ", the patch is for " + hexCrc(applied.sourceCrc));

    if (targetSize > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return damaged(applied, "it makes a file larger than any");
    const int64_t targetBytes = static_cast<int64_t>(targetSize);
    Making m{image, target, applied, piece, 0};
    int64_t sourceRelative = 0, targetRelative = 0;
    for (int64_t number = 1; at < end; ++number) {
        const std::string action = "action " + withThousands(number);
        uint64_t data = 0;
        if (!readNumber(at, end, data)) return damaged(applied, action + " runs past its end");
        const uint64_t command = data & 3;
        const uint64_t length64 = (data >> 2) + 1;
        if (length64 > static_cast<uint64_t>(targetBytes - applied.written))
            return damaged(applied, action + " makes more than the " + withThousands(targetBytes) + " bytes it says");
        const int64_t length = static_cast<int64_t>(length64);
        const int64_t output = applied.written;
        bool done = false;
        if (command == sourceRead) {
            if (output + length > image.size) return damaged(applied, action + " reads past the end of the image");
            done = putFromImage(m, output, length);
        } else if (command == targetRead) {
            if (static_cast<uint64_t>(end - at) < length64) return damaged(applied, action + " runs past its end");
            done = put(m, at, static_cast<size_t>(length));
            at += length;
        } else {
            int64_t step = 0;
            if (!readStep(at, end, step)) return damaged(applied, action + " runs past its end");
            if (command == sourceCopy) {
                if (!stepWithin(sourceRelative, step, length, image.size))
                    return damaged(applied, action + " copies from outside the image");
                done = putFromImage(m, sourceRelative, length);
                sourceRelative += length;
            } else {
                // TargetCopy: from what is made, which it may overlap.
                if (!stepWithin(targetRelative, step, 1, output))
                    return damaged(applied, action + " copies from bytes of the new file that are not made yet");
                done = putFromTarget(m, targetRelative, length);
                targetRelative += length;
            }
        }
        if (!done) return false;
    }
    if (applied.written != targetBytes)
        return damaged(applied, "its actions make " + withThousands(applied.written) + " of the " +
                                    withThousands(targetBytes) + " bytes it says");
    applied.targetCrc = little32(footer + 4);
    if (m.crc != applied.targetCrc)
        return applyFailed(applied, ApplyFault::patch,
                           "is damaged (the file it makes has the CRC-32 " + hexCrc(m.crc) + ", where it says " +
                               hexCrc(applied.targetCrc) + ")");
    return true;
}
