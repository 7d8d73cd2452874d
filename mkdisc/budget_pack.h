// Packing a picture's bytes into a block of a chosen length: the noise level
// of the picture is searched for that makes its block fill its budget, and a
// tail of bytes after the picture brings the block to an exact length.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mkdisc/disc.h"

// `data` and its block as the greedy packer makes it.
PackedEntry packed(std::vector<uint8_t> data);

// The block's length in bytes.
int32_t length(const PackedEntry& entry);

// Packs render(level) with the noise level that makes the block fill from
// 7/8 to all of `budget` bytes (aiming at 15/16), found with a few secant
// steps between no noise and full noise. An exact entry's content aims lower
// and then gets a tail that makes its block exactly `budget` bytes long. If
// even full noise falls short, a tail fills the block up to the aim.
// Throws std::runtime_error, naming `what`, if the clean picture already
// overflows the budget or no tail gives the length.
PackedEntry packToBudget(const std::function<std::vector<uint8_t>(int32_t)>& render, int32_t budget, bool exact,
                         uint64_t tailKey, const std::string& what);
