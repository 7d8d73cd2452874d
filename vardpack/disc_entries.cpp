/*
 * Answers small questions about the disc's entries from the files held in pw.files and the records
 * in pw.entries. Unpacking copies a block into the workspace's input buffer and leaves the result
 * in that workspace, so the next unpack replaces it. The room texts and tests rely on the sectors
 * and room filled in when the disc was analysed, so they mean nothing before that.
 */
#include "vardpack/disc_entries.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/little_endian.h"
#include "common/sha256.h"
#include "common/thousands.h"
#include "decode/lzss.h"
#include "output/bmp.h"

void pictureHash(const Picture& picture, uint8_t digest[sha256Bytes]) {
    uint8_t shape[12];
    // The innermost call runs first and each gives back the place after its four bytes, so the
    // order is width, height, colours.
    storeLittle32(storeLittle32(storeLittle32(shape, static_cast<uint32_t>(picture.width)),
                                static_cast<uint32_t>(picture.height)),
                  static_cast<uint32_t>(picture.colourCount));
    Sha256 hash;
    startSha256(hash);
    addSha256(hash, shape, sizeof shape);
    addSha256(hash, picture.palette, static_cast<size_t>(2 * picture.colourCount));
    addSha256(hash, picture.rows, static_cast<size_t>(pictureRowBytes(picture) * picture.height));
    finishSha256(hash, digest);
}

void discFiles(const PackWorkspace& pw, FileOverlay (&files)[sourceFileCount]) {
    // The overlays borrow the vectors' bytes, so resizing pw.files would leave them dangling.
    for (int32_t f = 0; f < sourceFileCount; ++f)
        files[f] = FileOverlay{pw.files[f].data(), static_cast<int64_t>(pw.files[f].size()), {}};
}

int32_t unpackEntry(Workspace& ws, const std::vector<uint8_t>& file, int64_t offset, int64_t readable) {
    // `readable` is an end position in the file, not a length: offset 4,096 with room 2,048 is
    // passed as 6,144.
    const int64_t available = std::min<int64_t>(readable, static_cast<int64_t>(file.size())) - offset;
    if (available <= 0) return damagedBlock;
    const int32_t delivered = static_cast<int32_t>(std::min<int64_t>(available, inputBufferSize));
    std::memcpy(ws.inputBuffer, file.data() + offset, static_cast<size_t>(delivered));
    // The block now starts at 0 of the buffer, so the end given back counts from the block's
    // start, not the file's.
    return unpackBlock(ws, 0, delivered);
}

std::string entryName(const PackWorkspace& pw, int32_t n) {
    return pw.entries[n].fileName.empty() ? pictureName(n) : pw.entries[n].fileName;
}

void markEdited(PackWorkspace& pw, int32_t n) {
    pw.entries[n].state = entryEdited;
}

int32_t countEntries(const PackWorkspace& pw, EntryState state) {
    int32_t count = 0;
    for (const DiscEntry& e : pw.entries) count += e.state == state ? 1 : 0;
    return count;
}

bool roomCutShort(const DiscEntry& e) {
    // Sheets are ruled out first, as their room is set to 0.
    return e.file < tiledArchiveCount && e.room < e.sectors * imageSectorSize;
}

std::string sectorsText(const DiscEntry& e) {
    return std::to_string(e.sectors) + (e.sectors == 1 ? " sector" : " sectors");
}

std::string roomText(const DiscEntry& e) {
    std::string text = withThousands(e.room) + " bytes (" + sectorsText(e);
    const int64_t missing = int64_t{e.sectors} * imageSectorSize - e.room;
    if (missing > 0) text += ", the file ends " + withThousands(missing) + (missing == 1 ? " byte" : " bytes") + " short of them";
    return text + ")";
}

int64_t sheetPackLimit(const PackWorkspace& pw) {
    return std::min<int64_t>(sheetPackBytes, static_cast<int64_t>(pw.files[tiledArchiveCount].size()));
}
