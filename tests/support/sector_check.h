// A check of the EDC and the P and Q parity of a raw CD sector written from
// the mathematics of ECMA-130 (annex A) alone, apart from the encoder it
// checks: the CRC a bit at a time, and every P and Q codeword held against
// its two check rows (every column and every diagonal sums to zero, plain
// and weighted by the powers of alpha).
#pragma once

#include <cstddef>
#include <cstdint>

// The sector's kind: 2,352 bytes of MODE1 or of MODE2 form 1, or the 2,336
// bytes of a MODE2 form 1 sector without sync and header.
enum class SectorForm { mode1, mode2Form1, headlessForm1 };

// The CRC of ECMA-130's EDC over bytes[0, count), a bit at a time.
uint32_t bitwiseEdc(const uint8_t* bytes, size_t count);

// True if the sector's stored EDC is that of the bytes it covers and every
// P and Q codeword has both syndromes zero.
bool sectorChecks(const uint8_t* sector, SectorForm form);
