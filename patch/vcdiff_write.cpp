#include "patch/vcdiff_write.h"

#include <algorithm>
#include <array>

#include "patch/copy_parse.h"

namespace {

const uint8_t vcdiffMagic[] = {0xD6, 0xC3, 0xC4, 0x00};
constexpr uint8_t headerAppHeader = 0x04;  // the header's indicator: an application header follows
constexpr uint8_t windowSource = 0x01;     // the window's indicator: it copies from a source segment
constexpr uint8_t windowAdler32 = 0x04;    // and carries the Adler-32 of its target bytes
constexpr uint8_t noCompression = 0x00;    // the delta indicator: no section compressed

// The default code table's single instructions: RUN with its size in the
// instruction section, ADD of 1 to 17 bytes in the opcode (or any size
// after opcode 1), and for each address mode 16 COPY opcodes: the size in
// the instruction section, then sizes 4 to 18.
constexpr uint8_t opRun = 0;
constexpr uint8_t opAdd = 1;
constexpr int64_t addInOpcode = 17;
constexpr uint8_t opCopy = 19;
constexpr uint8_t copyOpcodesPerMode = 16;
constexpr int64_t copyInOpcodeFrom = 4;
constexpr int64_t copyInOpcodeTo = 18;

constexpr int64_t runFrom = 8;  // equal bytes that a RUN takes rather than an ADD

// The address caches of the default code table: four near slots (modes 2
// to 5) and a same cache of 3 x 256 (modes 6 to 8), emptied in each window.
constexpr int nearSlots = 4;
constexpr int sameSize = 3 * 256;
constexpr uint8_t modeSelf = 0;
constexpr uint8_t modeHere = 1;
constexpr uint8_t modeNear = 2;
constexpr uint8_t modeSame = 2 + nearSlots;

// VCDIFF's integers: base 128, most significant digit first, each but the
// last with its high bit set.
void putInteger(std::vector<uint8_t>& to, uint64_t value) {
    uint8_t digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1) to.push_back(static_cast<uint8_t>(digits[--n] | 0x80));
    to.push_back(digits[0]);
}


// One window's three sections as they are built, and the last
// instruction, which the next may share an opcode with.
struct Window {
    std::vector<uint8_t> data, instructions, addresses;
    std::array<uint64_t, nearSlots> nearCache{};
    int nextSlot = 0;
    std::array<uint64_t, sameSize> sameCache{};
    uint64_t sourceLength = 0;
    bool copies = false;
    // The last instruction, if it is alone in its opcode with its size in
    // it: an ADD of 1 to 4 bytes or a COPY of 4 to 6, at instructions[lastAt].
    enum { none, add, copy } last = none;
    size_t lastAt = 0;
    uint64_t lastSize = 0;
    uint8_t lastMode = 0;
};

// The default code table's double opcodes: an ADD of 1 to 4 bytes and a
// COPY of 4 to 6 in modes 0 to 5 or of 4 in modes 6 to 8; a COPY of 4
// and an ADD of 1.
constexpr uint8_t opAddCopy = 163;
constexpr uint8_t opAddCopySame = 235;
constexpr uint8_t opCopyAdd = 247;

// COPY of `size` bytes from address `address` of the window's address
// space, the target being at `here` (the source segment's length and the
// target bytes written so far), in the mode that writes the address in the
// fewest bytes; the caches then learn the address, as the decoder's do.
void putCopy(Window& w, uint64_t address, uint64_t here, uint64_t size) {
    uint8_t mode = modeSelf;
    uint64_t value = address;
    const size_t sameSlot = static_cast<size_t>(address % sameSize);
    if (w.sameCache[sameSlot] == address) {
        mode = static_cast<uint8_t>(modeSame + sameSlot / 256);
    } else {
        if (vcdiffIntegerBytes(here - address) < vcdiffIntegerBytes(value)) {
            mode = modeHere;
            value = here - address;
        }
        for (int i = 0; i < nearSlots; ++i) {
            const uint64_t recent = w.nearCache[static_cast<size_t>(i)];
            if (address >= recent && vcdiffIntegerBytes(address - recent) < vcdiffIntegerBytes(value)) {
                mode = static_cast<uint8_t>(modeNear + i);
                value = address - recent;
            }
        }
    }
    const bool joins = w.last == Window::add && size >= 4 && (mode < modeSame ? size <= 6 : size == 4);
    if (joins) {
        const uint64_t add = w.lastSize, m = mode;
        w.instructions[w.lastAt] = mode < modeSame
                                       ? static_cast<uint8_t>(opAddCopy + 12 * m + 3 * (add - 1) + (size - 4))
                                       : static_cast<uint8_t>(opAddCopySame + 4 * (m - modeSame) + (add - 1));
        w.last = Window::none;
    } else {
        const uint8_t first = static_cast<uint8_t>(opCopy + copyOpcodesPerMode * mode);
        if (size >= copyInOpcodeFrom && size <= copyInOpcodeTo) {
            w.last = size == 4 ? Window::copy : Window::none;
            w.lastAt = w.instructions.size();
            w.lastMode = mode;
            w.instructions.push_back(static_cast<uint8_t>(first + size - copyInOpcodeFrom + 1));
        } else {
            w.last = Window::none;
            w.instructions.push_back(first);
            putInteger(w.instructions, size);
        }
    }
    if (mode >= modeSame) {
        w.addresses.push_back(static_cast<uint8_t>(sameSlot % 256));
    } else {
        putInteger(w.addresses, value);
    }
    w.nearCache[static_cast<size_t>(w.nextSlot)] = address;
    w.nextSlot = (w.nextSlot + 1) % nearSlots;
    w.sameCache[sameSlot] = address;
    w.copies = true;
}

void putAdd(Window& w, const uint8_t* bytes, int64_t count) {
    if (count <= 0) return;
    w.data.insert(w.data.end(), bytes, bytes + count);
    if (count == 1 && w.last == Window::copy) {
        w.instructions[w.lastAt] = static_cast<uint8_t>(opCopyAdd + w.lastMode);
        w.last = Window::none;
        return;
    }
    if (count <= addInOpcode) {
        w.last = count <= 4 ? Window::add : Window::none;
        w.lastAt = w.instructions.size();
        w.lastSize = static_cast<uint64_t>(count);
        w.instructions.push_back(static_cast<uint8_t>(opAdd + count));
    } else {
        w.last = Window::none;
        w.instructions.push_back(opAdd);
        putInteger(w.instructions, static_cast<uint64_t>(count));
    }
}

// New bytes: RUN for each stretch of runFrom or more equal bytes, ADD for
// what lies between.
void putLiterals(Window& w, const uint8_t* bytes, int64_t count) {
    int64_t added = 0;
    for (int64_t i = 0; i < count;) {
        int64_t j = i + 1;
        while (j < count && bytes[j] == bytes[i]) ++j;
        if (j - i >= runFrom) {
            putAdd(w, bytes + added, i - added);
            w.instructions.push_back(opRun);
            putInteger(w.instructions, static_cast<uint64_t>(j - i));
            w.data.push_back(bytes[i]);
            w.last = Window::none;
            added = j;
        }
        i = j;
    }
    putAdd(w, bytes + added, count - added);
}

void putBigEndian32(std::vector<uint8_t>& to, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) to.push_back(static_cast<uint8_t>(value >> shift));
}

// The patch as its windows are made: the window that holds the target's
// bytes from `at` on, each window written into `patch` when the
// operations pass its end.
struct VcdiffWriter {
    std::vector<uint8_t>* patch = nullptr;
    const ChangedBytes* changes = nullptr;
    const ImageSums* sums = nullptr;
    const OldRegion* region = nullptr;
    int64_t number = -1;  // of the window open, -1 before the first
    int64_t start = 0, end = 0;
    Segment segment{0, 0, 0, 0};
    Window w;
    int64_t at = 0;    // the target bytes placed so far
    size_t run = 0;    // the first run that does not end before `at`
};

// A copy of target bytes [at, to) from their own place.
void putUnchanged(VcdiffWriter& v, int64_t to) {
    if (to <= v.at) return;
    putCopy(v.w, static_cast<uint64_t>(v.at - v.segment.start),
            v.w.sourceLength + static_cast<uint64_t>(v.at - v.start), static_cast<uint64_t>(to - v.at));
    v.at = to;
}

void closeWindow(VcdiffWriter& v) {
    putUnchanged(v, v.end);
    Window& w = v.w;
    std::vector<uint8_t> delta;
    putInteger(delta, static_cast<uint64_t>(v.end - v.start));
    delta.push_back(noCompression);
    putInteger(delta, w.data.size());
    putInteger(delta, w.instructions.size());
    putInteger(delta, w.addresses.size());
    putBigEndian32(delta, v.sums->adler[static_cast<size_t>(v.number)]);
    std::vector<uint8_t>& patch = *v.patch;
    patch.push_back(static_cast<uint8_t>(windowAdler32 | (w.copies ? windowSource : 0)));
    if (w.copies) {
        putInteger(patch, w.sourceLength);
        putInteger(patch, static_cast<uint64_t>(v.segment.start));
    }
    putInteger(patch, delta.size() + w.data.size() + w.instructions.size() + w.addresses.size());
    patch.insert(patch.end(), delta.begin(), delta.end());
    patch.insert(patch.end(), w.data.begin(), w.data.end());
    patch.insert(patch.end(), w.instructions.begin(), w.instructions.end());
    patch.insert(patch.end(), w.addresses.begin(), w.addresses.end());
}

// Opens the next window. One that holds changed bytes has the region in
// its source segment (patch/copy_parse.h gives the same segment to the
// parse); any other copies from its own bytes alone.
void openWindow(VcdiffWriter& v) {
    ++v.number;
    v.start = v.number * vcdiffWindowBytes;
    v.end = std::min(v.start + vcdiffWindowBytes, v.sums->size);
    const std::vector<ChangedRun>& runs = v.changes->runs;
    while (v.run < runs.size() && runs[v.run].offset + runs[v.run].count <= v.start) ++v.run;
    const bool changed = v.run < runs.size() && runs[v.run].offset < v.end;
    v.segment = changed ? vcdiffSegment(v.start, v.end, *v.region) : Segment{v.start, v.end, v.start, v.start};
    // The sections are taken once and emptied for each window.
    Window& w = v.w;
    w.data.clear();
    w.instructions.clear();
    w.addresses.clear();
    w.nearCache.fill(0);
    w.nextSlot = 0;
    w.sameCache.fill(0);
    w.copies = false;
    w.last = Window::none;
    v.w.sourceLength = static_cast<uint64_t>(v.segment.end - v.segment.start);
}

bool takeOps(void* context, const CopyOp* ops, size_t count, const uint8_t* literals) {
    VcdiffWriter& v = *static_cast<VcdiffWriter*>(context);
    for (size_t k = 0; k < count; ++k) {
        const CopyOp& op = ops[k];
        while (op.target >= v.end) {
            closeWindow(v);
            openWindow(v);
        }
        putUnchanged(v, op.target);
        const uint64_t here = v.w.sourceLength + static_cast<uint64_t>(op.target - v.start);
        switch (op.kind) {
        case CopyKind::literal:
            putLiterals(v.w, literals + op.from, op.count);
            break;
        case CopyKind::old:
            putCopy(v.w, static_cast<uint64_t>(op.from - v.segment.start), here, static_cast<uint64_t>(op.count));
            break;
        case CopyKind::target:
            putCopy(v.w, v.w.sourceLength + static_cast<uint64_t>(op.from - v.start), here,
                    static_cast<uint64_t>(op.count));
            break;
        }
        v.at = op.target + op.count;
    }
    return true;
}

}  // namespace

void vcdiffPatch(const ImagePatch& imagePatch, const OldRegion& region, const ChangedBytes& changes, const ImageSums& sums, const std::string& targetName,
                 const std::string& sourceName, std::vector<uint8_t>& patch) {
    patch.assign(vcdiffMagic, vcdiffMagic + sizeof vcdiffMagic);
    patch.push_back(headerAppHeader);
    const std::string appHeader = targetName + "//" + sourceName + "/";
    putInteger(patch, appHeader.size());
    patch.insert(patch.end(), appHeader.begin(), appHeader.end());
    if (sums.size == 0) return;

    // Room for the patch at once (patch/copy_parse.h), and for each
    // window's header.
    patch.reserve(patch.size() + copyPatchRoom(changes) + 64 * static_cast<size_t>(sums.size / vcdiffWindowBytes + 1));
    VcdiffWriter v;
    v.patch = &patch;
    v.changes = &changes;
    v.sums = &sums;
    v.region = &region;
    openWindow(v);
    parseCopies(imagePatch, changes, region, sums.size, CopyFormat::vcdiff, vcdiffWindowBytes, {&v, takeOps});
    for (;;) {
        closeWindow(v);
        if (v.end >= sums.size) break;
        openWindow(v);
    }
}

int32_t vcdiffIntegerBytes(uint64_t value) {
    if (value < (uint64_t{1} << 7)) return 1;
    if (value < (uint64_t{1} << 14)) return 2;
    if (value < (uint64_t{1} << 21)) return 3;
    if (value < (uint64_t{1} << 28)) return 4;
    int32_t n = 5;
    for (value >>= 35; value != 0; value >>= 7) ++n;
    return n;
}
