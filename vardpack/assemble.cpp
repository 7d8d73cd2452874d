// Laying out the new archives: the disc's bytes with the blocks packed anew
// in their rooms, and the sheets from the first one packed anew laid out
// again.
#include "vardpack/assemble.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/thousands.h"
#include "driver/sector_tables.h"
#include "vardpack/disc_entries.h"

// Every tiled entry packed anew must fit its sectors.
bool checkTiledRoom(PackWorkspace& pw) {
    bool fits = true;
    for (int32_t n = 0; n < firstSheetNumber; ++n) {
        const DiscEntry& e = pw.entries[n];
        if (e.state == entryKept) continue;
        const int64_t length = static_cast<int64_t>(e.block.size());
        if (e.block.empty() || length > e.room) {
            fits = false;
            std::string message = entryName(pw, n) + ": ";
            if (e.state == entryRepacked)
                message += "takes bytes from " + entryName(pw, e.dependsOn) + ", so it is packed anew, but it ";
            message += "packs to " + withThousands(length) + " bytes, " + withThousands(length - e.room) + " more than ";
            if (roomCutShort(e))
                message += "the " + withThousands(e.room) + " bytes that the file holds of its " + sectorsText(e);
            else
                message += "its " + sectorsText(e) + (e.sectors == 1 ? " holds" : " hold");
            pw.errors.push_back(message);
        }
    }
    return fits;
}

namespace {

// Adds `count` new bytes at `offset` (zeros where `bytes` is null) to the
// overlay's ranges, after those already there; an empty range is none.
void addRange(FileOverlay& file, int64_t offset, int64_t count, const uint8_t* bytes) {
    if (count > 0) file.ranges.push_back(ByteRange{offset, count, bytes});
}

}  // namespace

// The new tiled archives: the disc's bytes, with every entry packed anew in
// its own room, zeros after its block. A block that does not fit its room
// (checkTiledRoom has refused it) is not placed: the room is all that the
// new file has for it. The entries lie in the order of their offsets, each
// room inside its own sectors, so the ranges come in order and apart.
void assembleTiled(PackWorkspace& pw) {
    for (int32_t a = 0; a < tiledArchiveCount; ++a)
        pw.newFiles[a] = FileOverlay{pw.files[a].data(), static_cast<int64_t>(pw.files[a].size()), {}};
    for (int32_t n = 0; n < firstSheetNumber; ++n) {
        const DiscEntry& e = pw.entries[n];
        const int64_t length = static_cast<int64_t>(e.block.size());
        if (e.state == entryKept || length > e.room) continue;
        FileOverlay& file = pw.newFiles[e.file];
        addRange(file, e.offset, length, e.block.data());
        addRange(file, e.offset + length, e.room - length, nullptr);
    }
}

namespace {

// The first sector boundary at or after `position`.
int64_t nextBoundary(int64_t position) {
    return (position + imageSectorSize - 1) / imageSectorSize * imageSectorSize;
}

}  // namespace

int64_t layOutBlocks(const int64_t* lengths, int32_t count, int64_t* starts) {
    int64_t position = 0;
    for (int32_t s = 0; s < count; ++s) {
        if (s > 0) position = nextBoundary(position);
        if (starts != nullptr) starts[s] = position;
        position += lengths[s];
    }
    return position;
}

// A layout from a sector boundary is the same layout moved by whole
// sectors, so the blocks after s take the same bytes wherever they begin:
// block s may end at the last boundary that leaves them their bytes up to
// the limit (the last block, at the limit itself).
int64_t blockMostBytes(const int64_t* lengths, int32_t count, int32_t s, int64_t limit) {
    const int64_t start = s == 0 ? 0 : nextBoundary(layOutBlocks(lengths, s, nullptr));
    if (s + 1 == count) return limit - start;
    const int64_t room = limit - layOutBlocks(lengths + s + 1, count - s - 1, nullptr);
    // Rounded down, also below 0: no boundary leaves room where room < 0.
    const int64_t sectors = room >= 0 ? room / imageSectorSize : -((imageSectorSize - 1 - room) / imageSectorSize);
    return sectors * imageSectorSize - start;
}

namespace {

// The sheets' blocks as the new SD.BIN lays them out: a kept one's as the
// disc has it, one packed anew its new block.
void sheetLengths(const PackWorkspace& pw, int64_t (&lengths)[sheetCount]) {
    for (int32_t s = 0; s < sheetCount; ++s) {
        const DiscEntry& e = pw.entries[firstSheetNumber + s];
        lengths[s] = e.state == entryKept ? e.blockBytes : static_cast<int64_t>(e.block.size());
    }
}

}  // namespace

int64_t sheetMoreBytes(const PackWorkspace& pw, int32_t n) {
    int64_t lengths[sheetCount];
    sheetLengths(pw, lengths);
    const int32_t s = n - firstSheetNumber;
    return blockMostBytes(lengths, sheetCount, s, sheetPackLimit(pw)) - lengths[s];
}

// The new SD.BIN: the sheets before the first one packed anew keep their
// bytes and places (the disc's sheets lie as layOutBlocks lays them out);
// from there on each block begins at the first sector boundary at or after
// the end of the one before, with zeros between them and up to the end of
// the last one's sector. The file keeps its length and every byte after
// both the disc's sheets and the new ones. False (with the error) if the
// blocks end past the bytes that are read.
bool assembleSheets(PackWorkspace& pw) {
    const std::vector<uint8_t>& pack = pw.files[tiledArchiveCount];
    FileOverlay& out = pw.newFiles[tiledArchiveCount];
    out = FileOverlay{pack.data(), static_cast<int64_t>(pack.size()), {}};
    int32_t first = firstSheetNumber;
    while (first < runPictureCount && pw.entries[first].state == entryKept) ++first;
    int64_t lengths[sheetCount];
    int64_t starts[sheetCount];
    sheetLengths(pw, lengths);
    const int64_t end = layOutBlocks(lengths, sheetCount, starts);
    pw.sheetsEnd = end;
    if (first == runPictureCount) return true;

    const int64_t limit = sheetPackLimit(pw);
    if (end > limit) {
        std::string edited;
        for (int32_t n = firstSheetNumber; n < runPictureCount; ++n)
            if (pw.entries[n].state != entryKept) edited += (edited.empty() ? "" : ", ") + entryName(pw, n);
        pw.errors.push_back(std::string(sheetPackName) + ": the sheets pack to " + withThousands(end) +
                            " bytes, " + withThousands(end - limit) + " more than the " + withThousands(limit) +
                            (limit == sheetPackBytes ? " that are read" : " that the file holds") +
                            "; edited: " + edited);
        return false;
    }
    // The blocks from `first` on, laid out from its place.
    const int64_t from = starts[first - firstSheetNumber];
    std::vector<uint8_t>& blocks = pw.newSheets;
    blocks.assign(static_cast<size_t>(end - from), 0);
    for (int32_t s = first - firstSheetNumber; s < sheetCount; ++s) {
        const DiscEntry& e = pw.entries[firstSheetNumber + s];
        const uint8_t* block = e.state == entryKept ? pack.data() + e.offset : e.block.data();
        if (lengths[s] > 0) std::memcpy(blocks.data() + (starts[s] - from), block, static_cast<size_t>(lengths[s]));
    }
    // The disc's sheets from `first` on give way to the new ones, and the
    // new ones' filler runs to the end of their last sector; the bytes after
    // both are not the sheets' and keep what the disc has there. The blocks
    // end at or before newEnd, which is within the bytes read.
    const DiscEntry& last = pw.entries[runPictureCount - 1];
    const int64_t oldEnd = last.offset + last.blockBytes;
    const int64_t newEnd = std::min(limit, nextBoundary(end));
    addRange(out, from, static_cast<int64_t>(blocks.size()), blocks.data());
    addRange(out, end, std::max(oldEnd, newEnd) - end, nullptr);
    return true;
}
