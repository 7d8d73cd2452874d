#include "tests/support/reference_lzss.h"

#include <cstring>

#include "decode/lzss.h"

namespace {

uint8_t historyRing[ringSize];

}  // namespace

int32_t unpackBlockReference(Workspace& ws, int32_t position, int32_t inputEnd) {
    const uint8_t* in = ws.inputBuffer;
    uint8_t* out = ws.unpackBuffer;
    if (position < 0 || inputEnd - position < 4) return damagedBlock;
    const int32_t size = static_cast<int32_t>(static_cast<uint32_t>(in[position]) |
                                              static_cast<uint32_t>(in[position + 1]) << 8 |
                                              static_cast<uint32_t>(in[position + 2]) << 16 |
                                              static_cast<uint32_t>(in[position + 3]) << 24);
    position += 4;

    // Every block starts from a ring of zeros, its first byte going to 4,078.
    std::memset(historyRing, 0, sizeof historyRing);
    int32_t writePosition = ringStart;
    int32_t count = 0;
    // The flag byte in bits 0-7, all ones in bits 8-15; shifted right after
    // every token, so it is used up when bits 8-15 are all zero.
    uint32_t flags = 0;

    while (count < size) {
        if ((flags & 0xFF00u) == 0) {
            if (position >= inputEnd) return damagedBlock;
            flags = in[position++] | 0xFF00u;
        }
        if (flags & 1u) {
            if (position >= inputEnd || count >= unpackBufferSize) return damagedBlock;
            const uint8_t byte = in[position++];
            historyRing[writePosition] = byte;
            out[count++] = byte;
            writePosition = (writePosition + 1) & (ringSize - 1);
        } else {
            if (inputEnd - position < 2) return damagedBlock;
            const int32_t b0 = in[position];
            const int32_t b1 = in[position + 1];
            position += 2;
            int32_t ringPosition = b0 | (b1 & 0xF0) << 4;
            const int32_t length = (b1 & 0x0F) + minReference;
            // The whole reference, even past the size, must fit unpackBuffer.
            if (unpackBufferSize - count < length) return damagedBlock;
            for (int32_t i = 0; i < length; ++i) {
                const uint8_t byte = historyRing[ringPosition];
                historyRing[writePosition] = byte;
                out[count++] = byte;
                writePosition = (writePosition + 1) & (ringSize - 1);
                ringPosition = (ringPosition + 1) & (ringSize - 1);
            }
        }
        flags >>= 1;
    }
    return position;
}
