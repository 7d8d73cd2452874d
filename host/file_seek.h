// Positions and sizes of open files with 64-bit offsets on every host (an
// image of a DVD-sized disc is past what a long holds on Windows).
#pragma once

#include <cstdint>
#include <cstdio>

// Sets the position of `file` to byte `offset` from `whence` (SEEK_SET,
// SEEK_CUR or SEEK_END). False if it cannot.
bool seekFileFrom(std::FILE* file, int64_t offset, int whence);

// Sets the position of `file` to byte `offset`. False if it cannot.
inline bool seekFile(std::FILE* file, int64_t offset) { return seekFileFrom(file, offset, SEEK_SET); }

// The size of the open `file` in bytes, found by seeking to its end (which
// a block device has too); 0 if it cannot be found. The position is left
// at the end.
int64_t fileEnd(std::FILE* file);
