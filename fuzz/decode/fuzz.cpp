// The block decoder on any bytes at any start position. The input sits flush
// against the end of its own allocation, so a read past the bytes delivered
// is a read past the buffer, which AddressSanitizer reports.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decode/lzss.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Bytes 0-1: the start position (little-endian), the rest: the input.
    if (size < 2 || size - 2 > static_cast<size_t>(inputBufferSize)) return 0;
    const int32_t inputEnd = static_cast<int32_t>(size - 2);
    const int32_t position = (data[0] | data[1] << 8) % (inputEnd + 1);

    static uint8_t* unpack = static_cast<uint8_t*>(std::malloc(unpackBufferSize));
    uint8_t* input = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(inputEnd)));
    if (inputEnd > 0) std::memcpy(input, data + 2, static_cast<size_t>(inputEnd));

    Workspace ws{};
    ws.inputBuffer = input;
    ws.unpackBuffer = unpack;
    const int32_t end = unpackBlock(ws, position, inputEnd);
    if (end != damagedBlock && (end < position + 4 || end > inputEnd)) std::abort();
    std::free(input);
    return 0;
}
