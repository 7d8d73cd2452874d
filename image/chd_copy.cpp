#include "image/chd_copy.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/chd_image.h"
#include "image/chd_write.h"

namespace {

// The writer's reading of the old hunks, which keeps the first one that
// cannot be read (its data or its CRC damaged) for the message.
struct HunkReading {
    ChdReader* reader;
    int64_t failed;
};

bool readHunk(void* context, uint32_t hunk, uint8_t* bytes) {
    auto& reading = *static_cast<HunkReading*>(context);
    if (readChdHunk(*reading.reader, hunk, bytes)) return true;
    if (reading.failed < 0) reading.failed = hunk;
    return false;
}

// The hunks that the patch's ranges (in the logical data, increasing)
// reach into, each the old hunk with the ranges' bytes in place; false
// with `failed` the hunk that cannot be read.
bool changedHunks(ChdReader& reader, const ImagePatch& patch, std::vector<ChdNewHunk>& hunks, int64_t& failed) {
    const uint64_t hunkBytes = reader.hunkBytes;
    for (const PatchRange& range : patch.ranges) {
        for (int64_t done = 0; done < range.count;) {
            const uint64_t at = static_cast<uint64_t>(range.offset + done);
            const uint64_t hunk = at / hunkBytes;
            if (hunks.empty() || hunks.back().hunk != hunk) {
                hunks.push_back({static_cast<uint32_t>(hunk), std::vector<uint8_t>(static_cast<size_t>(hunkBytes))});
                if (hunk >= reader.hunkCount || !readChdHunk(reader, static_cast<uint32_t>(hunk), hunks.back().bytes.data())) {
                    failed = static_cast<int64_t>(hunk);
                    return false;
                }
            }
            const uint64_t within = at % hunkBytes;
            const int64_t part = std::min<int64_t>(range.count - done, static_cast<int64_t>(hunkBytes - within));
            std::memcpy(hunks.back().bytes.data() + within, patch.bytes.data() + range.at + static_cast<size_t>(done),
                        static_cast<size_t>(part));
            done += part;
        }
    }
    return true;
}

}  // namespace

bool writeChdCopy(DiscImage& image, const ImagePatch& patch, std::FILE* to, CopyFailure& failure) {
    ChdReader& reader = *image.chd;
    // The open CHD is read two ways: by libchdr, which decompresses the
    // hunks, and by the writer, which copies their stored bytes from the
    // same file; each seeks to what it reads.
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
    std::vector<ChdNewHunk> hunks;
    if (!changedHunks(reader, patch, hunks, failure.hunk)) return false;
    HunkReading reading{&reader, -1};
    if (writePatchedChd(source, readHunk, &reading, hunks, to, reason)) return true;
    // A fault of the source is the writer's reason, one of the output the
    // system's.
    if (std::ferror(to) != 0) {
        failure.output = true;
    } else if (reading.failed >= 0) {
        failure.hunk = reading.failed;
    } else if (!reason.empty()) {
        failure.reason = "is " + reason;
    } else {
        failure.output = true;
    }
    return false;
}
