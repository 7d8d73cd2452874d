#include "vardpack/rebuild.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/thousands.h"
#include "decode/lzss.h"
#include "driver/extract.h"
#include "driver/sector_tables.h"
#include "driver/source.h"
#include "output/bmp.h"
#include "vardpack/rebuild_steps.h"

namespace {

bool takeKept(KeptPictures& kept) {
    kept.pictures = static_cast<KeptPicture*>(std::calloc(runPictureCount, sizeof(KeptPicture)));
    kept.capacity = runPictureCount;
    kept.kept = 0;
    return kept.pictures != nullptr;
}

void giveBackKept(KeptPictures& kept) {
    std::free(kept.pictures);
    kept.pictures = nullptr;
    kept.capacity = kept.kept = 0;
}

}  // namespace

int32_t pixelBytes(const KeptPicture& picture) {
    return picture.colourCount == 256 ? picture.width * picture.height : picture.width * picture.height / 2;
}

bool samePicture(const KeptPicture& a, const KeptPicture& b) {
    return a.colourCount == b.colourCount && a.width == b.width && a.height == b.height &&
           std::memcmp(a.palette, b.palette, static_cast<size_t>(2 * a.colourCount)) == 0 &&
           std::memcmp(a.pixels, b.pixels, static_cast<size_t>(pixelBytes(a))) == 0;
}

namespace {

// vardpack's output of the extraction: each picture kept in the next slot of
// the KeptPictures that is the output's context; the run fails when none is
// left.
RunStatus keepPicture(Workspace& ws, const Picture& picture, const char*, int32_t) {
    KeptPictures& kept = *static_cast<KeptPictures*>(ws.output.context);
    const int32_t bytes = pictureRowBytes(picture) * picture.height;
    if (kept.kept >= kept.capacity || bytes < 0 || bytes > keptPixelBytes) return runFailed;
    KeptPicture& to = kept.pictures[kept.kept++];
    std::memcpy(to.palette, picture.palette, static_cast<size_t>(2 * picture.colourCount));
    std::memcpy(to.pixels, picture.rows, static_cast<size_t>(bytes));
    to.width = picture.width;
    to.height = picture.height;
    to.colourCount = picture.colourCount;
    return runComplete;
}

}  // namespace

int32_t extractInMemory(const std::vector<uint8_t> (&files)[sourceFileCount], KeptPictures& kept) {
    // A source read from memory is told from an open file by the address of
    // its bytes; an empty vector may have none, so an empty file is given
    // one that no read reaches.
    static const uint8_t noBytes = 0;
    MemoryDisc memory{};
    for (int32_t f = 0; f < sourceFileCount; ++f) {
        memory.bytes[f] = files[f].empty() ? &noBytes : files[f].data();
        memory.sizes[f] = static_cast<int64_t>(files[f].size());
    }
    kept.kept = 0;
    Workspace ws{};
    ws.memoryDisc = &memory;
    ws.output = {keepPicture, &kept, false};
    if (takeWorkspace(ws)) runPasses(ws, "Q", tiledArchives);
    giveBackWorkspace(ws);
    return kept.kept;
}

int32_t unpackEntry(Workspace& ws, const std::vector<uint8_t>& file, int64_t offset, int64_t readable) {
    const int64_t available = std::min<int64_t>(readable, static_cast<int64_t>(file.size())) - offset;
    if (available <= 0) return damagedBlock;
    const int32_t delivered = static_cast<int32_t>(std::min<int64_t>(available, inputBufferSize));
    std::memcpy(ws.inputBuffer, file.data() + offset, static_cast<size_t>(delivered));
    return unpackBlock(ws, 0, delivered);
}

std::string entryName(const PackWorkspace& pw, int32_t n) {
    return pw.entries[n].fileName.empty() ? pictureName(n) : pw.entries[n].fileName;
}

bool takePackWorkspace(PackWorkspace& pw) {
    return takeKept(pw.discPictures) && takeKept(pw.intendedPictures) && takeKept(pw.verifiedPictures);
}

void giveBackPackWorkspace(PackWorkspace& pw) {
    giveBackKept(pw.discPictures);
    giveBackKept(pw.intendedPictures);
    giveBackKept(pw.verifiedPictures);
}

int32_t runNumber(int32_t file, int32_t index) {
    return file == 0 ? index : file == 1 ? evegraphEntryCount + index : firstSheetNumber + index;
}

std::string pictureName(int32_t number) {
    int32_t file = 0;
    while (file + 1 < sourceFileCount && number >= runNumber(file + 1, 0)) ++file;
    char name[outputNameSize];
    outputName(sourceFilePrefix(file), number - runNumber(file, 0), name);
    return name;
}

bool rebuildArchives(PackWorkspace& pw, bool progress) {
    for (int32_t round = 0; round <= runPictureCount; ++round) {
        if (!packEntries(pw, progress)) {
            pw.errors.push_back("vardpack: not enough memory");
            return false;
        }
        const bool fits = checkTiledRoom(pw);
        assembleTiled(pw);
        if (!assembleSheets(pw) || !fits) return false;

        const int32_t kept = extractInMemory(pw.newFiles, pw.verifiedPictures);
        if (kept < runPictureCount) {
            pw.errors.push_back("vardpack: " + pictureName(kept) + ": the new archive does not unpack (a fault of vardpack)");
            return false;
        }
        bool stable = true;
        int32_t lastPacked = -1;
        for (int32_t n = 0; n < runPictureCount; ++n) {
            DiscEntry& e = pw.entries[n];
            const bool same = samePicture(pw.verifiedPictures.pictures[n], intendedPicture(pw, n));
            if (e.state != entryKept) {
                if (!same) {
                    pw.errors.push_back("vardpack: " + entryName(pw, n) +
                                        ": the new block does not unpack to the picture (a fault of vardpack)");
                    return false;
                }
                lastPacked = n;
            } else if (!same) {
                // It took bytes that an entry packed anew no longer leaves.
                e.state = entryRepacked;
                e.dependsOn = lastPacked;
                stable = false;
            }
        }
        if (stable) return true;
    }
    pw.errors.push_back("vardpack: the archives do not settle (a fault of vardpack)");
    return false;
}

void markEdited(PackWorkspace& pw, int32_t n) {
    pw.entries[n].state = entryEdited;
    pw.intendedPictures.pictures[n] = pw.discPictures.pictures[n];
}

const KeptPicture& intendedPicture(const PackWorkspace& pw, int32_t n) {
    return pw.entries[n].state == entryEdited ? pw.intendedPictures.pictures[n] : pw.discPictures.pictures[n];
}

int32_t countEntries(const PackWorkspace& pw, EntryState state) {
    int32_t count = 0;
    for (const DiscEntry& e : pw.entries) count += e.state == state ? 1 : 0;
    return count;
}

bool roomCutShort(const DiscEntry& e) {
    return e.file < tiledArchiveCount && e.room < e.sectors * sectorSize;
}

std::string sectorsText(const DiscEntry& e) {
    return std::to_string(e.sectors) + (e.sectors == 1 ? " sector" : " sectors");
}

std::string roomText(const DiscEntry& e) {
    std::string text = withThousands(e.room) + " bytes (" + sectorsText(e);
    const int64_t missing = int64_t{e.sectors} * sectorSize - e.room;
    if (missing > 0) text += ", the file ends " + withThousands(missing) + (missing == 1 ? " byte" : " bytes") + " short of them";
    return text + ")";
}

int64_t sheetPackLimit(const PackWorkspace& pw) {
    return std::min<int64_t>(sheetPackBytes, static_cast<int64_t>(pw.files[tiledArchiveCount].size()));
}
