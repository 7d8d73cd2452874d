#include "patch/vcdiff_write.h"

#include <algorithm>
#include <array>

#include "patch/source_match.h"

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

int integerBytes(uint64_t value) {
    int n = 1;
    while (value >>= 7) ++n;
    return n;
}

// One window's three sections as they are built.
struct Window {
    std::vector<uint8_t> data, instructions, addresses;
    std::array<uint64_t, nearSlots> nearCache{};
    int nextSlot = 0;
    std::array<uint64_t, sameSize> sameCache{};
    uint64_t sourceLength = 0;
    bool copies = false;
};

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
        if (integerBytes(here - address) < integerBytes(value)) {
            mode = modeHere;
            value = here - address;
        }
        for (int i = 0; i < nearSlots; ++i) {
            const uint64_t near = w.nearCache[static_cast<size_t>(i)];
            if (address >= near && integerBytes(address - near) < integerBytes(value)) {
                mode = static_cast<uint8_t>(modeNear + i);
                value = address - near;
            }
        }
    }
    const uint8_t first = static_cast<uint8_t>(opCopy + copyOpcodesPerMode * mode);
    if (size >= copyInOpcodeFrom && size <= copyInOpcodeTo) {
        w.instructions.push_back(static_cast<uint8_t>(first + size - copyInOpcodeFrom + 1));
    } else {
        w.instructions.push_back(first);
        putInteger(w.instructions, size);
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
    if (count <= addInOpcode) {
        w.instructions.push_back(static_cast<uint8_t>(opAdd + count));
    } else {
        w.instructions.push_back(opAdd);
        putInteger(w.instructions, static_cast<uint64_t>(count));
    }
    w.data.insert(w.data.end(), bytes, bytes + count);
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
            added = j;
        }
        i = j;
    }
    putAdd(w, bytes + added, count - added);
}

// The new bytes[0, count) at target offset `offset` of the window: copies
// from the source where they are found there, literals between.
void putNewBytes(Window& w, const SourceIndex& index, const uint8_t* bytes, int64_t count, int64_t offset) {
    int64_t literal = 0;
    for (int64_t i = 0; i + matchFrom <= count;) {
        int64_t place = 0;
        const int64_t length = longestMatch(index, bytes + i, count - i, place);
        if (length < matchFrom) {
            ++i;
            continue;
        }
        putLiterals(w, bytes + literal, i - literal);
        putCopy(w, static_cast<uint64_t>(place), w.sourceLength + static_cast<uint64_t>(offset + i),
                static_cast<uint64_t>(length));
        i += length;
        literal = i;
    }
    putLiterals(w, bytes + literal, count - literal);
}

void putBigEndian32(std::vector<uint8_t>& to, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) to.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

bool vcdiffPatch(std::FILE* source, const ChangedBytes& changes, const ImageSums& sums, const std::string& targetName,
                 const std::string& sourceName, std::vector<uint8_t>& patch, std::string& reason) {
    patch.assign(vcdiffMagic, vcdiffMagic + sizeof vcdiffMagic);
    patch.push_back(headerAppHeader);
    const std::string appHeader = targetName + "//" + sourceName + "/";
    putInteger(patch, appHeader.size());
    patch.insert(patch.end(), appHeader.begin(), appHeader.end());

    size_t run = 0;  // the first run that does not end before the window
    for (int64_t start = 0, number = 0; start < sums.size; start += vcdiffWindowBytes, ++number) {
        const int64_t end = std::min(start + vcdiffWindowBytes, sums.size);
        Window w;
        // The source segment is the same bytes of the image: an unchanged
        // byte is copied from its own place.
        w.sourceLength = static_cast<uint64_t>(end - start);
        SourceIndex index;
        if (run < changes.runs.size() && changes.runs[run].offset < end &&
            !indexSource(source, start, end, changes, run, index, reason))
            return false;
        int64_t at = start;
        for (; run < changes.runs.size() && changes.runs[run].offset < end; ++run) {
            const ChangedRun& r = changes.runs[run];
            const int64_t from = std::max(r.offset, start);
            const int64_t to = std::min(r.offset + r.count, end);
            if (from > at)
                putCopy(w, static_cast<uint64_t>(at - start), w.sourceLength + static_cast<uint64_t>(at - start),
                        static_cast<uint64_t>(from - at));
            putNewBytes(w, index, changes.after.data() + r.at + (from - r.offset), to - from, from - start);
            at = to;
            if (r.offset + r.count > end) break;  // the rest of it in the next window
        }
        if (at < end)
            putCopy(w, static_cast<uint64_t>(at - start), w.sourceLength + static_cast<uint64_t>(at - start),
                    static_cast<uint64_t>(end - at));

        std::vector<uint8_t> delta;
        putInteger(delta, static_cast<uint64_t>(end - start));
        delta.push_back(noCompression);
        putInteger(delta, w.data.size());
        putInteger(delta, w.instructions.size());
        putInteger(delta, w.addresses.size());
        putBigEndian32(delta, sums.adler[static_cast<size_t>(number)]);
        delta.insert(delta.end(), w.data.begin(), w.data.end());
        delta.insert(delta.end(), w.instructions.begin(), w.instructions.end());
        delta.insert(delta.end(), w.addresses.begin(), w.addresses.end());

        patch.push_back(static_cast<uint8_t>(windowAdler32 | (w.copies ? windowSource : 0)));
        if (w.copies) {
            putInteger(patch, w.sourceLength);
            putInteger(patch, static_cast<uint64_t>(start));
        }
        putInteger(patch, delta.size());
        patch.insert(patch.end(), delta.begin(), delta.end());
    }
    return true;
}
