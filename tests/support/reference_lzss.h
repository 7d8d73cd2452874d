// The block decoder in its plainest form, kept as the yardstick for the
// tool's fast decoder: a 4,096-byte ring of history, one byte at a time, each
// byte stored in the ring and in unpackBuffer before the next one is taken.
// It keeps the same limits as unpackBlock (no byte read at or past inputEnd,
// none written at or past the end of unpackBuffer) and gives back the same
// position or damagedBlock.
#pragma once

#include <cstdint>

#include "driver/workspace.h"

int32_t unpackBlockReference(Workspace& ws, int32_t position, int32_t inputEnd);
