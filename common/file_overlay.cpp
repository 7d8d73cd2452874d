/*
 * Checks and reads contents made of base bytes and sorted replacement ranges. A read finds its
 * first range by binary search, then alternates between base bytes and range bytes until its end.
 * Search and copy both rely on the order and bounds that overlayValid tests, and do not test them
 * again.
 */
#include "common/file_overlay.h"

#include <algorithm>
#include <cstring>

bool overlayValid(const FileOverlay& file) {
    int64_t end = 0;
    for (const ByteRange& range : file.ranges) {
        // Subtracting the count from the size keeps a huge offset from overflowing a sum. Ranges
        // may touch.
        if (range.count <= 0 || range.offset < end || range.offset > file.size - range.count) return false;
        end = range.offset + range.count;
    }
    return true;
}

size_t firstRangeAfter(const FileOverlay& file, int64_t offset) {
    // Range ends rise with the offsets. For a range over [10, 14), offset 13 finds it and 14
    // passes it.
    const auto after = std::upper_bound(file.ranges.begin(), file.ranges.end(), offset,
                                        [](int64_t at, const ByteRange& range) { return at < range.offset + range.count; });
    return static_cast<size_t>(after - file.ranges.begin());
}

int64_t readOverlay(const FileOverlay& file, int64_t from, int64_t count, uint8_t* destination) {
    if (from < 0 || count <= 0 || from >= file.size) return 0;
    // Limiting the count before adding `from` avoids overflow.
    const int64_t end = std::min(file.size, from + std::min(count, file.size - from));
    int64_t at = from;
    for (size_t k = firstRangeAfter(file, from); at < end; ++k) {
        // The old bytes up to the next range (or to the end), then the part
        // of that range that lies before the end.
        const bool inRange = k < file.ranges.size();
        const int64_t next = inRange ? std::min(file.ranges[k].offset, end) : end;
        if (next > at) {
            std::memcpy(destination + (at - from), file.base + at, static_cast<size_t>(next - at));
            at = next;
        }
        if (!inRange || at >= end) break;
        const ByteRange& range = file.ranges[k];
        const int64_t stop = std::min(range.offset + range.count, end);
        uint8_t* to = destination + (at - from);
        if (range.bytes != nullptr)
            std::memcpy(to, range.bytes + (at - range.offset), static_cast<size_t>(stop - at));
        else
            std::memset(to, 0, static_cast<size_t>(stop - at));
        at = stop;
    }
    return end - from;
}
