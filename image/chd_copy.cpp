#include "image/chd_copy.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/ordered_work.h"
#include "image/chd_image.h"
#include "image/chd_write.h"

namespace {

// The copy's source of each hunk's bytes: the reader's kept hunks
// (readChdAhead) where it has them, else the hunk decompressed on the
// worker's own decoder from the stored bytes that the writer read; a
// changed hunk with the patch's ranges in place.
struct CopyHunks {
    ChdReader* reader;
    const ImagePatch* patch;
    bool decoders;  // the workers have decoders; else the calling thread reads through the reader
};

const uint8_t* hunkBytes(void* context, int32_t worker, uint32_t hunk, bool changed, uint32_t dataHunk,
                         const ChdMapEntry& data, const uint8_t* stored, uint8_t* destination) {
    const CopyHunks& c = *static_cast<const CopyHunks*>(context);
    ChdReader& reader = *c.reader;
    bool damaged = false;
    const uint8_t* kept = keptChdHunk(reader, dataHunk, damaged);
    if (damaged) return nullptr;
    if (kept != nullptr && !changed) return kept;
    if (kept != nullptr) {
        std::memcpy(destination, kept, reader.hunkBytes);
    } else if (c.decoders) {
        if (!decodeChdStored(reader, worker, dataHunk, data.offset, stored, data.length, destination)) return nullptr;
    } else if (!readChdHunk(reader, dataHunk, destination)) {
        return nullptr;
    }
    if (!changed) return destination;
    // The patch's ranges (in the logical data, increasing) that reach into
    // the hunk.
    const uint64_t start = uint64_t{hunk} * reader.hunkBytes;
    const uint64_t end = start + reader.hunkBytes;
    const std::vector<PatchRange>& ranges = c.patch->ranges;
    auto range = std::lower_bound(ranges.begin(), ranges.end(), start, [](const PatchRange& r, uint64_t at) {
        return static_cast<uint64_t>(r.offset + r.count) <= at;
    });
    for (; range != ranges.end() && static_cast<uint64_t>(range->offset) < end; ++range) {
        const uint64_t from = std::max(start, static_cast<uint64_t>(range->offset));
        const uint64_t to = std::min(end, static_cast<uint64_t>(range->offset + range->count));
        std::memcpy(destination + (from - start),
                    c.patch->bytes.data() + range->at + static_cast<size_t>(from - static_cast<uint64_t>(range->offset)),
                    static_cast<size_t>(to - from));
    }
    return destination;
}

// The hunks that the patch's ranges reach into, in increasing order; false
// if one is past the CHD's hunks.
bool changedHunks(const ChdReader& reader, const ImagePatch& patch, std::vector<uint32_t>& hunks) {
    for (const PatchRange& range : patch.ranges) {
        if (range.count <= 0) continue;
        const uint64_t first = static_cast<uint64_t>(range.offset) / reader.hunkBytes;
        const uint64_t last = static_cast<uint64_t>(range.offset + range.count - 1) / reader.hunkBytes;
        if (last >= reader.hunkCount) return false;
        for (uint64_t h = first; h <= last; ++h)
            if (hunks.empty() || hunks.back() < h) hunks.push_back(static_cast<uint32_t>(h));
    }
    return true;
}

}  // namespace

bool writeChdCopy(DiscImage& image, const ImagePatch& patch, std::FILE* to, CopyFailure& failure) {
    ChdReader& reader = *image.chd;
    // The open CHD is read two ways: by libchdr, which decompresses the
    // hunks, and by the writer, which copies their stored bytes from the
    // same file; only this thread reads it.
    ChdSource source{};
    std::string reason;
    if (!openChdSource(reader.file, source, reason)) {
        failure.reason = "is " + reason;
        return false;
    }
    if (source.header.hunkBytes != reader.hunkBytes || source.header.hunkCount != reader.hunkCount) {
        failure.reason = "its header cannot be read";
        return false;
    }
    std::vector<uint32_t> changed;
    if (!changedHunks(reader, patch, changed)) {
        failure.hunk = reader.hunkCount;
        return false;
    }
    // The workers decompress through decoders of their own (as many as can
    // be opened); without them the hunks are read on this thread alone.
    int32_t workers = orderedWorkers();
    workers = workers > 0 ? openChdDecoders(reader, workers) : 0;
    CopyHunks copy{&reader, &patch, workers > 0};
    const ChdHunkBytes hunks{&copy, hunkBytes, workers};
    int64_t failedHunk = -1;
    if (writePatchedChd(source, hunks, changed, to, reason, failedHunk)) return true;
    // A fault of the source is the writer's reason, one of the output the
    // system's.
    if (std::ferror(to) != 0) {
        failure.output = true;
    } else if (failedHunk >= 0) {
        failure.hunk = failedHunk;
    } else if (!reason.empty()) {
        failure.reason = "is " + reason;
    } else {
        failure.output = true;
    }
    return false;
}
