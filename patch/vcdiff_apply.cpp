#include "patch/vcdiff_apply.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "common/thousands.h"
#include "patch/adler32.h"

namespace {

constexpr size_t magicBytes = 4;
// The header's indicator.
constexpr uint8_t headerDecompress = 0x01;  // a secondary compressor's id follows
constexpr uint8_t headerCodeTable = 0x02;   // a code table of the patch's own follows
constexpr uint8_t headerAppHeader = 0x04;   // an application header follows (the common tool's extension)
// The window's indicator.
constexpr uint8_t windowSource = 0x01;   // it copies from a segment of the image
constexpr uint8_t windowTarget = 0x02;   // or of the new file made so far
constexpr uint8_t windowAdler32 = 0x04;  // it carries the Adler-32 of its target (the common tool's extension)

// The instructions of a code table entry, as RFC 3284 numbers them.
enum : uint8_t { opNoop = 0, opAdd = 1, opRun = 2, opCopy = 3 };

struct Half {
    uint8_t type;
    uint8_t size;  // 0: the size follows in the instruction section
    uint8_t mode;  // COPY's address mode
};
struct Code {
    Half first;
    Half second;
};
using CodeTable = std::array<Code, 256>;

// The default code table (RFC 3284, 5.6): RUN; ADD of sizes 0 to 17; for
// each of the nine address modes COPY of sizes 0 and 4 to 18; ADD of 1 to 4
// with COPY of 4 to 6 in modes 0 to 5, with COPY of 4 in modes 6 to 8;
// COPY of 4 with ADD of 1 in each mode.
CodeTable makeDefaultCodeTable() {
    CodeTable table{};
    size_t i = 0;
    const Half none = {opNoop, 0, 0};
    table[i++] = {{opRun, 0, 0}, none};
    for (uint8_t size = 0; size <= 17; ++size) table[i++] = {{opAdd, size, 0}, none};
    for (uint8_t mode = 0; mode <= 8; ++mode) {
        table[i++] = {{opCopy, 0, mode}, none};
        for (uint8_t size = 4; size <= 18; ++size) table[i++] = {{opCopy, size, mode}, none};
    }
    for (uint8_t mode = 0; mode <= 5; ++mode)
        for (uint8_t add = 1; add <= 4; ++add)
            for (uint8_t copy = 4; copy <= 6; ++copy) table[i++] = {{opAdd, add, 0}, {opCopy, copy, mode}};
    for (uint8_t mode = 6; mode <= 8; ++mode)
        for (uint8_t add = 1; add <= 4; ++add) table[i++] = {{opAdd, add, 0}, {opCopy, 4, mode}};
    for (uint8_t mode = 0; mode <= 8; ++mode) table[i++] = {{opCopy, 4, mode}, {opAdd, 1, 0}};
    return table;
}

const CodeTable& defaultCodeTable() {
    static const CodeTable table = makeDefaultCodeTable();
    return table;
}

// The address caches of the default code table: four near slots (modes 2
// to 5) and a same cache of 3 x 256 (modes 6 to 8), emptied at each window.
constexpr size_t nearSlots = 4;
constexpr size_t sameSize = 3 * 256;
constexpr uint8_t modeSelf = 0;
constexpr uint8_t modeHere = 1;
constexpr uint8_t modeNear = 2;
constexpr uint8_t modeSame = 2 + nearSlots;
constexpr uint8_t modeLast = modeSame + sameSize / 256 - 1;

struct Caches {
    std::array<uint64_t, nearSlots> nearCache{};
    size_t nextSlot = 0;
    std::array<uint64_t, sameSize> sameCache{};
};

// Bytes [at, end) of the patch, read from the front.
struct Section {
    const uint8_t* at;
    const uint8_t* end;
};

// VCDIFF's integers: base 128, most significant digit first, each but the
// last with its high bit set. False if the section ends first or the value
// is past 64 bits.
bool readInteger(Section& s, uint64_t& value) {
    value = 0;
    while (s.at < s.end) {
        if (value > (std::numeric_limits<uint64_t>::max() >> 7)) return false;
        const uint8_t digit = *s.at++;
        value = value << 7 | (digit & 0x7Fu);
        if ((digit & 0x80) == 0) return true;
    }
    return false;
}

bool readByte(Section& s, uint8_t& value) {
    if (s.at >= s.end) return false;
    value = *s.at++;
    return true;
}

const char* compressorName(uint8_t id) {
    switch (id) {
    case 1:
        return "DJW";
    case 2:
        return "LZMA";
    case 16:
        return "FGK";
    default:
        return nullptr;
    }
}

// One window as its header gives it.
struct WindowHeader {
    int64_t number;  // from 1
    uint8_t indicator;
    uint64_t segmentLength, segmentPosition;
    uint64_t targetLength;
    uint32_t adler;
    Section data, instructions, addresses;
};

// What decoding a window needs besides its header.
struct Decoder {
    const ApplySource& image;
    const ApplyTarget& target;
    Applied& applied;
    std::vector<uint8_t>& window;  // its target, made here
};

// A count of the patch's, as a message shows it.
std::string shownCount(uint64_t value) {
    return withThousands(static_cast<int64_t>(std::min<uint64_t>(value, std::numeric_limits<int64_t>::max())));
}

bool damaged(Applied& applied, int64_t number, const std::string& what) {
    return applyFailed(applied, ApplyFault::patch,
                       "is damaged or cut short (window " + withThousands(number) + ": " + what + ")");
}

// Copies `count` bytes of the window's source segment from `from` on into
// the window at `to`: from the image, or from the new file made so far.
bool copySegment(Decoder& d, const WindowHeader& w, uint64_t from, uint8_t* to, size_t count) {
    std::string reason;
    const int64_t offset = static_cast<int64_t>(w.segmentPosition + from);
    if ((w.indicator & windowSource) != 0) {
        if (d.image.read(d.image.context, offset, to, count, reason)) return true;
        return applyFailed(d.applied, ApplyFault::image, reason);
    }
    if (d.target.readBack(d.target.context, offset, to, count, reason)) return true;
    return applyFailed(d.applied, ApplyFault::target, reason);
}

// The address of a COPY in `mode`, read from the addresses section, with
// the target at `here` in the window's address space; the caches then
// learn it. False if the section ends first or the address is not below
// `here`.
bool decodeAddress(Section& addresses, uint8_t mode, uint64_t here, Caches& caches, uint64_t& address) {
    uint64_t value = 0;
    if (mode >= modeSame) {
        uint8_t slot = 0;
        if (!readByte(addresses, slot)) return false;
        address = caches.sameCache[static_cast<size_t>(mode - modeSame) * 256 + slot];
    } else {
        if (!readInteger(addresses, value)) return false;
        if (mode == modeSelf) {
            address = value;
        } else if (mode == modeHere) {
            if (value > here) return false;
            address = here - value;
        } else {
            const uint64_t near = caches.nearCache[static_cast<size_t>(mode - modeNear)];
            if (value > std::numeric_limits<uint64_t>::max() - near) return false;
            address = near + value;
        }
    }
    if (address >= here) return false;
    caches.nearCache[caches.nextSlot] = address;
    caches.nextSlot = (caches.nextSlot + 1) % nearSlots;
    caches.sameCache[static_cast<size_t>(address % sameSize)] = address;
    return true;
}

// Runs the window's instructions into d.window, which holds
// w.targetLength bytes; false with the failure.
bool decodeWindow(Decoder& d, WindowHeader& w) {
    const CodeTable& table = defaultCodeTable();
    Caches caches;
    uint8_t* out = d.window.data();
    const uint64_t length = w.targetLength;
    uint64_t made = 0;
    while (w.instructions.at < w.instructions.end) {
        const Code& code = table[*w.instructions.at++];
        for (const Half* half : {&code.first, &code.second}) {
            if (half->type == opNoop) continue;
            uint64_t size = half->size;
            if (size == 0 && !readInteger(w.instructions, size))
                return damaged(d.applied, w.number, "an instruction's size runs past its section");
            if (size > length - made)
                return damaged(d.applied, w.number,
                               "its instructions make more than its " + withThousands(static_cast<int64_t>(length)) + " bytes");
            const size_t n = static_cast<size_t>(size);
            if (half->type == opAdd) {
                if (static_cast<size_t>(w.data.end - w.data.at) < n)
                    return damaged(d.applied, w.number, "an ADD reads past its data section");
                // (A size of 0 copies nothing, and `out` may be null.)
                if (n > 0) std::memcpy(out + made, w.data.at, n);
                w.data.at += n;
            } else if (half->type == opRun) {
                uint8_t byte = 0;
                if (!readByte(w.data, byte)) return damaged(d.applied, w.number, "a RUN reads past its data section");
                if (n > 0) std::memset(out + made, byte, n);
            } else {
                uint64_t address = 0;
                if (half->mode > modeLast ||
                    !decodeAddress(w.addresses, half->mode, w.segmentLength + made, caches, address))
                    return damaged(d.applied, w.number, "a COPY's address lies outside what the window has");
                // The address space is the source segment, then the target
                // as it is made: a copy from the target may overlap what it
                // makes, and is made in pieces that lie before it.
                for (uint64_t left = size; left > 0;) {
                    uint64_t piece = 0;
                    if (address < w.segmentLength) {
                        piece = std::min(left, w.segmentLength - address);
                        if (!copySegment(d, w, address, out + made, static_cast<size_t>(piece))) return false;
                    } else {
                        const uint64_t from = address - w.segmentLength;
                        piece = std::min(left, made - from);
                        std::memcpy(out + made, out + from, static_cast<size_t>(piece));
                    }
                    made += piece;
                    address += piece;
                    left -= piece;
                }
                continue;
            }
            made += size;
        }
    }
    if (made != length)
        return damaged(d.applied, w.number,
                       "its instructions make " + withThousands(static_cast<int64_t>(made)) + " of its " +
                           withThousands(static_cast<int64_t>(length)) + " bytes");
    if (w.data.at != w.data.end || w.addresses.at != w.addresses.end)
        return damaged(d.applied, w.number, "its instructions leave some of its data or addresses unread");
    return true;
}

// Reads the header of the window at `s` (which moves past it) into `w`;
// false with the failure.
bool readWindowHeader(Section& s, const ApplySource& image, WindowHeader& w, Applied& applied) {
    if (!readByte(s, w.indicator)) return damaged(applied, w.number, "it ends inside its header");
    if ((w.indicator & ~(windowSource | windowTarget | windowAdler32)) != 0)
        return damaged(applied, w.number, "its indicator has bits that VCDIFF does not define");
    if ((w.indicator & windowSource) != 0 && (w.indicator & windowTarget) != 0)
        return damaged(applied, w.number, "it copies both from the image and from the new file");
    w.segmentLength = w.segmentPosition = 0;
    if ((w.indicator & (windowSource | windowTarget)) != 0 &&
        (!readInteger(s, w.segmentLength) || !readInteger(s, w.segmentPosition)))
        return damaged(applied, w.number, "it ends inside its header");
    uint64_t deltaLength = 0;
    if (!readInteger(s, deltaLength)) return damaged(applied, w.number, "it ends inside its header");
    if (deltaLength > static_cast<uint64_t>(s.end - s.at))
        return damaged(applied, w.number, "its delta runs past the end of the patch");
    Section delta{s.at, s.at + deltaLength};
    s.at = delta.end;
    uint8_t deltaIndicator = 0;
    uint64_t dataLength = 0, instructionsLength = 0, addressesLength = 0;
    if (!readInteger(delta, w.targetLength) || !readByte(delta, deltaIndicator) || !readInteger(delta, dataLength) ||
        !readInteger(delta, instructionsLength) || !readInteger(delta, addressesLength))
        return damaged(applied, w.number, "its delta ends inside its header");
    if (deltaIndicator != 0)
        return damaged(applied, w.number, "its sections are compressed, but the patch names no compressor");
    w.adler = 0;
    if ((w.indicator & windowAdler32) != 0) {
        if (delta.end - delta.at < 4) return damaged(applied, w.number, "its delta ends inside its header");
        for (int i = 0; i < 4; ++i) w.adler = w.adler << 8 | *delta.at++;
    }
    const uint64_t left = static_cast<uint64_t>(delta.end - delta.at);
    if (dataLength > left || instructionsLength > left - dataLength ||
        addressesLength != left - dataLength - instructionsLength)
        return damaged(applied, w.number, "its sections are not the length that its delta gives");
    w.data = {delta.at, delta.at + dataLength};
    w.instructions = {w.data.end, w.data.end + instructionsLength};
    w.addresses = {w.instructions.end, delta.end};

    const std::string number = withThousands(w.number);
    if (w.targetLength > static_cast<uint64_t>(vcdiffTargetWindowLimit))
        return applyFailed(applied, ApplyFault::patch,
                           "window " + number + " makes " + shownCount(w.targetLength) + " bytes, more than the " + withThousands(vcdiffTargetWindowLimit) +
                               " that vardpatch makes in one window");
    // The segment lies in the image, or in what was made before the window.
    const uint64_t within = (w.indicator & windowSource) != 0 ? static_cast<uint64_t>(image.size)
                                                               : static_cast<uint64_t>(applied.written);
    if (w.segmentLength > within || w.segmentPosition > within - w.segmentLength) {
        if ((w.indicator & windowSource) == 0)
            return damaged(applied, w.number, "it copies from bytes of the new file that are not made yet");
        return applyFailed(applied, ApplyFault::image,
                           "the image is not the one this patch is for (it has " + withThousands(image.size) +
                               " bytes, and window " + number + " reads " +
                               shownCount(w.segmentLength) + " from byte " + shownCount(w.segmentPosition) +
                               " on)");
    }
    return true;
}

}  // namespace

bool applyVcdiff(const uint8_t* patch, size_t size, const ApplySource& image, const ApplyTarget& target, bool undo,
                 Applied& applied) {
    applied.format = PatchFormat::vcdiff;
    if (undo)
        return applyFailed(applied, ApplyFault::patch,
                           "is a VCDIFF patch, which carries no undo data: --undo takes back a PPF 3.0 patch that has them");
    Section s{patch + std::min(size, magicBytes), patch + size};
    uint8_t indicator = 0;
    const std::string cutShort = "is damaged or cut short (it ends inside its header)";
    if (!readByte(s, indicator)) return applyFailed(applied, ApplyFault::patch, cutShort);
    if ((indicator & ~(headerDecompress | headerCodeTable | headerAppHeader)) != 0)
        return applyFailed(applied, ApplyFault::patch,
                           "is damaged (its header's indicator has bits that VCDIFF does not define)");
    if ((indicator & headerDecompress) != 0) {
        uint8_t id = 0;
        if (!readByte(s, id)) return applyFailed(applied, ApplyFault::patch, cutShort);
        const char* name = compressorName(id);
        return applyFailed(applied, ApplyFault::patch,
                           "uses secondary compression (compressor " + std::to_string(id) +
                               (name != nullptr ? std::string(", ") + name : std::string()) +
                               "), which vardpatch does not undo: xdelta3 -d applies it, and xdelta3 -e -S none makes "
                               "a patch without it");
    }
    if ((indicator & headerCodeTable) != 0)
        return applyFailed(applied, ApplyFault::patch,
                           "brings a code table of its own (VCD_CODETABLE), which vardpatch does not read");
    if ((indicator & headerAppHeader) != 0) {
        // The names of the files in it are not compared: players rename
        // their images.
        uint64_t length = 0;
        if (!readInteger(s, length) || length > static_cast<uint64_t>(s.end - s.at))
            return applyFailed(applied, ApplyFault::patch, cutShort);
        s.at += length;
    }

    std::vector<uint8_t> window;
    Decoder d{image, target, applied, window};
    for (int64_t number = 1; s.at < s.end; ++number) {
        WindowHeader w{};
        w.number = number;
        if (!readWindowHeader(s, image, w, applied)) return false;
        // Grown to the largest window, never shrunk.
        if (window.size() < w.targetLength) window.resize(static_cast<size_t>(w.targetLength));
        if (!decodeWindow(d, w)) return false;
        const size_t length = static_cast<size_t>(w.targetLength);
        if ((w.indicator & windowAdler32) != 0) {
            if (adler32Of(1, window.data(), length) != w.adler) {
                // A window that copies from the image is the image's to
                // answer for; any other is the patch's.
                if ((w.indicator & windowSource) == 0)
                    return damaged(applied, number, "its checksum differs from the bytes it makes");
                return applyFailed(applied, ApplyFault::image,
                                   "the image is not the one this patch is for (window " + withThousands(number) +
                                       "'s checksum differs)");
            }
            ++applied.checked;
        }
        std::string reason;
        if (length > 0 && !target.write(target.context, window.data(), length, reason))
            return applyFailed(applied, ApplyFault::target, reason);
        applied.written += static_cast<int64_t>(length);
        ++applied.pieces;
    }
    return true;
}
