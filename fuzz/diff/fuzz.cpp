// The tool's decoder against the plain ring decoder on any bytes at any
// start position and any delivered length: the same position or
// damagedBlock, and after a sound block the same bytes in the whole of
// unpackBuffer. The input sits flush against the end of its own allocation
// and unpackBuffer is an allocation of exactly its size, so that a read or
// write past either is reported by AddressSanitizer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decode/lzss.h"
#include "tests/support/reference_lzss.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Bytes 0-1: the start position (little-endian), the rest: the input.
    if (size < 2 || size - 2 > static_cast<size_t>(inputBufferSize)) return 0;
    const int32_t inputEnd = static_cast<int32_t>(size - 2);
    const int32_t position = (data[0] | data[1] << 8) % (inputEnd + 1);

    static uint8_t* fast = static_cast<uint8_t*>(std::malloc(unpackBufferSize));
    static uint8_t* plain = static_cast<uint8_t*>(std::malloc(unpackBufferSize));
    // What an earlier block left, the same for both: no byte of it may show
    // through where a sound block writes.
    std::memset(fast, 0xA5, unpackBufferSize);
    std::memset(plain, 0xA5, unpackBufferSize);
    uint8_t* input = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(inputEnd)));
    if (inputEnd > 0) std::memcpy(input, data + 2, static_cast<size_t>(inputEnd));

    Workspace ws{};
    ws.inputBuffer = input;
    ws.unpackBuffer = plain;
    const int32_t expected = unpackBlockReference(ws, position, inputEnd);
    ws.unpackBuffer = fast;
    const int32_t result = unpackBlock(ws, position, inputEnd);
    if (result != expected) std::abort();
    if (expected != damagedBlock && std::memcmp(fast, plain, unpackBufferSize) != 0) std::abort();
    std::free(input);
    return 0;
}
