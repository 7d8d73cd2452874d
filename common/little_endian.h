// Numbers stored least significant byte first, as every format the tools
// read and write keeps them: the size field of an LZSS block, the EDC of a
// CD sector, the fields of ISO 9660 records (their little-endian half) and
// of BMP headers. Byte by byte, so that neither the host's byte order nor
// the alignment of `at` matters.
#pragma once

#include <cstdint>

inline uint32_t loadLittle16(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8;
}

inline uint32_t loadLittle32(const uint8_t* at) {
    return loadLittle16(at) | loadLittle16(at + 2) << 16;
}

// Each gives back the position after the bytes it stored.
inline uint8_t* storeLittle16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    return at + 2;
}

inline uint8_t* storeLittle32(uint8_t* at, uint32_t value) {
    return storeLittle16(storeLittle16(at, value & 0xFFFFu), value >> 16);
}
