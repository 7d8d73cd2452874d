// Packing the entries anew, on as many threads as the process may use CPUs.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "common/thousands.h"
#include "decode/lzss.h"
#include "decode/lzss_optimal.h"
#include "driver/extract.h"
#include "host/cpus.h"
#include "vardpack/rebuild.h"
#include "vardpack/rebuild_steps.h"

namespace {

// The unpacked bytes that hold entry n's picture: the palette and the tiles,
// or the palette and the rows.
int32_t pictureEnd(const DiscEntry& e) {
    return e.file < tiledArchiveCount ? tiledUnpackedBytes : sheetPaletteBytes + sheetRowBytes * sheetHeight(e.index);
}

// The bytes that entry n's new block must unpack to: what its block on the
// disc unpacks to, with the intended palette and pixels in place of its
// own, and at least to the end of its picture, so that it takes nothing
// from the entries before it.
int32_t entryBytes(const PackWorkspace& pw, Workspace& ws, int32_t n, uint8_t* bytes) {
    const DiscEntry& e = pw.entries[n];
    const KeptPicture& picture = intendedPicture(pw, n);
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
                            picture.pixels + (top + j) * tiledWidth + left, tileWidth);
        }
    } else {
        std::memcpy(bytes, picture.palette, sheetPaletteBytes);
        std::memcpy(bytes + sheetPaletteBytes, picture.pixels, static_cast<size_t>(end - sheetPaletteBytes));
    }
    return size;
}

}  // namespace

// Packs every entry that is to be packed anew and has no block yet, on as
// many threads as the process may use CPUs (not as many as the machine
// has: a process pinned to one CPU or given a quota gains nothing from
// more). False if a packer's memory cannot be had, on whichever thread:
// the others then stop at their next entry, and the run ends with the
// error instead of the exception ending the process.
bool packEntries(PackWorkspace& pw, bool progress) {
    std::vector<int32_t> work;
    for (int32_t n = 0; n < runPictureCount; ++n)
        if (pw.entries[n].state != entryKept && pw.entries[n].block.empty()) work.push_back(n);
    if (work.empty()) return true;
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::atomic<bool> outOfMemory{false};
    std::mutex printing;
    auto packer = [&] {
        OptimalPacker optimal{};
        Workspace ws{};
        try {
            std::vector<uint8_t> bytes(static_cast<size_t>(unpackBufferSize));
            std::vector<uint8_t> block(static_cast<size_t>(packBound(unpackBufferSize)));
            if (!takeOptimalPacker(optimal) || !takeWorkspace(ws)) throw std::bad_alloc();
            for (size_t k; !outOfMemory && (k = next++) < work.size();) {
                const int32_t n = work[k];
                const int32_t size = entryBytes(pw, ws, n, bytes.data());
                const int32_t length = packBlockOptimal(optimal, bytes.data(), size, block.data());
                if (length > 0) pw.entries[n].block.assign(block.begin(), block.begin() + length);
                const size_t finished = ++done;
                if (progress) {
                    std::lock_guard<std::mutex> lock(printing);
                    std::printf("packing %s of %s\r", withThousands(static_cast<int64_t>(finished)).c_str(),
                                withThousands(static_cast<int64_t>(work.size())).c_str());
                    std::fflush(stdout);
                }
            }
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
        giveBackWorkspace(ws);
        giveBackOptimalPacker(optimal);
    };
    const size_t threads = std::min<size_t>(static_cast<size_t>(usableCpuCount()), work.size());
    std::vector<std::thread> pool;
    try {
        for (size_t t = 1; t < threads; ++t) pool.emplace_back(packer);
    } catch (const std::exception&) {
        // A thread that cannot be started (std::system_error) or whose
        // state cannot be had: the ones started, and this one, do the work.
    }
    packer();
    for (std::thread& thread : pool) thread.join();
    if (progress) {
        std::printf("%*s\r", 40, "");
        std::fflush(stdout);
    }
    return !outOfMemory;
}
