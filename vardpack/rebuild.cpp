/*
 * Runs the extraction over files held in memory, with a callback that takes each picture in turn
 * and hashes it, packs it or compares it. extractDisc has to come first: it fills each entry's
 * discHash, and for edited entries also intendedHash and the block. rebuildArchives then works in
 * rounds of packing, assembling and extracting again, and judges the result by those hashes. The
 * callbacks number pictures by counting them, so a run's order ties a picture to its entry in
 * pw.entries.
 */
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
#include "vardpack/assemble.h"
#include "vardpack/disc_entries.h"
#include "vardpack/pack_sinks.h"
#include "vardpack/pack_threads.h"

bool extractInMemory(const FileOverlay (&files)[sourceFileCount], TakePicture take, void* context) {
    Workspace ws{};
    ws.memoryFiles = files;
    ws.output = {take, context, false, &pictureFormats[defaultPictureFormat]};
    const bool done = takeWorkspace(ws) && runPasses(ws, "Q", tiledArchives) == runComplete;
    // Reached on failure too, so a workspace that was only partly taken is also given back.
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
    // Also the number of the next picture, so after a run that ended early it names the entry that
    // gave none.
    int32_t taken;  // pictures of the run so far
};

RunStatus takeDiscPicture(Workspace& ws, const Picture& picture, const char*, int32_t) {
    DiscRun& run = *static_cast<DiscRun*>(ws.output.context);
    PackWorkspace& pw = *run.pw;
    // A picture beyond the last entry would index past pw.entries, so it ends the run.
    if (run.taken >= runPictureCount) return runFailed;
    const int32_t n = run.taken++;
    DiscEntry& e = pw.entries[n];
    pictureHash(picture, e.discHash);
    if (run.edit != nullptr && run.edit(pw, n, picture, *pw.edited, run.context)) {
        markEdited(pw, n);
        // The edit supplies only palette and pixels; size and colour count stay those of the
        // disc's picture.
        const Picture intended = {pw.edited->palette, pw.edited->pixels, picture.width, picture.height,
                                  picture.colourCount};
        pictureHash(intended, e.intendedHash);
        // The result is not looked at here, because finishPacking reports a packer's lack of
        // memory at the end.
        packEntry(*run.queue, n, intended, pw.scratch);
    }
    return goOn(pw, pictureRead, n + 1, runPictureCount) ? runComplete : runInterrupted;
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
    // Entries packed in an earlier round already have their block, so only newly marked ones are
    // handed over.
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
    // A repacked entry has a new block but must still show the disc's picture, so only edited
    // entries are held to intendedHash.
    const uint8_t* wanted = e.state == entryEdited ? e.intendedHash : e.discHash;
    run.same[n] = std::memcmp(digest, wanted, sha256Bytes) == 0;
    return runComplete;
}

}  // namespace

bool extractDisc(PackWorkspace& pw, EditPicture edit, void* context, size_t from) {
    FileOverlay files[sourceFileCount];
    discFiles(pw, files);
    PackQueue* queue = new PackQueue{};
    // How many entries will be edited is known only once the run is over, hence -1.
    startPacking(*queue, pw, -1);
    DiscRun run = {&pw, edit, context, queue, 0};
    extractInMemory(files, takeDiscPicture, &run);
    // Comes before every return, so that the queue is deleted only after the packing has finished.
    const bool packed = finishPacking(*queue);
    delete queue;
    // Tested before the count, since a stopped run may also be short: a stop after 12 pictures
    // would otherwise be reported as damage to entry 12.
    if (pw.stopped) return false;
    if (run.taken < runPictureCount) {
        // vard would not get past the damaged entry: what was found before
        // it is dropped, and its message is the last.
        pw.errors.erase(pw.errors.begin() + static_cast<std::ptrdiff_t>(from), pw.errors.end());
        pw.errors.push_back(pictureName(run.taken) + ": the disc's entry is damaged or cut short (vard stops there too)");
        return false;
    }
    if (!packed) {
        pw.errors.push_back("not enough memory");
        return false;
    }
    return true;
}

// On false one of the two may still be held; giveBackPackWorkspace releases both.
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
bool repackEntries(PackWorkspace& pw) {
    int32_t wanted = 0;
    // The same test as in takeRepackPicture, so the total given to the queue matches what that run
    // hands over.
    for (const DiscEntry& e : pw.entries) wanted += e.state == entryRepacked && e.block.empty() ? 1 : 0;
    if (wanted == 0) return true;
    FileOverlay files[sourceFileCount];
    discFiles(pw, files);
    PackQueue* queue = new PackQueue{};
    startPacking(*queue, pw, wanted);
    RepackRun run = {&pw, queue, 0};
    extractInMemory(files, takeRepackPicture, &run);
    const bool packed = finishPacking(*queue);
    delete queue;
    return packed;
}

}  // namespace

bool rebuildArchives(PackWorkspace& pw) {
    CheckRun* check = new CheckRun{};
    bool built = false;
    // Each round that leads to another turns at least one kept entry into a repacked one, and none
    // turns back. With 670 entries that is at most 670 such rounds and one last to confirm, so 671
    // in all.
    for (int32_t round = 0; round <= runPictureCount; ++round) {
        const bool packed = repackEntries(pw);
        if (pw.stopped) break;
        if (!packed) {
            pw.errors.push_back("not enough memory");
            break;
        }
        // The result is held back until the sheets are assembled, so that one call reports both
        // tiled blocks and sheets that do not fit.
        const bool fits = checkTiledRoom(pw);
        assembleTiled(pw);
        if (!assembleSheets(pw) || !fits) break;

        check->pw = &pw;
        check->taken = 0;
        extractInMemory(pw.newFiles, takeCheckedPicture, check);
        if (check->taken < runPictureCount) {
            pw.errors.push_back(pictureName(check->taken) +
                                ": the new archive does not unpack (a fault of vardpack)");
            break;
        }
        bool stable = true;
        bool fault = false;
        // The nearest entry before n that had a new block in this round, or -1. Entries marked
        // below do not count yet: if 5 is edited and 6 and 7 both come out changed, both get
        // dependsOn 5.
        int32_t lastPacked = -1;
        for (int32_t n = 0; n < runPictureCount && !fault; ++n) {
            DiscEntry& e = pw.entries[n];
            if (e.state != entryKept) {
                // Packing again would not help an entry that already has a new block, so this ends
                // the rebuild instead of starting another round.
                if (!check->same[n]) {
                    pw.errors.push_back(entryName(pw, n) +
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
        // The only way to success: every picture matched its hash in this round's archives, and no
        // entry was marked.
        if (stable) {
            built = true;
            break;
        }
        if (round == runPictureCount) pw.errors.push_back("the archives do not settle (a fault of vardpack)");
    }
    delete check;
    return built;
}
