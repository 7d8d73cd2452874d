/*
 * Compares an image patch with the old image and turns it into the runs, bytes and checksums that
 * a patch writer needs. findChangedBytes compares the patch's ranges with the old bytes, joins
 * nearby differences into spans and cuts those into records. sumImages goes through the whole file
 * separately, piece by piece. Both lay new bytes over old ones with overlayPatch, whose range
 * index moves only forward, so ranges must be in increasing order and spans must be asked for in
 * that order too.
 */
#include "patch/changed_bytes.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

#include "common/crc32.h"
#include "common/thousands.h"
#include "host/cpus.h"
#include "host/file_seek.h"
#include "patch/adler32.h"

namespace {

constexpr size_t sumChunkBytes = size_t{1} << 20;

// A short read fails even without a stream error, so a range past the file's end is caught here.
bool readAt(std::FILE* source, int64_t offset, uint8_t* to, size_t count) {
    return seekFile(source, offset) && std::fread(to, 1, count, source) == count;
}

std::string shortReason(int64_t offset, int64_t count) {
    return "the image cannot be read from byte " + withThousands(offset) + " to " + withThousands(offset + count - 1);
}

// A run's place alone, before its bytes are gathered.
struct Span {
    int64_t offset;
    // Exclusive: the span covers [offset, end).
    int64_t end;
};

}  // namespace

void overlayPatch(const ImagePatch& patch, size_t& next, int64_t offset, int64_t count, const uint8_t* old, uint8_t* now) {
    // In place there is nothing to copy, and memcpy must not be given overlapping buffers.
    if (now != old) std::memcpy(now, old, static_cast<size_t>(count));
    const int64_t end = offset + count;
    while (next < patch.ranges.size() && patch.ranges[next].offset + patch.ranges[next].count <= offset) ++next;
    // Walks with `k` and leaves `next` alone, since a range that runs past `end` is needed again
    // by the following span.
    for (size_t k = next; k < patch.ranges.size() && patch.ranges[k].offset < end; ++k) {
        const PatchRange& range = patch.ranges[k];
        const int64_t from = std::max(range.offset, offset);
        const int64_t to = std::min(range.offset + range.count, end);
        // For a range of 50 bytes at 100 and a span from 120 to 220, `from` is 120 and `to` is
        // 150: 30 bytes, starting 20 into the range's bytes, go to the start of `now`.
        std::memcpy(now + (from - offset), patch.bytes.data() + range.at + static_cast<size_t>(from - range.offset),
                    static_cast<size_t>(to - from));
    }
}

bool findChangedBytes(std::FILE* source, const ImagePatch& patch, const RunShape& shape, const HeldBytes& held,
                      ChangedBytes& changes, std::string& reason) {
    changes = ChangedBytes{};
    // A range only partly inside the held bytes does not count as held and is read from the file.
    const auto holds = [&held](int64_t offset, int64_t count) {
        return held.bytes != nullptr && offset >= held.start && offset + count <= held.end;
    };
    // Two runs with nothing between them are one run whatever the format.
    const int64_t joinBelow = std::max<int64_t>(shape.joinBelow, 1);
    std::vector<Span> spans;
    std::vector<uint8_t> old;
    for (const PatchRange& range : patch.ranges) {
        const uint8_t* was = nullptr;
        if (holds(range.offset, range.count)) {
            was = held.bytes + (range.offset - held.start);
        } else {
            old.resize(static_cast<size_t>(range.count));
            if (!readAt(source, range.offset, old.data(), old.size())) {
                reason = shortReason(range.offset, range.count);
                return false;
            }
            was = old.data();
        }
        const uint8_t* now = patch.bytes.data() + range.at;
        for (int64_t i = 0; i < range.count;) {
            if (was[i] == now[i]) {
                ++i;
                continue;
            }
            // `j` stops at the first equal byte. In a range at 100 that differs at 3, 4 and 6,
            // this gives [103, 105) and [106, 107); the gap is 1, so a `joinBelow` of 2 makes them
            // [103, 107).
            int64_t j = i + 1;
            while (j < range.count && was[j] != now[j]) ++j;
            const int64_t from = range.offset + i, to = range.offset + j;
            // The last span may come from an earlier range, so runs are joined across ranges as
            // well.
            if (!spans.empty() && from - spans.back().end < joinBelow) {
                spans.back().end = to;
            } else {
                spans.push_back({from, to});
            }
            i = j;
        }
    }

    // Where the caller holds the old bytes, it has the new ones in `patch`:
    // the runs' places are all it needs.
    if (held.bytes != nullptr) {
        for (const Span& span : spans) {
            const int64_t count = span.end - span.offset;
            // With no bound the step is the whole span, which is never empty, so the loop makes
            // one record and ends.
            const int64_t longest = shape.longest > 0 ? shape.longest : count;
            for (int64_t done = 0; done < count; done += longest)
                changes.runs.push_back({span.offset + done, std::min(longest, count - done), 0});
        }
        return true;
    }
    // Else each run read whole, its new bytes laid over the old, and cut
    // into records of the format's longest.
    int64_t total = 0;
    for (const Span& span : spans) total += span.end - span.offset;
    changes.before.reserve(static_cast<size_t>(total));
    changes.after.reserve(static_cast<size_t>(total));
    size_t next = 0;
    for (const Span& span : spans) {
        const int64_t count = span.end - span.offset;
        const size_t at = changes.after.size();
        changes.before.resize(at + static_cast<size_t>(count));
        changes.after.resize(at + static_cast<size_t>(count));
        // Read from the file again, because a joined span can take in bytes between two ranges,
        // which the patch does not hold.
        if (!readAt(source, span.offset, changes.before.data() + at, static_cast<size_t>(count))) {
            reason = shortReason(span.offset, count);
            return false;
        }
        overlayPatch(patch, next, span.offset, count, changes.before.data() + at, changes.after.data() + at);
        const int64_t longest = shape.longest > 0 ? shape.longest : count;
        // A span of 10 bytes with a longest record of 4 gives records of 4, 4 and 2, whose bytes
        // lie at `at`, `at + 4` and `at + 8`.
        for (int64_t done = 0; done < count; done += longest)
            changes.runs.push_back({span.offset + done, std::min(longest, count - done), at + static_cast<size_t>(done)});
    }
    return true;
}

bool sumImages(std::FILE* source, const ImagePatch& patch, bool targetCrc, int64_t window, ImageSums& sums,
               std::string& reason) {
    sums = ImageSums{};
    if (!seekFile(source, 0)) {
        reason = "the image cannot be read from its start";
        return false;
    }
    std::vector<uint8_t> old(sumChunkBytes), now(sumChunkBytes);
    size_t next = 0;
    // Kept across pieces, because a window need not end where a piece does.
    int64_t windowFilled = 0;  // of the last window summed so far
    for (;;) {
        const size_t got = std::fread(old.data(), 1, old.size(), source);
        // A short read without a stream error is the end of the file, and its bytes are still
        // summed.
        if (got < old.size() && std::ferror(source) != 0) {
            reason = shortReason(sums.size, static_cast<int64_t>(old.size()));
            return false;
        }
        // Most pieces hold no changed byte: their new bytes are the old.
        const int64_t end = sums.size + static_cast<int64_t>(got);
        while (next < patch.ranges.size() && patch.ranges[next].offset + patch.ranges[next].count <= sums.size) ++next;
        const uint8_t* target = old.data();
        if (next < patch.ranges.size() && patch.ranges[next].offset < end) {
            overlayPatch(patch, next, sums.size, static_cast<int64_t>(got), old.data(), now.data());
            target = now.data();
        }
        // The new file's sums on a thread of their own beside the old
        // file's CRC-32 (they touch other fields of `sums`), or here if no
        // thread can be had (or the build has none: host/cpus.h).
        const auto sumTarget = [&sums, &windowFilled, target, got, targetCrc, window] {
            if (targetCrc) sums.targetCrc = crc32Of(sums.targetCrc, target, got);
            // The piece may end a window and begin the next.
            for (size_t done = 0; window > 0 && done < got;) {
                // A window is opened only when there are bytes for it, so a file that ends exactly
                // on a window's end gets no empty entry. With a window of 1.5 MiB, the second
                // piece gives its first half to the first window and the rest to a new one.
                if (sums.adler.empty() || windowFilled == window) {
                    // Adler-32 starts from 1, not 0.
                    sums.adler.push_back(1);
                    windowFilled = 0;
                }
                const size_t take =
                    static_cast<size_t>(std::min<int64_t>(window - windowFilled, static_cast<int64_t>(got - done)));
                sums.adler.back() = adler32Of(sums.adler.back(), target + done, take);
                windowFilled += static_cast<int64_t>(take);
                done += take;
            }
        };
        std::thread helper;
        if ((targetCrc || window > 0) && !threadsAvailable) {
            sumTarget();
        } else if (targetCrc || window > 0) {
            try {
                helper = std::thread(sumTarget);
            } catch (const std::system_error&) {
                // The constructor threw, so the sum has not been run yet and is run here once.
                sumTarget();
            }
        }
        sums.sourceCrc = crc32Of(sums.sourceCrc, old.data(), got);
        // Must come before the next read: the helper still uses the buffers and `windowFilled`,
        // and destroying a joinable thread ends the program.
        if (helper.joinable()) helper.join();
        sums.size += static_cast<int64_t>(got);
        // A file whose size is a multiple of the piece takes one more read, of 0 bytes, which
        // leaves the sums as they are.
        if (got < old.size()) break;
    }
    while (next < patch.ranges.size() && patch.ranges[next].offset + patch.ranges[next].count <= sums.size) ++next;
    // The ranges that end within the file have been passed, so one that is left reaches beyond its
    // end.
    if (next < patch.ranges.size()) {
        reason = "the image ends at byte " + withThousands(sums.size) + ", before the bytes that the patch changes";
        return false;
    }
    return true;
}
