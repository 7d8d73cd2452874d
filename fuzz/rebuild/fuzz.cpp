// The rebuilding of the archives around edited pictures, on a disc held in
// memory that the input mutates: the three files cut anywhere (around their
// last entries especially) or made longer, bytes of the blocks changed (size
// fields, tokens), and one to three pictures edited in one of five ways.
//
// The base disc is made once per process from flat pictures, their blocks
// written as flat runs, so that they are short and leave filler. An analysis
// or a rebuild that fails must say why, and never that vardpack is at fault;
// a rebuild that succeeds must keep its promises, checked against the
// target's own record of its edits: every new file as long as the old one,
// vard's extraction of the new files giving the edited pictures and every
// other picture as before, the kept tiled entries with their bytes, each new
// block inside its room with zeros after it, SD.BIN's bytes before the first
// re-laid sheet and after the sheets unchanged, and every byte past the
// tables unchanged. Any finding of the sanitizers ends the run as well.
//
// The input, all numbers little-endian:
//   0     which entries are edited      1  how       2-3  a parameter of the edit
//   4     EVEGRAPH.BIN's cut: anchor   5-6  signed offset from it
//   7     FGTGRAPH.BIN's cut           8-9
//   10    SD.BIN's cut                 11-12
//   then records of 7 bytes, each one byte set: file, anchor, entry (2),
//   signed offset (2), value.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "decode/lzss.h"
#include "driver/disc_layout.h"
#include "driver/extract.h"
#include "driver/sector_tables.h"
#include "vardpack/pack_workspace.h"
#include "vardpack/rebuild.h"
#include "vardpack/assemble.h"
#include "vardpack/disc_entries.h"
#include "vardpack/disc_load.h"
#include "vardpack/pack_threads.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t firstSheet = evegraphEntryCount + fgtgraphEntryCount;  // 657
constexpr int32_t headerBytes = 13;
constexpr int32_t recordBytes = 7;
// The sheet pack of the base disc goes on this far after its last sheet's
// sector, with filler: longer than its sheets, shorter than the bytes that
// are read.
constexpr int32_t packTailBytes = 6000;

struct Base {
    Bytes files[sourceFileCount];
    std::vector<int64_t> offsets[sourceFileCount];    // of every entry's block
    std::vector<int64_t> blockEnds[sourceFileCount];  // of every entry's block
};

uint8_t fillerByte(int64_t offset) {
    return static_cast<uint8_t>(0xA5 ^ (offset * 13 >> 3));
}

// A block written token by token, as the greedy packer would write runs:
// a flat run is one literal and then references of up to 18 bytes to the
// byte before, which repeat it. Made directly, so that the base disc costs
// next to nothing even under the sanitizers.
struct BlockWriter {
    Bytes bytes;
    size_t flagAt = 0;
    int32_t tokens = 0;  // in the current flag group
    int32_t count = 0;   // bytes of output so far

    void token(bool literal) {
        if (tokens % 8 == 0) {
            flagAt = bytes.size();
            bytes.push_back(0);
            tokens = 0;
        }
        if (literal) bytes[flagAt] = static_cast<uint8_t>(bytes[flagAt] | 1 << tokens);
        ++tokens;
    }
    void literal(uint8_t value) {
        token(true);
        bytes.push_back(value);
        ++count;
    }
    void run(uint8_t value, int32_t length) {
        literal(value);
        for (int32_t left = length - 1; left > 0;) {
            if (left < minReference) {
                literal(value);
                --left;
                continue;
            }
            const int32_t take = std::min(left, maxReference);
            const int32_t ring = (ringStart + count - 1) % ringSize;
            token(false);
            bytes.push_back(static_cast<uint8_t>(ring));
            bytes.push_back(static_cast<uint8_t>((ring >> 4 & 0xF0) | (take - minReference)));
            count += take;
            left -= take;
        }
    }
};

// Places the block for `unpacked` (a palette, then flat runs) at `at`.
void placeBlock(const Bytes& unpacked, int32_t paletteBytes, Bytes& file, int64_t at, int64_t& end) {
    BlockWriter w;
    const uint32_t size = static_cast<uint32_t>(unpacked.size());
    w.bytes = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size >> 16), 0};
    for (int32_t k = 0; k < paletteBytes; ++k) w.literal(unpacked[static_cast<size_t>(k)]);
    for (size_t k = static_cast<size_t>(paletteBytes); k < unpacked.size();) {
        size_t next = k;
        while (next < unpacked.size() && unpacked[next] == unpacked[k]) ++next;
        w.run(unpacked[k], static_cast<int32_t>(next - k));
        k = next;
    }
    if (at + static_cast<int64_t>(w.bytes.size()) > static_cast<int64_t>(file.size())) std::abort();
    std::memcpy(file.data() + at, w.bytes.data(), w.bytes.size());
    end = at + static_cast<int64_t>(w.bytes.size());
}

// Flat pictures: each tile of a tiled entry one index, each sheet a few
// bands; the palettes differ from entry to entry.
const Base& base() {
    static const Base* made = [] {
        Base* b = new Base;
        for (int32_t a = 0; a < tiledArchiveCount; ++a) {
            int64_t total = 0;
            for (int32_t i = 0; i < tiledArchives[a].entryCount; ++i) total += tiledArchives[a].sectorCounts[i] * imageSectorSize;
            Bytes& file = b->files[a];
            file.resize(static_cast<size_t>(total));
            for (int64_t k = 0; k < total; ++k) file[static_cast<size_t>(k)] = fillerByte(k);
            int64_t offset = 0;
            for (int32_t i = 0; i < tiledArchives[a].entryCount; ++i) {
                Bytes unpacked(static_cast<size_t>(tiledUnpackedBytes));
                for (int32_t c = 0; c < tiledColours; ++c) {
                    const uint32_t word = static_cast<uint32_t>(c * 37 + i * 11 + a) & 0x7FFFu;
                    unpacked[static_cast<size_t>(2 * c)] = static_cast<uint8_t>(word);
                    unpacked[static_cast<size_t>(2 * c + 1)] = static_cast<uint8_t>(word >> 8);
                }
                for (int32_t t = 0; t < tileCount; ++t)
                    std::memset(unpacked.data() + tiledPaletteBytes + t * tileBytes, (t * 7 + i + a * 3) & 0xFF, tileBytes);
                int64_t end = 0;
                placeBlock(unpacked, tiledPaletteBytes, file, offset, end);
                b->offsets[a].push_back(offset);
                b->blockEnds[a].push_back(end);
                offset += tiledArchives[a].sectorCounts[i] * imageSectorSize;
            }
        }
        Bytes& pack = b->files[tiledArchiveCount];
        pack.resize(sheetPackBytes);
        for (int64_t k = 0; k < sheetPackBytes; ++k) pack[static_cast<size_t>(k)] = fillerByte(k);
        int64_t position = 0;
        for (int32_t s = 0; s < sheetCount; ++s) {
            Bytes unpacked(static_cast<size_t>(sheetPaletteBytes + sheetRowBytes * sheetHeight(s)));
            for (int32_t c = 0; c < sheetColours; ++c) {
                unpacked[static_cast<size_t>(2 * c)] = static_cast<uint8_t>(c * 5 + s);
                unpacked[static_cast<size_t>(2 * c + 1)] = static_cast<uint8_t>(c);
            }
            for (int32_t row = 0; row < sheetHeight(s); ++row)
                std::memset(unpacked.data() + sheetPaletteBytes + row * sheetRowBytes, (row / 48 * 0x11 + s) & 0xFF,
                            sheetRowBytes);
            int64_t end = 0;
            placeBlock(unpacked, sheetPaletteBytes, pack, position, end);
            b->offsets[tiledArchiveCount].push_back(position);
            b->blockEnds[tiledArchiveCount].push_back(end);
            position = (end + imageSectorSize - 1) / imageSectorSize * imageSectorSize;
        }
        pack.resize(static_cast<size_t>(position + packTailBytes));
        return b;
    }();
    return *made;
}

int32_t number16(const uint8_t* at) {
    return static_cast<int16_t>(static_cast<uint16_t>(at[0] | at[1] << 8));
}

// The length of file f after its cut: from an anchor (0 the file's end, 1
// its last block's end, 2 its last entry's start, 3 a whole number of
// sectors before the end, 4 and up: not cut), plus the offset.
int64_t cutLength(int32_t f, uint8_t anchor, int32_t offset) {
    const Base& b = base();
    const int64_t size = static_cast<int64_t>(b.files[f].size());
    int64_t length = size;
    switch (anchor % 8) {
        case 0: length = size + offset; break;
        case 1: length = b.blockEnds[f].back() + offset; break;
        case 2: length = b.offsets[f].back() + offset; break;
        case 3: length = size + int64_t{offset} * imageSectorSize; break;
        default: break;
    }
    return std::max<int64_t>(0, std::min<int64_t>(length, size + 4 * imageSectorSize));
}

// The workspace, taken once.
PackWorkspace& workspace() {
    static PackWorkspace* pw = [] {
        auto* w = new PackWorkspace{};
        if (!takePackWorkspace(*w)) std::abort();
        return w;
    }();
    return *pw;
}

// A picture as the extraction gives it, kept by this target.
struct Kept {
    Bytes palette;
    Bytes pixels;
    int32_t width, height, colourCount;
    bool operator==(const Kept& other) const {
        return width == other.width && height == other.height && colourCount == other.colourCount &&
               palette == other.palette && pixels == other.pixels;
    }
};

Kept keptPicture(const Picture& p) {
    const size_t bytes = static_cast<size_t>(pictureRowBytes(p) * p.height);
    return Kept{Bytes(p.palette, p.palette + 2 * p.colourCount), Bytes(p.rows, p.rows + bytes), p.width, p.height,
                p.colourCount};
}

// The output of an extraction that keeps every picture (context: a
// std::vector<Kept>).
RunStatus keepPicture(Workspace& ws, const Picture& picture, const char*, int32_t) {
    static_cast<std::vector<Kept>*>(ws.output.context)->push_back(keptPicture(picture));
    return runComplete;
}

// Edits picture n (the disc's, as the analysis found it) in one of five
// ways; `value` chooses where and what.
void editPicture(Kept& p, uint8_t how, uint32_t value) {
    const int32_t bytes = static_cast<int32_t>(p.pixels.size());
    switch (how % 5) {
        case 0:  // one pixel byte
            p.pixels[value % static_cast<uint32_t>(bytes)] ^= static_cast<uint8_t>(1 + (value >> 8) % 255);
            break;
        case 1:  // flat
            std::memset(p.pixels.data(), static_cast<int>(value & 0xFF), static_cast<size_t>(bytes));
            break;
        case 2: {  // noise: more than any tiled entry's room
            uint32_t state = value * 2654435761u + 1;
            for (int32_t i = 0; i < bytes; ++i) {
                state = state * 1664525u + 1013904223u;
                p.pixels[static_cast<size_t>(i)] = static_cast<uint8_t>(state >> 24);
            }
            break;
        }
        case 3:  // one palette word
            p.palette[2 * (value % static_cast<uint32_t>(p.colourCount))] ^= static_cast<uint8_t>(1 + (value >> 8) % 31);
            break;
        default: {  // a band of rows
            const int32_t rowBytes = bytes / p.height;
            const int32_t first = static_cast<int32_t>(value % static_cast<uint32_t>(p.height));
            const int32_t rows = std::min(p.height - first, 1 + static_cast<int32_t>(value >> 8) % 64);
            std::memset(p.pixels.data() + first * rowBytes, static_cast<int>(value & 0x0F),
                        static_cast<size_t>(rows * rowBytes));
            break;
        }
    }
}

// The edits of one input, made as the run over the disc gives each picture
// and kept here as well to check the new files against.
struct Edits {
    std::vector<int32_t> entries;
    uint8_t how;
    uint32_t value;
    std::vector<Kept> wanted;  // for each of `entries`
};

bool editEntry(PackWorkspace&, int32_t n, const Picture& disc, EditedPicture& edited, void* context) {
    Edits& edits = *static_cast<Edits*>(context);
    for (size_t k = 0; k < edits.entries.size(); ++k) {
        if (edits.entries[k] != n) continue;
        Kept picture = keptPicture(disc);
        editPicture(picture, edits.how, edits.value + static_cast<uint32_t>(k) * 7919u);
        std::memcpy(edited.palette, picture.palette.data(), picture.palette.size());
        std::memcpy(edited.pixels, picture.pixels.data(), picture.pixels.size());
        edits.wanted[k] = std::move(picture);
        return true;
    }
    return false;
}

// The entries that selector `which` edits.
std::vector<int32_t> editedEntries(uint8_t which, uint32_t value) {
    const int32_t lastEve = evegraphEntryCount - 1, lastFgt = firstSheet - 1;
    switch (which % 8) {
        case 0: return {lastEve};
        case 1: return {lastFgt};
        case 2: return {lastEve - 1};
        case 3: return {lastFgt - 1, lastFgt};
        case 4: return {firstSheet + (which >> 3) % sheetCount};
        case 5: return {static_cast<int32_t>(value % runPictureCount)};
        case 6: return {lastEve, lastFgt, runPictureCount - 1};
        default: return {0};
    }
}

bool allZero(const Bytes& bytes, int64_t from, int64_t to) {
    for (int64_t k = from; k < to; ++k)
        if (bytes[static_cast<size_t>(k)] != 0) return false;
    return true;
}

bool sameBytes(const Bytes& a, const Bytes& b, int64_t from, int64_t to) {
    return from >= to || std::memcmp(a.data() + from, b.data() + from, static_cast<size_t>(to - from)) == 0;
}

// Where each sheet's block ends in SD.BIN, found as vard finds them; false
// if one is damaged.
bool sheetEnds(const Bytes& pack, int64_t (&ends)[sheetCount]) {
    Workspace ws{};
    if (!takeWorkspace(ws)) std::abort();
    const int32_t delivered = static_cast<int32_t>(std::min<size_t>(pack.size(), sheetPackBytes));
    std::memcpy(ws.inputBuffer, pack.data(), static_cast<size_t>(delivered));
    int32_t position = 0;
    bool whole = true;
    for (int32_t s = 0; s < sheetCount && whole; ++s) {
        const int32_t end = unpackBlock(ws, position, delivered);
        whole = end != damagedBlock;
        ends[s] = end;
        position = (end + imageSectorSize - 1) / imageSectorSize * imageSectorSize;
    }
    giveBackWorkspace(ws);
    return whole;
}

void check(bool promise) {
    if (!promise) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < static_cast<size_t>(headerBytes)) return 0;
    const Base& b = base();
    PackWorkspace& pw = workspace();
    for (DiscEntry& e : pw.entries) e = DiscEntry{};
    pw.errors.clear();
    pw.stopped = false;
    pw.options = PackOptions{};
    pw.options.all = (data[1] & 0x80) != 0;

    // The disc: each file cut, then bytes set.
    for (int32_t f = 0; f < sourceFileCount; ++f) {
        const int64_t length = cutLength(f, data[4 + 3 * f], number16(data + 5 + 3 * f));
        // A new vector for every input, as the program reads it: an empty
        // file has no bytes at all, whatever the input before held.
        Bytes file(b.files[f].begin(), b.files[f].begin() + std::min<int64_t>(length, static_cast<int64_t>(b.files[f].size())));
        file.resize(static_cast<size_t>(length), 0x3C);
        pw.files[f] = std::move(file);
    }
    for (size_t at = headerBytes; at + recordBytes <= size; at += recordBytes) {
        const uint8_t* r = data + at;
        const int32_t f = r[0] % sourceFileCount;
        const int32_t entry = (r[2] | r[3] << 8) % static_cast<int32_t>(b.offsets[f].size());
        const int64_t anchor = (r[1] & 1) == 0 ? b.offsets[f][static_cast<size_t>(entry)] : b.blockEnds[f][static_cast<size_t>(entry)];
        const int64_t offset = anchor + number16(r + 4);
        if (offset >= 0 && offset < static_cast<int64_t>(pw.files[f].size())) pw.files[f][static_cast<size_t>(offset)] = r[6];
    }
    const Bytes before[sourceFileCount] = {pw.files[0], pw.files[1], pw.files[2]};

    check(analyseDisc(pw));
    Edits edits;
    edits.value = static_cast<uint32_t>(data[2] | data[3] << 8);
    edits.how = data[1];
    edits.entries = editedEntries(data[0], edits.value);
    edits.wanted.resize(edits.entries.size());
    if (!extractDisc(pw, editEntry, &edits, 0)) {
        check(pw.errors.size() == 1);
        return 0;
    }

    if (!rebuildArchives(pw)) {
        check(!pw.errors.empty());
        for (const std::string& error : pw.errors) check(error.find("a fault of vardpack") == std::string::npos);
        return 0;
    }
    check(pw.errors.empty());

    // The files keep their lengths, and vard's extraction of the new ones
    // (run here again, apart from the rebuild's own check by hashes) gives
    // the edited pictures as this target made them and every other one as
    // on the disc.
    Bytes newFiles[sourceFileCount];
    for (int32_t f = 0; f < sourceFileCount; ++f) {
        check(overlayValid(pw.newFiles[f]) && pw.newFiles[f].size == static_cast<int64_t>(before[f].size()));
        newFiles[f].resize(static_cast<size_t>(pw.newFiles[f].size));
        check(readOverlay(pw.newFiles[f], 0, pw.newFiles[f].size, newFiles[f].data()) == pw.newFiles[f].size);
    }
    FileOverlay discFiles[sourceFileCount];
    for (int32_t f = 0; f < sourceFileCount; ++f)
        discFiles[f] = FileOverlay{before[f].data(), static_cast<int64_t>(before[f].size()), {}};
    std::vector<Kept> disc, again;
    check(extractInMemory(discFiles, keepPicture, &disc) && extractInMemory(pw.newFiles, keepPicture, &again));
    check(again.size() == static_cast<size_t>(runPictureCount));
    for (int32_t n = 0; n < runPictureCount; ++n) {
        const Kept* expected = &disc[static_cast<size_t>(n)];
        for (size_t k = 0; k < edits.entries.size(); ++k)
            if (edits.entries[k] == n) expected = &edits.wanted[k];
        check(again[static_cast<size_t>(n)] == *expected);
    }

    // Tiled entries: kept ones keep their bytes, new blocks fit their room
    // with zeros after them; bytes past the table keep theirs.
    for (int32_t n = 0; n < firstSheet; ++n) {
        const DiscEntry& e = pw.entries[n];
        const Bytes& old = before[e.file];
        const Bytes& now = newFiles[e.file];
        check(e.offset + e.room <= static_cast<int64_t>(old.size()));
        if (e.state == entryKept) {
            check(sameBytes(old, now, e.offset, e.offset + e.room));
        } else {
            const int64_t length = static_cast<int64_t>(e.block.size());
            check(length <= e.room && std::memcmp(now.data() + e.offset, e.block.data(), e.block.size()) == 0);
            check(allZero(now, e.offset + length, e.offset + e.room));
        }
        const bool lastOfFile = n + 1 == firstSheet || pw.entries[n + 1].file != e.file;
        if (lastOfFile) check(sameBytes(old, now, e.offset + e.room, static_cast<int64_t>(old.size())));
    }

    // SD.BIN: the bytes before the first sheet packed anew and after both
    // the disc's sheets and the new ones' last sector keep theirs.
    int32_t first = firstSheet;
    while (first < runPictureCount && pw.entries[first].state == entryKept) ++first;
    const Bytes& oldPack = before[tiledArchiveCount];
    const Bytes& newPack = newFiles[tiledArchiveCount];
    if (first == runPictureCount) {
        check(newPack == oldPack);
    } else {
        int64_t oldEnds[sheetCount], newEnds[sheetCount];
        check(sheetEnds(oldPack, oldEnds) && sheetEnds(newPack, newEnds));
        const int64_t firstOffset = pw.entries[first].offset;
        check(sameBytes(oldPack, newPack, 0, firstOffset));
        const int64_t limit = std::min<int64_t>(sheetPackBytes, static_cast<int64_t>(oldPack.size()));
        const int64_t newSectorEnd = std::min(limit, (newEnds[sheetCount - 1] + imageSectorSize - 1) / imageSectorSize * imageSectorSize);
        const int64_t keptFrom = std::max(oldEnds[sheetCount - 1], newSectorEnd);
        check(sameBytes(oldPack, newPack, keptFrom, static_cast<int64_t>(oldPack.size())));
        check(allZero(newPack, newEnds[sheetCount - 1], keptFrom));
        check(pw.sheetsEnd == newEnds[sheetCount - 1]);
    }
    return 0;
}
