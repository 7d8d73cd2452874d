// Numbers stored most significant byte first, as PNG keeps its chunk
// lengths and fields and CHD its header, map and metadata. Byte by byte, so
// that neither the host's byte order nor the alignment of `at` matters.
#pragma once

#include <cstdint>

// The `bytes` bytes at `at` (1 to 8) as one number.
inline uint64_t loadBig(const uint8_t* at, int32_t bytes) {
    uint64_t value = 0;
    for (int32_t i = 0; i < bytes; ++i) value = value << 8 | at[i];
    return value;
}

// Stores the low `bytes` bytes of `value` (1 to 8) at `at`.
inline void storeBig(uint8_t* at, uint64_t value, int32_t bytes) {
    for (int32_t i = bytes - 1; i >= 0; --i, value >>= 8) at[i] = static_cast<uint8_t>(value);
}

inline uint32_t loadBig16(const uint8_t* at) { return static_cast<uint32_t>(loadBig(at, 2)); }
inline uint32_t loadBig32(const uint8_t* at) { return static_cast<uint32_t>(loadBig(at, 4)); }
inline uint64_t loadBig48(const uint8_t* at) { return loadBig(at, 6); }
inline uint64_t loadBig64(const uint8_t* at) { return loadBig(at, 8); }

// Gives back the position after the bytes it stored.
inline uint8_t* storeBig32(uint8_t* at, uint32_t value) {
    storeBig(at, value, 4);
    return at + 4;
}
