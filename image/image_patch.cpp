/*
 * Gathers the changed ranges of one or more files into a patch, and copies an image with such a
 * patch applied. planImagePatch makes the checks that do not depend on the framing, lets the
 * kind's planner fill local vectors, and merges these only once the whole file has passed.
 * writePatchedCopy relies on the order kept by that merge: with ranges sorted by offset and not
 * overlapping, it can go through the image and the ranges side by side in one pass.
 */
#include "image/image_patch.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/thousands.h"
#include "image/chd_patch.h"
#include "image/framed_patch.h"

namespace {

constexpr int32_t copyChunkBytes = 1 << 20;

}  // namespace

int32_t planImagePatch(DiscImage& image, const ImageFile& file, const char* name, const FileOverlay& contents,
                       ImagePatch& patch, std::string& reason) {
    const std::string prefix = std::string(name) + ": ";
    if (image.kind == ImageKind::none) {
        reason = prefix + "the image's sectors are of no kind that can be written";
        return patchRefused;
    }
    if (patch.kind != ImageKind::none && patch.kind != image.kind) {
        reason = prefix + "the image's sectors are not those of the files planned before it";
        return patchRefused;
    }
    if (contents.size != file.size) {
        reason = prefix + withThousands(contents.size) + " new bytes for a file of " + withThousands(file.size);
        return patchRefused;
    }
    const int64_t first = file.firstSector;
    const int64_t sectorCount = (file.size + imageSectorSize - 1) / imageSectorSize;
    for (const PlannedFile& other : patch.files) {
        // The shared part of two half-open runs: 3 sectors from 10 and 4 from 12 give from = 12
        // and to = 13, so sector 12 is shared. A file of no sectors never conflicts.
        const int64_t from = std::max(first, other.firstSector);
        const int64_t to = std::min(first + sectorCount, other.firstSector + other.sectorCount);
        if (from < to) {
            reason = prefix + "sectors " + withThousands(from) + " to " + withThousands(to - 1) + " belong to " + other.name +
                     " too";
            return patchRefused;
        }
    }

    // The kind plans the file's ranges on their own; they join the patch
    // only if the whole file can be written.
    std::vector<PatchRange> ranges;
    std::vector<uint8_t> bytes;
    std::string fault;
    int32_t changed = patchRefused;
    switch (image.kind) {
    case ImageKind::plain:
    case ImageKind::mode1:
    case ImageKind::mode2:
    case ImageKind::headless:
    case ImageKind::subchannelMode1:
    case ImageKind::subchannelMode2:
        changed = planFramedPatch(image, file, contents, ranges, bytes, fault);
        break;
    case ImageKind::chd:
        changed = planChdPatch(image, file, contents, ranges, bytes, fault);
        break;
    case ImageKind::none:
        break;
    }
    if (changed == patchRefused) {
        reason = prefix + fault;
        return patchRefused;
    }

    // The file's sectors share none with the files already planned, so its
    // ranges go in as one run where their offsets belong, their bytes after
    // the bytes already there.
    const size_t base = patch.bytes.size();
    // The planner counted `at` from the start of its own `bytes`: with 4,096 bytes already in the
    // patch, 2,048 becomes 6,144. `base` must be taken before the append below.
    for (PatchRange& range : ranges) range.at += base;
    const int64_t start = ranges.empty() ? 0 : ranges.front().offset;
    const auto at = std::upper_bound(patch.ranges.begin(), patch.ranges.end(), start,
                                     [](int64_t offset, const PatchRange& range) { return offset < range.offset; });
    patch.ranges.insert(at, ranges.begin(), ranges.end());
    patch.bytes.insert(patch.bytes.end(), bytes.begin(), bytes.end());
    patch.kind = image.kind;
    // Recorded even when no sector changes, so that a later file still cannot claim the same
    // sectors.
    patch.files.push_back({name, first, sectorCount});
    return changed;
}

bool writePatchedCopy(std::FILE* from, std::FILE* to, const ImagePatch& patch) {
    if (!seekImage(from, 0)) return false;
    std::vector<uint8_t> chunk(copyChunkBytes);
    size_t next = 0;  // the first range of the patch not wholly before `position`
    for (int64_t position = 0;;) {
        const size_t got = std::fread(chunk.data(), 1, chunk.size(), from);
        // A short read means either the end of the file or an error, and ferror tells them apart.
        if (got < chunk.size() && std::ferror(from) != 0) return false;
        const int64_t end = position + static_cast<int64_t>(got);
        // A range may begin in one piece and end in a later one.
        for (size_t k = next; k < patch.ranges.size() && patch.ranges[k].offset < end; ++k) {
            const PatchRange& range = patch.ranges[k];
            // A range of 2,352 bytes at 1,046,640 gets its first 1,936 bytes in the first piece;
            // in the next, begin = 1,048,576 and the copy resumes 1,936 bytes into the range for
            // the last 416.
            const int64_t begin = std::max(range.offset, position);
            const int64_t stop = std::min(range.offset + range.count, end);
            std::memcpy(chunk.data() + (begin - position),
                        patch.bytes.data() + range.at + static_cast<size_t>(begin - range.offset),
                        static_cast<size_t>(stop - begin));
        }
        while (next < patch.ranges.size() && patch.ranges[next].offset + patch.ranges[next].count <= end) ++next;
        if (got > 0 && std::fwrite(chunk.data(), 1, got, to) != got) return false;
        position = end;
        if (got < chunk.size()) break;
    }
    // A range still pending here runs past the end of `from`. The flush brings out write errors
    // that buffering has held back.
    return next == patch.ranges.size() && std::fflush(to) == 0;
}
