// Laying out the new archives: the disc's bytes with the blocks packed anew
// in their rooms, and the sheets from the first one packed anew laid out
// again.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/thousands.h"
#include "driver/sector_tables.h"
#include "vardpack/rebuild.h"
#include "vardpack/rebuild_steps.h"

// Every tiled entry packed anew must fit its sectors.
bool checkTiledRoom(PackWorkspace& pw) {
    bool fits = true;
    for (int32_t n = 0; n < firstSheetNumber; ++n) {
        const DiscEntry& e = pw.entries[n];
        if (e.state == entryKept) continue;
        const int64_t length = static_cast<int64_t>(e.block.size());
        if (e.block.empty() || length > e.room) {
            fits = false;
            std::string message = "vardpack: " + entryName(pw, n) + ": ";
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

// The new SD.BIN: the sheets before the first one packed anew keep their
// bytes and places; from there on each block begins at the first sector
// boundary at or after the end of the one before, with zeros between them
// and up to the end of the last one's sector. The file keeps its length and
// every byte after both the disc's sheets and the new ones. False (with the
// error) if the blocks end past the bytes that are read.
bool assembleSheets(PackWorkspace& pw) {
    const std::vector<uint8_t>& pack = pw.files[tiledArchiveCount];
    FileOverlay& out = pw.newFiles[tiledArchiveCount];
    out = FileOverlay{pack.data(), static_cast<int64_t>(pack.size()), {}};
    int32_t first = firstSheetNumber;
    while (first < runPictureCount && pw.entries[first].state == entryKept) ++first;
    const DiscEntry& last = pw.entries[runPictureCount - 1];
    pw.sheetsEnd = last.offset + last.blockBytes;
    if (first == runPictureCount) return true;

    const int64_t limit = sheetPackLimit(pw);
    int64_t position = pw.entries[first].offset;
    std::vector<uint8_t>& blocks = pw.newSheets;  // the blocks from `first` on, laid out from its offset
    blocks.clear();
    for (int32_t n = first; n < runPictureCount; ++n) {
        const DiscEntry& e = pw.entries[n];
        const int64_t start = position;
        blocks.resize(static_cast<size_t>(start - pw.entries[first].offset), 0);
        if (e.state == entryKept) {
            blocks.insert(blocks.end(), pack.begin() + e.offset, pack.begin() + e.offset + e.blockBytes);
            position = start + e.blockBytes;
        } else {
            blocks.insert(blocks.end(), e.block.begin(), e.block.end());
            position = start + static_cast<int64_t>(e.block.size());
        }
        if (n + 1 < runPictureCount) position = (position + imageSectorSize - 1) / imageSectorSize * imageSectorSize;
    }
    const int64_t end = pw.entries[first].offset + static_cast<int64_t>(blocks.size());
    pw.sheetsEnd = end;
    if (end > limit) {
        std::string edited;
        for (int32_t n = firstSheetNumber; n < runPictureCount; ++n)
            if (pw.entries[n].state != entryKept) edited += (edited.empty() ? "" : ", ") + entryName(pw, n);
        pw.errors.push_back("vardpack: " + std::string(sheetPackName) + ": the sheets pack to " + withThousands(end) +
                            " bytes, " + withThousands(end - limit) + " more than the " + withThousands(limit) +
                            (limit == sheetPackBytes ? " that are read" : " that the file holds") +
                            "; edited: " + edited);
        return false;
    }
    // The disc's sheets from `first` on give way to the new ones, and the
    // new ones' filler runs to the end of their last sector; the bytes after
    // both are not the sheets' and keep what the disc has there. The blocks
    // end at or before newEnd, which is within the bytes read.
    const int64_t oldEnd = last.offset + last.blockBytes;
    const int64_t newEnd = std::min(limit, (end + imageSectorSize - 1) / imageSectorSize * imageSectorSize);
    addRange(out, pw.entries[first].offset, static_cast<int64_t>(blocks.size()), blocks.data());
    addRange(out, end, std::max(oldEnd, newEnd) - end, nullptr);
    return true;
}
