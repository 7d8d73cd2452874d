/*
 * Chooses a patch format by a file name's extension and builds the whole patch in memory. The
 * image is summed first, since its size bounds the later reads; then the changed bytes are found
 * and the format's writer turns them into `made.bytes`. VCDIFF and BPS also need a region of old
 * bytes, read before the search and shared with the writer; PPF goes a shorter way without it.
 */
#include "patch/patch_file.h"

#include <algorithm>

#include "common/ascii.h"
#include "host/file_seek.h"
#include "patch/bps_write.h"
#include "patch/changed_bytes.h"
#include "patch/ppf_write.h"
#include "patch/vcdiff_write.h"

namespace {

// Compared in the host's own form of names, so that a name the code page
// cannot show is no trouble.
bool hasExtension(const std::filesystem::path& extension, const char* wanted) {
    const std::filesystem::path::string_type& have = extension.native();
    // Going through a path gives `wanted` the platform's own character type, wide on Windows, so
    // both sides compare alike.
    const std::filesystem::path::string_type text = std::filesystem::path(wanted).native();
    return sameIgnoringAsciiCase(have.data(), have.size(), text.data(), text.size());
}

}  // namespace

// Only the last extension counts, in either case: "a.bps.PPF" is PPF. A name that is nothing but
// ".ppf" has no extension for std::filesystem and gives none.
PatchFormat patchFormatOf(const std::filesystem::path& patch) {
    const std::filesystem::path extension = patch.extension();
    if (hasExtension(extension, ".xdelta") || hasExtension(extension, ".vcdiff")) return PatchFormat::vcdiff;
    if (hasExtension(extension, ".ppf")) return PatchFormat::ppf;
    if (hasExtension(extension, ".bps")) return PatchFormat::bps;
    return PatchFormat::none;
}

const char* patchFormatName(PatchFormat format) {
    switch (format) {
    case PatchFormat::vcdiff:
        return "VCDIFF";
    case PatchFormat::ppf:
        return "PPF";
    case PatchFormat::bps:
        return "BPS";
    case PatchFormat::none:
        break;
    }
    return "none";
}

bool makePatchFile(std::FILE* source, const ImagePatch& patch, const PatchRequest& request, PatchFile& made,
                   std::string& reason) {
    // On a failure `made` may already hold the source's size and CRC, but its bytes are empty.
    made = PatchFile{};
    const RunShape shape = request.format == PatchFormat::ppf ? ppfShape
                           : request.format == PatchFormat::bps ? bpsShape
                                                                : vcdiffShape;
    ImageSums sums;
    ChangedBytes changes;
    const int64_t window = request.format == PatchFormat::vcdiff ? vcdiffWindowBytes : 0;
    if (!sumImages(source, patch, request.format == PatchFormat::bps, window, sums, reason)) return false;
    made.sourceSize = sums.size;
    made.sourceCrc = sums.sourceCrc;
    if (request.format == PatchFormat::ppf) {
        // Empty HeldBytes: no old region has been read on this way.
        if (!findChangedBytes(source, patch, shape, HeldBytes{}, changes, reason)) return false;
        // Stays empty when no block check is asked for, and is handed to ppfPatch so.
        std::vector<uint8_t> block;
        if (request.blockCheck) {
            block.resize(ppfBlockCheckBytes);
            if (!seekFile(source, ppfBlockCheckAt) || std::fread(block.data(), 1, block.size(), source) != block.size()) {
                reason = "the image is too short for a PPF block check (1,024 bytes at 0x9320)";
                return false;
            }
        }
        made.bytes = ppfPatch(changes, request.description, block);
        return true;
    }
    // The formats with copies read the old bytes of the patched files and
    // around the changes once, for the changed runs and for the copies
    // (patch/old_region.h).
    OldRegion region;
    // front() and back() need a range to exist; without one the region stays empty. The span
    // relies on the ranges being in order of offset, the first lowest and the last ending highest.
    if (!patch.ranges.empty()) {
        int64_t first = patch.ranges.front().offset;
        int64_t end = patch.ranges.back().offset + patch.ranges.back().count;
        for (const PlannedFile& file : patch.files) {
            first = std::min(first, file.imageStart);
            // A file's end is cut to the image: an imageEnd of 5,000 in an image of 4,800 bytes
            // counts as 4,800.
            end = std::max(end, std::min(file.imageEnd, sums.size));
        }
        // Widens the span by nearReach on both sides within the image: a `first` of 100,000 gives
        // a region from 83,616.
        if (!readOldRegion(source, first, end, sums.size, region, reason)) return false;
    }
    // A view into region.bytes, not a copy. The runs found with it keep no bytes of their own, so
    // the region must stay unchanged until the writer is done.
    const HeldBytes held{region.bytes.data(), region.start,
                         region.start + static_cast<int64_t>(region.bytes.size())};
    if (!findChangedBytes(source, patch, shape, region.bytes.empty() ? HeldBytes{} : held, changes, reason))
        return false;
    switch (request.format) {
    case PatchFormat::vcdiff:
        vcdiffPatch(patch, region, changes, sums, request.targetName, request.sourceName, made.bytes);
        return true;
    case PatchFormat::bps:
        bpsPatch(patch, region, changes, sums, request.description, made.bytes);
        return true;
    case PatchFormat::ppf:
    case PatchFormat::none:
        break;
    }
    // Reached for a format of none; PPF has returned above and is named in the switch only to
    // complete it.
    reason = "no patch format";
    return false;
}
