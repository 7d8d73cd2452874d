// LZSS block: a 4-byte little-endian signed unpacked size, then groups of one
// flag byte (bit 0 first; 1 = literal byte, 0 = two-byte reference) and up to
// eight tokens. A reference names an absolute position in a 4,096-byte ring
// (12 bits) and a length of 3 to 18; output byte k is stored at ring position
// (4,078 + k) mod 4,096, and the ring is all zeros when a block begins.
#pragma once

#include <cstdint>

#include "driver/workspace.h"

constexpr int32_t ringSize = 4096;
constexpr int32_t ringStart = 0xFEE;  // 4,078: where the first output byte goes
constexpr int32_t minReference = 3;
constexpr int32_t maxReference = 18;

// unpackBlock's answer for a block that would read a byte at or past
// inputEnd, or write a byte at or past the end of unpackBuffer.
constexpr int32_t damagedBlock = -1;

// Unpacks the block that begins at `position` of ws.inputBuffer into
// ws.unpackBuffer from offset 0, reading no byte at or past `inputEnd`
// (0 <= inputEnd <= inputBufferSize for the tool's own buffer). Gives back the
// position just after the block's last token, or damagedBlock. Bytes of
// unpackBuffer that the block does not write keep what they held.
int32_t unpackBlock(Workspace& ws, int32_t position, int32_t inputEnd);
