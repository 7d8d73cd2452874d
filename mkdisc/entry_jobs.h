// Making every entry of a disc on as many threads as the machine has.
#pragma once

#include <cstdint>

#include "mkdisc/disc.h"

// Every entry of a disc, made by `tiled` and `sheet` on as many threads as
// the machine has; each result has its own place, so the order of work
// changes nothing. Throws std::runtime_error with the first failure that a
// job reports.
SampleDisc makeDisc(uint64_t seed, PackedEntry (*tiled)(const TiledArchive&, int32_t, uint64_t),
                    PackedEntry (*sheet)(int32_t, uint64_t));
