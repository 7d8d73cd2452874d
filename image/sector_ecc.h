// The error detection and correction bytes of a raw CD-ROM data sector
// (ECMA-130, annex A), computed anew after its user data has changed.
//
// A 2,352-byte sector: 12 bytes of sync, a 4-byte header (address in
// minutes, seconds and frames, then the mode), and then
//   MODE1:         2,048 user data, 4 EDC, 8 zero, 172 P parity, 104 Q parity
//   MODE2 form 1:  8 subheader, 2,048 user data, 4 EDC, 172 P, 104 Q
// The EDC is a 32-bit CRC, stored least significant byte first. P and Q are
// Reed-Solomon codes over GF(2^8) on bytes 12 to 2,351 (taken as 1,170 words
// of two bytes, each byte plane a code of its own): P on the 43 columns of
// 24 words (the header to the EDC's end), Q on the 26 diagonals of those and
// P. In MODE2 the header is taken as zero for P and Q, so that a sector
// keeps its parity wherever it is written.
#pragma once

#include <cstdint>

#include "image/cd_sector.h"

// The EDC of bytes[0, count): the CRC of ECMA-130 with the polynomial
// x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1, bits taken least
// significant first, starting from zero and not inverted.
uint32_t cdEdc(const uint8_t* bytes, int32_t count);

// Sets the EDC (over bytes 0 to 2,063) and the P and Q parity of the MODE1
// sector[0, 2,352). The sync, header, user data and the 8 bytes after the
// EDC keep their values and enter the parity as they are.
void encodeMode1Sector(uint8_t* sector);

// Sets the EDC (over the subheader and user data, bytes 16 to 2,071) and
// the P and Q parity of the MODE2 form 1 sector[0, 2,352). The header is
// taken as zero for the parity and keeps its value.
void encodeMode2Form1Sector(uint8_t* sector);

// Sets the P and Q parity of the raw sector[0, 2,352) alone, as the CD
// codecs of a CHD make it anew for a sector that their ECC bitmap marks
// (image/chd_codecs.h): over bytes 12 to 2,075, the header taken as zero
// where the mode byte is 2 and as it is else.
void encodeSectorParity(uint8_t* sector);

// The same for a MODE2 form 1 sector[0, 2,336) without sync and header: the
// bytes of a 2,352-byte sector from 16 on.
void encodeHeadlessForm1Sector(uint8_t* sector);
