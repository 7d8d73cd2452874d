#include "vardpack/rebuild.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/little_endian.h"
#include "common/sha256.h"
#include "common/thousands.h"
#include "decode/lzss.h"
#include "driver/extract.h"
#include "driver/sector_tables.h"
#include "driver/source.h"
#include "output/bmp.h"
#include "output/picture_formats.h"
#include "vardpack/rebuild_steps.h"

void pictureHash(const Picture& picture, uint8_t digest[sha256Bytes]) {
    uint8_t shape[12];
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
    for (int32_t f = 0; f < sourceFileCount; ++f)
        files[f] = FileOverlay{pw.files[f].data(), static_cast<int64_t>(pw.files[f].size()), {}};
}

bool extractInMemory(const FileOverlay (&files)[sourceFileCount], TakePicture take, void* context) {
    Workspace ws{};
    ws.memoryFiles = files;
    ws.output = {take, context, false, &pictureFormats[defaultPictureFormat]};
    const bool done = takeWorkspace(ws) && runPasses(ws, "Q", tiledArchives) == runComplete;
    giveBackWorkspace(ws);
    return done;
}

namespace {

// The first run over the disc: what it has seen, and where edited entries go.
struct DiscRun {
    PackWorkspace* pw;
    EditPicture edit;
    void* context;
    PackQueue* queue;
    int32_t taken;  // pictures of the run so far
};

RunStatus takeDiscPicture(Workspace& ws, const Picture& picture, const char*, int32_t) {
    DiscRun& run = *static_cast<DiscRun*>(ws.output.context);
    PackWorkspace& pw = *run.pw;
    if (run.taken >= runPictureCount) return runFailed;
    const int32_t n = run.taken++;
    DiscEntry& e = pw.entries[n];
    pictureHash(picture, e.discHash);
    if (run.edit == nullptr || !run.edit(pw, n, picture, *pw.edited, run.context)) return runComplete;
    markEdited(pw, n);
    const Picture intended = {pw.edited->palette, pw.edited->pixels, picture.width, picture.height, picture.colourCount};
    pictureHash(intended, e.intendedHash);
    packEntry(*run.queue, n, intended, pw.scratch);
    return runComplete;
}

// A run over the disc again, for the entries that are to be packed anew
// from the disc's own picture and have no block yet.
struct RepackRun {
    PackWorkspace* pw;
    PackQueue* queue;
    int32_t taken;
};

RunStatus takeRepackPicture(Workspace& ws, const Picture& picture, const char*, int32_t) {
    RepackRun& run = *static_cast<RepackRun*>(ws.output.context);
    if (run.taken >= runPictureCount) return runFailed;
    const int32_t n = run.taken++;
    const DiscEntry& e = run.pw->entries[n];
    if (e.state == entryRepacked && e.block.empty()) packEntry(*run.queue, n, picture, run.pw->scratch);
    return runComplete;
}

// The check of the new archives: whether each picture has the hash that it
// must have.
struct CheckRun {
    const PackWorkspace* pw;
    bool same[runPictureCount];
    int32_t taken;
};

RunStatus takeCheckedPicture(Workspace& ws, const Picture& picture, const char*, int32_t) {
    CheckRun& run = *static_cast<CheckRun*>(ws.output.context);
    if (run.taken >= runPictureCount) return runFailed;
    const int32_t n = run.taken++;
    const DiscEntry& e = run.pw->entries[n];
    uint8_t digest[sha256Bytes];
    pictureHash(picture, digest);
    const uint8_t* wanted = e.state == entryEdited ? e.intendedHash : e.discHash;
    run.same[n] = std::memcmp(digest, wanted, sha256Bytes) == 0;
    return runComplete;
}

}  // namespace

bool extractDisc(PackWorkspace& pw, EditPicture edit, void* context, bool progress) {
    FileOverlay files[sourceFileCount];
    discFiles(pw, files);
    PackQueue* queue = new PackQueue{};
    startPacking(*queue, pw, progress, -1);
    DiscRun run = {&pw, edit, context, queue, 0};
    extractInMemory(files, takeDiscPicture, &run);
    pw.packFailed = !finishPacking(*queue) || pw.packFailed;
    delete queue;
    if (run.taken < runPictureCount) {
        pw.errors.push_back("vardpack: " + pictureName(run.taken) +
                            ": the disc's entry is damaged or cut short (vard stops there too)");
        return false;
    }
    return true;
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
    pw.edited = static_cast<EditedPicture*>(std::calloc(1, sizeof(EditedPicture)));
    return takeWorkspace(pw.scratch) && pw.edited != nullptr;
}

void giveBackPackWorkspace(PackWorkspace& pw) {
    std::free(pw.edited);
    pw.edited = nullptr;
    giveBackWorkspace(pw.scratch);
}

namespace {

// Packs every entry that is to be packed anew from the disc's picture and
// has no block yet; false if a packer's memory cannot be had.
bool repackEntries(PackWorkspace& pw, bool progress) {
    int32_t wanted = 0;
    for (const DiscEntry& e : pw.entries) wanted += e.state == entryRepacked && e.block.empty() ? 1 : 0;
    if (wanted == 0) return true;
    FileOverlay files[sourceFileCount];
    discFiles(pw, files);
    PackQueue* queue = new PackQueue{};
    startPacking(*queue, pw, progress, wanted);
    RepackRun run = {&pw, queue, 0};
    extractInMemory(files, takeRepackPicture, &run);
    const bool packed = finishPacking(*queue);
    delete queue;
    return packed;
}

}  // namespace

bool rebuildArchives(PackWorkspace& pw, bool progress) {
    CheckRun* check = new CheckRun{};
    bool built = false;
    for (int32_t round = 0; round <= runPictureCount; ++round) {
        if (pw.packFailed || !repackEntries(pw, progress)) {
            pw.errors.push_back("vardpack: not enough memory");
            break;
        }
        const bool fits = checkTiledRoom(pw);
        assembleTiled(pw);
        if (!assembleSheets(pw) || !fits) break;

        check->pw = &pw;
        check->taken = 0;
        extractInMemory(pw.newFiles, takeCheckedPicture, check);
        if (check->taken < runPictureCount) {
            pw.errors.push_back("vardpack: " + pictureName(check->taken) +
                                ": the new archive does not unpack (a fault of vardpack)");
            break;
        }
        bool stable = true;
        bool fault = false;
        int32_t lastPacked = -1;
        for (int32_t n = 0; n < runPictureCount && !fault; ++n) {
            DiscEntry& e = pw.entries[n];
            if (e.state != entryKept) {
                if (!check->same[n]) {
                    pw.errors.push_back("vardpack: " + entryName(pw, n) +
                                        ": the new block does not unpack to the picture (a fault of vardpack)");
                    fault = true;
                }
                lastPacked = n;
            } else if (!check->same[n]) {
                // It took bytes that an entry packed anew no longer leaves.
                e.state = entryRepacked;
                e.dependsOn = lastPacked;
                stable = false;
            }
        }
        if (fault) break;
        if (stable) {
            built = true;
            break;
        }
        if (round == runPictureCount) pw.errors.push_back("vardpack: the archives do not settle (a fault of vardpack)");
    }
    delete check;
    return built;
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
