// The appliers of patch/ on small patches built here field by field:
// VCDIFF's instructions, address caches and windows from the image and
// from the new file, BPS's four actions, PPF's records with their undo
// data and block check; and each refusal with its message and whose fault
// it is: a window whose checksum differs (named by its number), a CRC-32
// that is not the image's, undo data that the image does not hold, a block
// check that differs, secondary compression, and patches cut short at
// every byte. A refusal that comes before the first byte is written must
// leave the target empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "patch/adler32.h"
#include "patch/patch_apply.h"
#include "patch/vcdiff_apply.h"
#include "tests/support/memory_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct Outcome {
    bool done;
    Applied applied;
    Bytes made;
};

Outcome applyTo(const Bytes& patch, const Bytes& image, bool undo = false) {
    Outcome o{false, {}, {}};
    ApplySource source;
    source.context = const_cast<Bytes*>(&image);
    source.size = static_cast<int64_t>(image.size());
    source.read = readMemory;
    ApplyTarget target;
    target.context = &o.made;
    target.write = writeMemory;
    target.readBack = readMemory;
    o.done = applyPatch(patch.data(), patch.size(), source, target, undo, o.applied);
    return o;
}

// CRC-32 (reflected 0xEDB88320) a bit at a time, apart from the tool's.
uint32_t crc32Bitwise(const Bytes& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0xEDB88320u : 0u);
    }
    return ~crc;
}

Bytes little(uint64_t value, int count) {
    Bytes bytes;
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return bytes;
}

// ---- VCDIFF ----

// VCDIFF's integers: base 128, most significant digit first.
Bytes integer(uint64_t value) {
    Bytes digits;
    do {
        digits.insert(digits.begin(), static_cast<uint8_t>((value & 0x7F) | (digits.empty() ? 0 : 0x80)));
        value >>= 7;
    } while (value != 0);
    return digits;
}

const Bytes vcdiffMagic = {0xD6, 0xC3, 0xC4, 0x00};
constexpr uint8_t winSource = 0x01, winTarget = 0x02, winAdler = 0x04;

// The default code table's single opcodes.
uint8_t addOf(int size) { return static_cast<uint8_t>(1 + size); }         // sizes 1 to 17 (0: size follows)
uint8_t copyOf(int mode, int size) {                                        // sizes 4 to 18 (0: size follows)
    return static_cast<uint8_t>(19 + 16 * mode + (size == 0 ? 0 : size - 3));
}
constexpr uint8_t opRun = 0;  // its size follows

struct VcdiffWindow {
    uint8_t indicator;
    uint64_t segmentLength, segmentPosition;
    Bytes target;  // what the window makes (for its length and its Adler-32)
    Bytes data, instructions, addresses;
    bool wrongAdler = false;
};

// One window: its indicator, its segment, the length of its delta, then
// the delta: the target's length, no compression, the sections' lengths,
// the Adler-32 where the indicator has it, the sections.
Bytes windowBytes(const VcdiffWindow& w) {
    Bytes delta = joined({integer(w.target.size()), {0x00}, integer(w.data.size()), integer(w.instructions.size()),
                          integer(w.addresses.size())});
    if ((w.indicator & winAdler) != 0) {
        const uint32_t adler = adler32Of(1, w.target.data(), w.target.size()) ^ (w.wrongAdler ? 1u : 0u);
        for (int shift = 24; shift >= 0; shift -= 8) delta.push_back(static_cast<uint8_t>(adler >> shift));
    }
    delta = joined({delta, w.data, w.instructions, w.addresses});
    Bytes window = {w.indicator};
    if ((w.indicator & (winSource | winTarget)) != 0)
        window = joined({window, integer(w.segmentLength), integer(w.segmentPosition)});
    return joined({window, integer(delta.size()), delta});
}

// The header without an application header, then the windows.
Bytes vcdiff(const std::vector<VcdiffWindow>& windows, Bytes header = {0x00}) {
    Bytes patch = joined({vcdiffMagic, header});
    for (const VcdiffWindow& w : windows) patch = joined({patch, windowBytes(w)});
    return patch;
}

const Bytes alphabet = text("ABCDEFGHIJKLMNOP");

// Each window decoded: instructions of each kind, the address modes and
// their caches, a copy from the target that overlaps what it makes, a
// window that copies from the new file, an application header skipped.
TEST(VcdiffApply, DecodesWhatTheInstructionsSay) {
    const struct {
        const char* what;
        Bytes patch;
        Bytes made;
    } cases[] = {
        {"COPY from the image, ADD, RUN",
         vcdiff({{winSource | winAdler, 16, 0, text("ABCDEFGHxyzqqqqq"), text("xyzq"),
                  {copyOf(0, 8), addOf(3), opRun, 5}, {0x00}}}),
         text("ABCDEFGHxyzqqqqq")},
        {"the segment at its position in the image",
         vcdiff({{winSource, 4, 10, text("KLMN"), {}, {copyOf(0, 4)}, {0x00}}}), text("KLMN")},
        {"a COPY from the target that overlaps what it makes (mode HERE)",
         vcdiff({{winAdler, 0, 0, text("abababab"), text("ab"), {addOf(2), copyOf(1, 6)}, {0x02}}}), text("abababab")},
        {"a COPY from the segment into the target (address 14, 4 bytes)",
         vcdiff({{winSource, 16, 0, text("OPOPOP"), {}, {copyOf(0, 6)}, {14}}}), text("OPOPOP")},
        // SELF 4 (near[0] = 4, same[4] = 4); NEAR slot 0 + 8 = 12 (near[1]
        // = 12); NEAR slot 1 + 2 = 14, from the segment into the target;
        // SAME 4 / 256 = 0, byte 4 % 256: address 4 again, of 6 bytes.
        {"the near and same caches",
         vcdiff({{winSource, 16, 0, text("EFGHMNOPOPEFEFGHIJ"), {},
                  {copyOf(0, 4), copyOf(2, 4), copyOf(3, 4), copyOf(6, 6)}, {4, 8, 2, 4}}}),
         text("EFGHMNOPOPEFEFGHIJ")},
        {"sizes that follow the opcode",
         vcdiff({{winSource, 16, 0, text("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), text("QRSTUVWXYZ"),
                  {copyOf(0, 0), 16, addOf(0), 10}, {0}}}),
         text("ABCDEFGHIJKLMNOPQRSTUVWXYZ")},
        // 164: ADD 1 and COPY 5 in mode 0; 247: COPY 4 in mode 0 and ADD 1;
        // 235: ADD 1 and COPY 4 in mode 6 (same[0], the address 0 of the
        // COPY before).
        {"the opcodes of two instructions",
         vcdiff({{winSource, 16, 0, text("!BCDEFABCD?#ABCD"), text("!?#"), {164, 247, 235}, {1, 0, 0}}}),
         text("!BCDEFABCD?#ABCD")},
        {"a window that copies from the new file (VCD_TARGET)",
         vcdiff({{0, 0, 0, text("hello world!"), text("hello world!"), {addOf(12)}, {}},
                 {winTarget | winAdler, 5, 6, text("world"), {}, {copyOf(0, 5)}, {0}}}),
         text("hello world!world")},
        {"an application header, its names never compared",
         vcdiff({{winSource, 4, 0, text("ABCD"), {}, {copyOf(0, 4)}, {0}}},
                joined({{0x04}, integer(18), text("new.bin//disc.bin/")})),
         text("ABCD")},
        {"no window: an empty file", vcdiff({}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = applyTo(c.patch, alphabet);
        ASSERT_TRUE(o.done) << o.applied.reason;
        EXPECT_EQ(o.made, c.made);
        EXPECT_EQ(o.applied.format, PatchFormat::vcdiff);
        EXPECT_EQ(o.applied.written, static_cast<int64_t>(c.made.size()));
    }
}

// Three windows of the image, each with its Adler-32.
std::vector<VcdiffWindow> threeWindows() {
    return {{winSource | winAdler, 4, 0, text("ABCD"), {}, {copyOf(0, 4)}, {0}},
            {winSource | winAdler, 4, 4, text("EFGH"), {}, {copyOf(0, 4)}, {0}},
            {winSource | winAdler, 4, 8, text("IJKL"), {}, {copyOf(0, 4)}, {0}}};
}

// Each refusal: whose fault, the message, and how much was written (a
// window's checksum is checked before the window is written).
TEST(VcdiffApply, RefusesWithWhatIsWrong) {
    std::vector<VcdiffWindow> third = threeWindows();
    third[2].target = text("IJKX");  // the image's bytes give IJKL, whose sum is not the patch's
    std::vector<VcdiffWindow> fromTarget = threeWindows();
    fromTarget[1] = {winTarget | winAdler, 4, 0, text("ABCE"), {}, {copyOf(0, 4)}, {0}};
    const std::string cut = "is damaged or cut short (";
    const struct {
        const char* what;
        Bytes patch;
        Bytes image;
        bool undo;
        ApplyFault fault;
        std::string reason;
        size_t written;
    } cases[] = {
        {"window 3's checksum differs", vcdiff(third), alphabet, false, ApplyFault::image,
         "the image is not the one this patch is for (window 3's checksum differs)", 8},
        {"the checksum of a window from the new file is the patch's fault", vcdiff(fromTarget), alphabet, false,
         ApplyFault::patch, cut + "window 2: its checksum differs from the bytes it makes)", 4},
        {"a short image", vcdiff(threeWindows()), text("ABCDEFGHIJ"), false, ApplyFault::image,
         "the image is not the one this patch is for (it has 10 bytes, and window 3 reads 4 from byte 8 on)", 8},
        {"secondary compression, LZMA", joined({vcdiffMagic, {0x05, 0x02}, integer(2), text("a/")}), alphabet, false,
         ApplyFault::patch,
         "uses secondary compression (compressor 2, LZMA), which vardpatch does not undo: xdelta3 -d applies it, and "
         "xdelta3 -e -S none makes a patch without it",
         0},
        {"secondary compression of an unknown compressor", joined({vcdiffMagic, {0x01, 0x07}}), alphabet, false,
         ApplyFault::patch,
         "uses secondary compression (compressor 7), which vardpatch does not undo: xdelta3 -d applies it, and "
         "xdelta3 -e -S none makes a patch without it",
         0},
        {"a code table of its own", joined({vcdiffMagic, {0x02}}), alphabet, false, ApplyFault::patch,
         "brings a code table of its own (VCD_CODETABLE), which vardpatch does not read", 0},
        {"a window of compressed sections",
         [] {
             Bytes p = vcdiff({{0, 0, 0, text("a"), text("a"), {addOf(1)}, {}}});
             p[4 + 1 + 1 + 1 + 1] = 0x01;  // magic, indicators, delta length, target length: the delta indicator
             return p;
         }(),
         alphabet, false, ApplyFault::patch, cut + "window 1: its sections are compressed, but the patch names no compressor)", 0},
        {"a window larger than the limit", joined({vcdiffMagic, {0x00, 0x00}, integer(8), integer(vcdiffTargetWindowLimit + 1), {0, 0, 0, 0}}),
         alphabet, false, ApplyFault::patch, "window 1 makes 67,108,865 bytes, more than the 67,108,864 that vardpatch makes in one window", 0},
        {"a COPY from past what the window has",
         vcdiff({{winSource, 4, 0, text("ABCDE"), {}, {copyOf(0, 5)}, {4}}}), alphabet, false, ApplyFault::patch,
         cut + "window 1: a COPY's address lies outside what the window has)", 0},
        {"instructions that make less than the window",
         vcdiff({{winSource, 4, 0, text("ABCDE"), {}, {copyOf(0, 4)}, {0}}}), alphabet, false, ApplyFault::patch,
         cut + "window 1: its instructions make 4 of its 5 bytes)", 0},
        {"instructions that make more than the window",
         vcdiff({{winSource, 4, 0, text("ABC"), {}, {copyOf(0, 4)}, {0}}}), alphabet, false, ApplyFault::patch,
         cut + "window 1: its instructions make more than its 3 bytes)", 0},
        {"a segment of the new file not made yet",
         vcdiff({{winTarget, 4, 0, text("ABCD"), {}, {copyOf(0, 4)}, {0}}}), alphabet, false, ApplyFault::patch,
         cut + "window 1: it copies from bytes of the new file that are not made yet)", 0},
        {"--undo", vcdiff(threeWindows()), alphabet, true, ApplyFault::patch,
         "is a VCDIFF patch, which carries no undo data: --undo takes back a PPF 3.0 patch that has them", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = applyTo(c.patch, c.image, c.undo);
        EXPECT_FALSE(o.done);
        EXPECT_EQ(o.applied.fault, c.fault);
        EXPECT_EQ(o.applied.reason, c.reason);
        EXPECT_EQ(o.made.size(), c.written);
    }
}

// A patch cut at every byte: refused as the patch's fault, but where the
// cut falls between two windows (VCDIFF has no count of its windows): then
// the windows before it.
TEST(VcdiffApply, APatchCutShortIsRefused) {
    const Bytes whole = vcdiff(threeWindows(), joined({{0x04}, integer(3), text("a/b")}));
    std::vector<size_t> ends;  // where each window ends
    size_t end = whole.size();
    for (int w = 2; w >= 0; --w) {
        ends.insert(ends.begin(), end);
        end -= windowBytes(threeWindows()[static_cast<size_t>(w)]).size();
    }
    const size_t header = end;
    for (size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(length));
        const Outcome o = applyTo(cut, alphabet);
        const size_t windows = static_cast<size_t>(std::count_if(ends.begin(), ends.end(), [&](size_t e) { return e <= length; }));
        if (length == header || std::find(ends.begin(), ends.end(), length) != ends.end()) {
            EXPECT_TRUE(o.done) << o.applied.reason;
            EXPECT_EQ(o.made, Bytes(alphabet.begin(), alphabet.begin() + static_cast<long>(4 * windows)));
        } else if (length < vcdiffMagic.size()) {
            EXPECT_FALSE(o.done);
            EXPECT_EQ(o.applied.format, PatchFormat::none) << "too short for the magic";
        } else {
            EXPECT_FALSE(o.done);
            EXPECT_EQ(o.applied.fault, ApplyFault::patch);
            EXPECT_EQ(o.applied.reason.rfind("is damaged or cut short (", 0), 0u) << o.applied.reason;
            EXPECT_EQ(o.made.size(), 4 * windows);
        }
    }
}

// ---- BPS ----

// BPS's numbers: seven bits a byte, least significant first, the last byte
// marked by its high bit, each byte before it counting one more.
Bytes number(uint64_t value) {
    Bytes bytes;
    for (;;) {
        const uint8_t low = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
        if (value == 0) {
            bytes.push_back(static_cast<uint8_t>(0x80 | low));
            return bytes;
        }
        bytes.push_back(low);
        --value;
    }
}

Bytes action(int command, uint64_t length) { return number((length - 1) << 2 | static_cast<uint64_t>(command)); }
Bytes step(int64_t offset) { return number(static_cast<uint64_t>(offset < 0 ? -offset : offset) << 1 | (offset < 0 ? 1u : 0u)); }

// "BPS1", the sizes, the metadata, the actions, the CRC-32s of the source,
// the target and the patch.
Bytes bps(const Bytes& source, const Bytes& target, const Bytes& actions, uint32_t targetCrcFlip = 0) {
    Bytes patch = joined({text("BPS1"), number(source.size()), number(target.size()), number(4), text("meta"), actions,
                          little(crc32Bitwise(source), 4), little(crc32Bitwise(target) ^ targetCrcFlip, 4)});
    return joined({patch, little(crc32Bitwise(patch), 4)});
}

const Bytes digits = text("0123456789");
// SourceRead "012", TargetRead "ab", SourceCopy "6789" (from 6), TargetCopy
// of 6 from 7 ("89"), which overlaps what it makes: "898989".
const Bytes bpsActions = joined({action(0, 3), action(1, 2), text("ab"), action(2, 4), step(6), action(3, 6), step(7)});
const Bytes bpsTarget = text("012ab6789898989");

TEST(BpsApply, MakesTheTargetFromTheFourActions) {
    const Outcome o = applyTo(bps(digits, bpsTarget, bpsActions), digits);
    ASSERT_TRUE(o.done) << o.applied.reason;
    EXPECT_EQ(o.made, bpsTarget);
    EXPECT_EQ(o.applied.sourceCrc, crc32Bitwise(digits));
    EXPECT_EQ(o.applied.targetCrc, crc32Bitwise(bpsTarget));
}

// Each refusal; the image's size and CRC-32 and the patch's own CRC-32 are
// checked before anything is written.
TEST(BpsApply, RefusesWithWhatIsWrong) {
    Bytes other = digits;
    other[9] = 'x';
    const Bytes whole = bps(digits, bpsTarget, bpsActions);
    Bytes flipped = whole;
    flipped[6] ^= 0x01;  // the metadata's size
    const struct {
        const char* what;
        Bytes patch;
        Bytes image;
        bool undo;
        ApplyFault fault;
        std::string reason;
        size_t written;
    } cases[] = {
        {"another image of the same size", whole, other, false, ApplyFault::image,
         "the image's CRC-32 is " + hexCrc(crc32Bitwise(other)) + ", the patch is for " + hexCrc(crc32Bitwise(digits)), 0},
        {"an image of another size", whole, text("012345678"), false, ApplyFault::image,
         "the image has 9 bytes, the patch is for one of 10", 0},
        {"an image patched already", whole, bpsTarget, false, ApplyFault::image,
         "the image has 15 bytes, the patch is for one of 10", 0},
        {"a damaged byte", flipped, digits, false, ApplyFault::patch,
         "is damaged or cut short (its CRC-32 is " + hexCrc(crc32Bitwise(Bytes(flipped.begin(), flipped.end() - 4))) +
             ", where it says " + hexCrc(crc32Bitwise(Bytes(whole.begin(), whole.end() - 4))) + ")",
         0},
        {"a target CRC-32 that the actions do not make", bps(digits, bpsTarget, bpsActions, 0x10), digits, false,
         ApplyFault::patch,
         "is damaged (the file it makes has the CRC-32 " + hexCrc(crc32Bitwise(bpsTarget)) + ", where it says " +
             hexCrc(crc32Bitwise(bpsTarget) ^ 0x10) + ")",
         bpsTarget.size()},
        {"a TargetCopy from bytes not made yet", bps(digits, text("0"), joined({action(3, 1), step(0)})), digits, false,
         ApplyFault::patch, "is damaged or cut short (action 1 copies from bytes of the new file that are not made yet)", 0},
        {"a SourceCopy from past the image", bps(digits, text("0123"), joined({action(2, 4), step(7)})), digits, false,
         ApplyFault::patch, "is damaged or cut short (action 1 copies from outside the image)", 0},
        {"actions that make less than the target",
         bps(digits, text("0123"), action(0, 3)), digits, false, ApplyFault::patch,
         "is damaged or cut short (its actions make 3 of the 4 bytes it says)", 3},
        {"--undo", whole, digits, true, ApplyFault::patch,
         "is a BPS patch, which carries no undo data: --undo takes back a PPF 3.0 patch that has them", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = applyTo(c.patch, c.image, c.undo);
        EXPECT_FALSE(o.done);
        EXPECT_EQ(o.applied.fault, c.fault);
        EXPECT_EQ(o.applied.reason, c.reason);
        EXPECT_EQ(o.made.size(), c.written);
    }
}

// Cut at every byte, a BPS patch is refused by its CRC-32 or its length,
// as the patch's fault, before anything is written.
TEST(BpsApply, APatchCutShortIsRefused) {
    const Bytes whole = bps(digits, bpsTarget, bpsActions);
    for (size_t length = 4; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        const Outcome o = applyTo(Bytes(whole.begin(), whole.begin() + static_cast<long>(length)), digits);
        EXPECT_FALSE(o.done);
        EXPECT_EQ(o.applied.fault, ApplyFault::patch);
        EXPECT_EQ(o.applied.reason.rfind("is damaged or cut short (", 0), 0u) << o.applied.reason;
        EXPECT_TRUE(o.made.empty());
    }
}

// ---- PPF ----

struct PpfRecord {
    uint64_t offset;
    Bytes after;
    Bytes before;  // the undo data
};

// "PPF30", encoding method 2, 50 bytes of description, the image type, the
// flags of the block check and the undo data, a byte unused, the block
// check, the records (offset, length, bytes, undo data), and `trailer`.
Bytes ppf(uint8_t imageType, const Bytes& block, bool undo, const std::vector<PpfRecord>& records, const Bytes& trailer = {}) {
    Bytes patch = joined({text("PPF30"), {2}, text(std::string(50, ' ')),
                          {imageType, static_cast<uint8_t>(block.empty() ? 0 : 1), static_cast<uint8_t>(undo ? 1 : 0), 0}, block});
    for (const PpfRecord& r : records) {
        patch = joined({patch, little(r.offset, 8), {static_cast<uint8_t>(r.after.size())}, r.after});
        if (undo) patch = joined({patch, r.before});
    }
    return joined({patch, trailer});
}

// An image past its block check: 0x9720 bytes and some, each its offset's
// low byte.
Bytes ppfImage() {
    Bytes image(0x9800);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    return image;
}

Bytes blockOf(const Bytes& image, size_t at) { return Bytes(image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at + 1024)); }

Bytes slice(const Bytes& image, size_t at, size_t count) {
    return Bytes(image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at + count));
}

Bytes patched(Bytes image, const std::vector<PpfRecord>& records) {
    for (const PpfRecord& r : records) std::copy(r.after.begin(), r.after.end(), image.begin() + static_cast<long>(r.offset));
    return image;
}

const Bytes fileIdDiz = joined({text("@BEGIN_FILE_ID.DIZ"), text("A mod\r\n"), text("@END_FILE_ID.DIZ"), {7, 0}});

// Applied, and taken back by its undo data: with and without the block
// check (BIN at 0x9320, GI at 0x80A0) and undo data, and with a
// FILE_ID.DIZ at its end; records out of order and across the block.
TEST(PpfApply, AppliesAndTakesBack) {
    const Bytes image = ppfImage();
    const std::vector<PpfRecord> records = {{0x9330, text("new!"), slice(image, 0x9330, 4)},
                                            {10, text("abc"), slice(image, 10, 3)},
                                            {image.size() - 1, text("z"), slice(image, image.size() - 1, 1)}};
    const Bytes after = patched(image, records);
    const struct {
        const char* what;
        Bytes patch;
        bool blockCheck, undoData;
    } cases[] = {
        {"block check of a BIN, undo data", ppf(0, blockOf(image, 0x9320), true, records), true, true},
        {"block check of a GI, undo data", ppf(1, blockOf(image, 0x80A0), true, records), true, true},
        {"undo data, no block check", ppf(0, {}, true, records), false, true},
        {"neither", ppf(0, {}, false, records), false, false},
        {"a FILE_ID.DIZ at the end", ppf(0, blockOf(image, 0x9320), true, records, fileIdDiz), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = applyTo(c.patch, image);
        ASSERT_TRUE(o.done) << o.applied.reason;
        EXPECT_TRUE(o.made == after);
        EXPECT_EQ(o.applied.pieces, 3);
        EXPECT_EQ(o.applied.blockCheck, c.blockCheck);
        EXPECT_EQ(o.applied.undoData, c.undoData);
        if (!c.undoData) continue;
        o = applyTo(c.patch, after, true);
        ASSERT_TRUE(o.done) << o.applied.reason;
        EXPECT_TRUE(o.made == image) << "the undo data does not give the image back";
    }
}

// Each refusal, before anything is written.
TEST(PpfApply, RefusesWithWhatIsWrong) {
    const Bytes image = ppfImage();
    const std::vector<PpfRecord> records = {{10, text("abc"), slice(image, 10, 3)}, {100, text("de"), slice(image, 100, 2)}};
    const Bytes patch = ppf(0, blockOf(image, 0x9320), true, records);
    const Bytes after = patched(image, records);
    Bytes otherBlock = image;
    otherBlock[0x9320 + 1000] ^= 0xFF;
    Bytes otherByte = image;
    otherByte[101] ^= 0xFF;
    const std::string notForIt = "the image is not the one this patch is for (";
    const std::string cut = "is damaged or cut short (";
    const struct {
        const char* what;
        Bytes patch;
        Bytes image;
        bool undo;
        ApplyFault fault;
        std::string reason;
    } cases[] = {
        {"a block check that differs", patch, otherBlock, false, ApplyFault::image,
         notForIt + "its 1,024 bytes at 0x9320 differ from the patch's block check)"},
        {"an image too short for its block check", patch, slice(image, 0, 0x9500), false, ApplyFault::image,
         notForIt + "it has 38,144 bytes, too few for the block check at 0x9320)"},
        {"undo data that the image does not hold", patch, otherByte, false, ApplyFault::image,
         notForIt + "its bytes at 100 (0x64) are not those that the patch replaces)"},
        {"an image patched already", patch, after, false, ApplyFault::image,
         "the image is patched with this patch already: it holds every byte that the patch writes; --undo takes it back"},
        {"--undo of an image not patched", patch, image, true, ApplyFault::image,
         "the image is not patched with this patch: it holds the bytes from before it"},
        {"--undo of another image", patch, patched(otherByte, {records[0]}), true, ApplyFault::image,
         notForIt + "its bytes at 100 (0x64) are not those that the patch writes)"},
        {"--undo without undo data", ppf(0, {}, false, records), after, true, ApplyFault::patch,
         "has no undo data, so --undo cannot take an image back with it"},
        {"a record past the image's end", ppf(0, {}, true, {{image.size() - 1, text("ab"), text("xy")}}), image, false,
         ApplyFault::image, notForIt + "it has 38,912 bytes, and the patch changes byte 38,912)"},
        {"records over one byte", ppf(0, {}, false, {{10, text("abc"), {}}, {12, text("d"), {}}}), image, false,
         ApplyFault::patch, cut + "two of its records change byte 12)"},
        {"a record of no byte", ppf(0, {}, false, {{10, {}, {}}}), image, false, ApplyFault::patch,
         cut + "record 1 changes no byte)"},
        {"an encoding method of PPF 2.0", [&] { Bytes p = patch; p[5] = 1; return p; }(), image, false, ApplyFault::patch,
         cut + "its encoding method is 1, where PPF 3.0 has 2)"},
        {"an image type of neither", [&] { Bytes p = patch; p[56] = 2; return p; }(), image, false, ApplyFault::patch,
         cut + "its image type is 2, where PPF 3.0 has 0 (BIN) or 1 (GI))"},
        {"a FILE_ID.DIZ whose length is wrong", ppf(0, {}, false, records, joined({text("@BEGIN_FILE_ID.DIZ"), text("x"),
                                                                                    text("@END_FILE_ID.DIZ"), {9, 0}})),
         image, false, ApplyFault::patch, cut + "its FILE_ID.DIZ does not begin where its length says)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = applyTo(c.patch, c.image, c.undo);
        EXPECT_FALSE(o.done);
        EXPECT_EQ(o.applied.fault, c.fault);
        EXPECT_EQ(o.applied.reason, c.reason);
        EXPECT_TRUE(o.made.empty());
    }
}

// Cut inside its header, block check or a record, a PPF patch is refused;
// cut between two records it is the records before the cut (PPF has no
// count of them).
TEST(PpfApply, APatchCutShortIsRefused) {
    const Bytes image = ppfImage();
    const std::vector<PpfRecord> records = {{10, text("abc"), slice(image, 10, 3)}, {100, text("de"), slice(image, 100, 2)}};
    const Bytes whole = ppf(0, blockOf(image, 0x9320), true, records);
    const size_t first = 60 + 1024, second = first + 9 + 6;
    for (size_t length = 5; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        const Outcome o = applyTo(Bytes(whole.begin(), whole.begin() + static_cast<long>(length)), image);
        if (length == first || length == second) {
            EXPECT_TRUE(o.done) << o.applied.reason;
            EXPECT_EQ(o.applied.pieces, length == first ? 0 : 1);
        } else {
            EXPECT_FALSE(o.done);
            EXPECT_EQ(o.applied.fault, ApplyFault::patch);
            EXPECT_EQ(o.applied.reason.rfind("is damaged or cut short (", 0), 0u) << o.applied.reason;
            EXPECT_TRUE(o.made.empty());
        }
    }
}

// ---- the formats by their first bytes ----

TEST(PatchApply, TheFormatIsToldByTheFirstBytes) {
    const struct {
        Bytes start;
        const char* name;  // null: none
        bool applied;
    } cases[] = {
        {{0xD6, 0xC3, 0xC4, 0x00, 0x00}, "VCDIFF", true},
        {text("PPF30"), "PPF 3.0", true},
        {text("BPS1"), "BPS", true},
        {text("PPF20"), "PPF 2.0", false},
        {text("PPF10"), "PPF 1.0", false},
        {text("UPS1"), "UPS", false},
        {text("PATCH"), "IPS", false},
        {{0xD6, 0xC3, 0xC4, 0x53}, nullptr, false},  // VCDIFF with another version byte
        {text("BPS"), nullptr, false},
        {{}, nullptr, false},
        {text("FILE \"disc.bin\" BINARY"), nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start.begin(), c.start.end()));
        const PatchMagic* row = patchRowOf(c.start.data(), c.start.size());
        ASSERT_EQ(row == nullptr, c.name == nullptr);
        if (row != nullptr) {
            EXPECT_STREQ(row->name, c.name);
            EXPECT_EQ(row->apply != nullptr, c.applied);
        }
        const Outcome o = applyTo(c.start, alphabet);
        if (c.applied) continue;
        EXPECT_FALSE(o.done);
        EXPECT_EQ(o.applied.fault, ApplyFault::patch);
        EXPECT_EQ(o.applied.reason,
                  c.name == nullptr ? "is no patch that vardpatch knows: a VCDIFF, PPF 3.0 or BPS patch is told by its first bytes"
                                    : std::string("is a ") + c.name +
                                          " patch, which vardpatch does not apply: it applies VCDIFF, PPF 3.0 and BPS");
    }
}

}  // namespace
