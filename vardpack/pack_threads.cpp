// Packing the entries anew, on as many threads as the process may use CPUs,
// while the extraction that finds what they must hold goes on: each entry's
// bytes are handed over in a slot of a bounded queue, packed, and dropped;
// only the blocks are kept.
#include "vardpack/pack_threads.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "common/thousands.h"
#include "decode/lzss.h"
#include "encode/lzss_optimal.h"
#include "encode/lzss_pack.h"
#include "driver/extract.h"
#include "host/cpus.h"
#include "vardpack/disc_entries.h"
#include "vardpack/pack_sinks.h"

namespace {

// The unpacked bytes that hold entry n's picture: the palette and the tiles,
// or the palette and the rows.
int32_t pictureEnd(const DiscEntry& e) {
    return e.file < tiledArchiveCount ? tiledUnpackedBytes : sheetPaletteBytes + sheetRowBytes * sheetHeight(e.index);
}

// Tells the caller the count of packed entries, once it is known how many
// there are to pack: every count from the last one told up to those done,
// so that the caller gets the same calls in the same order whenever the
// total becomes known. A caller that asks the run to stop stops the
// packers. Called with the queue's lock held.
void showProgress(PackQueue& q) {
    if (q.total < 0) return;
    while (q.shown < q.done) {
        ++q.shown;
        if (!goOn(*q.pw, entryPacked, static_cast<int64_t>(q.shown), q.total)) {
            q.stopped = true;
            q.changed.notify_all();
        }
    }
}

// Packs the bytes of a slot into its entry's block (empty if they cannot be
// packed: the assembly reports it).
void packSlot(PackQueue& q, OptimalPacker& packer, std::vector<uint8_t>& block, const PackSlot& slot) {
    const int32_t length = packBlockOptimal(packer, slot.bytes.data(), slot.size, block.data());
    if (length > 0) q.pw->entries[slot.entry].block.assign(block.begin(), block.begin() + length);
}

// A packer thread: takes the slots in the order they were filled until the
// queue closes and is empty. A packer whose memory cannot be had marks the
// queue out of memory and stops; the others then stop at their next entry.
void packer(PackQueue* queue) {
    PackQueue& q = *queue;
    OptimalPacker optimal{};
    bool taken = false;
    try {
        std::vector<uint8_t> block(static_cast<size_t>(packBound(unpackBufferSize)));
        taken = takeOptimalPacker(optimal);
        std::unique_lock<std::mutex> lock(q.lock);
        for (; taken;) {
            q.changed.wait(lock, [&] { return q.outOfMemory || q.stopped || q.closing || !q.filled.empty(); });
            if (q.outOfMemory || q.stopped || q.filled.empty()) break;
            const size_t s = q.filled.front();
            q.filled.pop_front();
            lock.unlock();
            packSlot(q, optimal, block, q.slots[s]);
            lock.lock();
            q.free.push_back(s);
            ++q.done;
            showProgress(q);
            q.changed.notify_all();
        }
    } catch (const std::bad_alloc&) {
        taken = false;
    }
    if (!taken) {
        std::lock_guard<std::mutex> lock(q.lock);
        q.outOfMemory = true;
        q.changed.notify_all();
    }
    giveBackOptimalPacker(optimal);
}

}  // namespace

int32_t entryBytes(const PackWorkspace& pw, Workspace& ws, int32_t n, const Picture& picture, uint8_t* bytes) {
    const DiscEntry& e = pw.entries[n];
    const int32_t end = pictureEnd(e);
    const int32_t size = std::min(std::max(e.unpackedSize, end), unpackBufferSize);
    std::memset(bytes, 0, static_cast<size_t>(size));
    if (e.unpackedSize > end) {
        const int64_t readable = e.file < tiledArchiveCount ? e.offset + e.room : sheetPackBytes;
        if (unpackEntry(ws, pw.files[e.file], e.offset, readable) != damagedBlock)
            std::memcpy(bytes, ws.unpackBuffer, static_cast<size_t>(size));
    }
    if (e.file < tiledArchiveCount) {
        std::memcpy(bytes, picture.palette, tiledPaletteBytes);
        for (int32_t t = 0; t < tileCount; ++t) {
            const int32_t left = tileWidth * (t % tilesAcross);
            const int32_t top = tileHeight * (t / tilesAcross);
            for (int32_t j = 0; j < tileHeight; ++j)
                std::memcpy(bytes + tiledPaletteBytes + tileBytes * t + tileWidth * j,
                            picture.rows + (top + j) * tiledWidth + left, tileWidth);
        }
    } else {
        std::memcpy(bytes, picture.palette, sheetPaletteBytes);
        std::memcpy(bytes + sheetPaletteBytes, picture.rows, static_cast<size_t>(end - sheetPaletteBytes));
    }
    return size;
}

void startPacking(PackQueue& q, PackWorkspace& pw, int32_t total) {
    q.pw = &pw;
    q.total = total;
    q.submitted = q.done = q.shown = 0;
    q.closing = q.outOfMemory = q.stopped = false;
    q.most = static_cast<size_t>(usableCpuCount());
    q.slots.clear();
    // Taken whole now: a packer holds its slot while this thread adds more.
    q.slots.reserve(2 * q.most);
    q.filled.clear();
    q.free.clear();
    q.threads.clear();
    q.ownPacker = OptimalPacker{};
}

namespace {

// Packs the oldest filled slot on this thread (the one that hands the
// entries over, itself one of the packers), with the lock held on entry and
// on return; false if its packer's memory cannot be had.
bool packOneHere(PackQueue& q, std::unique_lock<std::mutex>& lock) {
    const size_t s = q.filled.front();
    q.filled.pop_front();
    lock.unlock();
    bool packed = false;
    try {
        if (q.ownBlock.empty()) q.ownBlock.resize(static_cast<size_t>(packBound(unpackBufferSize)));
        if (q.ownPacker.treeRoot != nullptr || takeOptimalPacker(q.ownPacker)) {
            packSlot(q, q.ownPacker, q.ownBlock, q.slots[s]);
            packed = true;
        }
    } catch (const std::bad_alloc&) {
    }
    lock.lock();
    q.free.push_back(s);
    if (!packed) {
        q.outOfMemory = true;
        q.changed.notify_all();
        return false;
    }
    ++q.done;
    showProgress(q);
    return true;
}

}  // namespace

bool packEntry(PackQueue& q, int32_t n, const Picture& picture, Workspace& scratch) {
    std::unique_lock<std::mutex> lock(q.lock);
    // A slot for every packer and one more for each, so that the packers
    // never wait while this thread fills the next. With every slot taken,
    // this thread packs the oldest filled one itself, or waits for one that
    // a packer thread gives back.
    const size_t slotCount = 2 * q.most;
    for (;;) {
        if (q.outOfMemory || q.stopped) return false;
        if (!q.free.empty() || q.slots.size() < slotCount) break;
        if (!q.filled.empty()) {
            if (!packOneHere(q, lock)) return false;
            continue;
        }
        q.changed.wait(lock);
    }
    size_t s = 0;
    try {
        if (q.free.empty()) {
            q.slots.emplace_back();
            q.slots.back().bytes.resize(static_cast<size_t>(unpackBufferSize));
            s = q.slots.size() - 1;
        } else {
            s = q.free.back();
            q.free.pop_back();
        }
    } catch (const std::bad_alloc&) {
        if (!q.slots.empty() && q.slots.back().bytes.empty()) q.slots.pop_back();
        q.outOfMemory = true;
        q.changed.notify_all();
        return false;
    }
    lock.unlock();
    PackSlot& slot = q.slots[s];
    slot.entry = n;
    slot.size = entryBytes(*q.pw, scratch, n, picture, slot.bytes.data());
    lock.lock();
    q.filled.push_back(s);
    ++q.submitted;
    // This thread is one packer; one more thread for each entry handed
    // over, up to as many packers as the process may use CPUs (not as many
    // as the machine has: a process pinned to one CPU or given a quota
    // gains nothing from more).
    if (q.threads.size() + 1 < q.most && q.threads.size() < q.submitted) {
        try {
            q.threads.emplace_back(packer, &q);
        } catch (const std::exception&) {
            // A thread that cannot be started (std::system_error) or whose
            // state cannot be had: the ones started, and this one, do the
            // work.
        }
    }
    // With no packer thread this one packs each entry as it comes.
    if (q.threads.empty()) return packOneHere(q, lock);
    q.changed.notify_all();
    return true;
}

bool finishPacking(PackQueue& q) {
    {
        std::unique_lock<std::mutex> lock(q.lock);
        if (q.total < 0) q.total = static_cast<int64_t>(q.submitted);
        showProgress(q);
        q.closing = true;
        q.changed.notify_all();
        // This thread packs what is left beside the packer threads.
        while (!q.outOfMemory && !q.stopped && !q.filled.empty() && packOneHere(q, lock)) {
        }
    }
    for (std::thread& thread : q.threads) thread.join();
    q.threads.clear();
    giveBackOptimalPacker(q.ownPacker);
    q.ownBlock.clear();
    q.ownBlock.shrink_to_fit();
    {
        std::lock_guard<std::mutex> lock(q.lock);
        showProgress(q);
    }
    goOn(*q.pw, packingEnded, static_cast<int64_t>(q.submitted), static_cast<int64_t>(q.submitted));
    q.slots.clear();
    q.slots.shrink_to_fit();
    q.filled.clear();
    q.free.clear();
    return !q.outOfMemory;
}
