/*
 * Adds one file's new contents to a patch that may already hold other files. Checks against the
 * patch come first, then the image's kind plans into local vectors, and only after that does
 * `patch` change, so a refusal leaves it as it was. Each success records the kind, framing and
 * sectors that later calls are tested against.
 */
#include "image/image_patch.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/thousands.h"
#include "image/image_kind.h"

int32_t planImagePatch(DiscImage& image, const ImageFile& file, const char* name, const FileOverlay& contents,
                       ImagePatch& patch, std::string& reason) {
    const std::string prefix = std::string(name) + ": ";
    if (image.kind == nullptr) {
        reason = prefix + "the image's sectors are of no kind that can be written";
        return patchRefused;
    }
    // A null kind marks a patch with no file planned yet, which accepts whichever kind comes
    // first.
    if (patch.kind != nullptr && (patch.kind != image.kind || patch.framing != image.layout.framing)) {
        reason = prefix + "the image's sectors are not those of the files planned before it";
        return patchRefused;
    }
    if (contents.size != file.size) {
        reason = prefix + withThousands(contents.size) + " new bytes for a file of " + withThousands(file.size);
        return patchRefused;
    }
    const int64_t first = file.firstSector;
    // Rounded up: 2,049 bytes take 2 sectors; an empty file takes 0 and so overlaps nothing below.
    const int64_t sectorCount = (file.size + imageSectorSize - 1) / imageSectorSize;
    for (const PlannedFile& other : patch.files) {
        // Ends are exclusive: sectors 100 to 104 against a file starting at 104 give 104 < 105, a
        // clash; one starting at 105 passes.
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
    const int32_t changed = image.kind->planPatch(image, file, contents, ranges, bytes, fault);
    if (changed == patchRefused) {
        reason = prefix + fault;
        return patchRefused;
    }

    // The file's sectors share none with the files already planned, so its
    // ranges go in as one run where their offsets belong, their bytes after
    // the bytes already there.
    const size_t base = patch.bytes.size();
    // The kind counted `at` from its own empty `bytes`: with 300 bytes already held, 0 becomes
    // 300.
    for (PatchRange& range : ranges) range.at += base;
    const int64_t start = ranges.empty() ? 0 : ranges.front().offset;
    const auto at = std::upper_bound(patch.ranges.begin(), patch.ranges.end(), start,
                                     [](int64_t offset, const PatchRange& range) { return offset < range.offset; });
    patch.ranges.insert(at, ranges.begin(), ranges.end());
    patch.bytes.insert(patch.bytes.end(), bytes.begin(), bytes.end());
    patch.kind = image.kind;
    patch.framing = image.layout.framing;
    const int64_t imageStart = image.layout.trackStart + first * image.layout.sectorBytes;
    // Recorded even when no sector changes, so a later file on these sectors is still refused.
    patch.files.push_back({name, first, sectorCount, imageStart, imageStart + sectorCount * image.layout.sectorBytes});
    return changed;
}
