// CRC-32 as ISO 3309, ITU-T V.42, PNG and the patch formats use it: the
// reflected polynomial 0xEDB88320, the register started at all ones and
// inverted at the end. The check value of "123456789" is 0xCBF43926.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 of `count` bytes, continued from `crc`, the CRC-32 of what came
// before them (0 for none): crc32Of(crc32Of(0, a), b) is the CRC-32 of a
// followed by b.
uint32_t crc32Of(uint32_t crc, const uint8_t* bytes, size_t count);
