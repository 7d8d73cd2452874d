// New contents of a file given as its old bytes with some ranges replaced:
// how vardpack holds the archives it writes. An edit changes a few blocks
// of files of many megabytes, so the new file is not a second copy of the
// old one but the old bytes, read where nothing changes, and the new bytes
// of each changed range. Every reader of the new contents (the check that
// unpacks them, the folder output, the image patch) goes through it, and
// the file keeps its length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// `count` new bytes at `offset` of the file: `bytes`, or zeros where
// `bytes` is null (the filler after a block packed anew needs no storage).
// The bytes belong to whoever made the range and must outlive the overlay.
struct ByteRange {
    int64_t offset;
    int64_t count;
    const uint8_t* bytes;
};

// The file: `size` old bytes at `base`, and `ranges` in increasing order of
// offset, none empty, none overlapping another, each inside [0, size).
struct FileOverlay {
    const uint8_t* base;
    int64_t size;
    std::vector<ByteRange> ranges;
};

// True if the ranges keep the order and bounds above.
bool overlayValid(const FileOverlay& file);

// Copies bytes [from, from + count) of the new contents to `destination`;
// the part of them at or past the file's end is not copied. Gives back how
// many bytes it copied.
int64_t readOverlay(const FileOverlay& file, int64_t from, int64_t count, uint8_t* destination);

// The index of the first range that ends after `offset` (ranges.size() if
// none does): where a reader from `offset` on takes up the ranges.
size_t firstRangeAfter(const FileOverlay& file, int64_t offset);
