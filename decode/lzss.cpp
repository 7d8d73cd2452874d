#include "decode/lzss.h"

#include <cstring>

namespace {

// The decoder's history; cleared at the start of every block, so nothing
// carries over from one block to the next.
uint8_t historyRing[ringSize];

}  // namespace

int32_t unpackBlock(Workspace& ws, int32_t position, int32_t inputEnd) {
    const uint8_t* in = ws.inputBuffer;
    uint8_t* out = ws.unpackBuffer;
    if (position < 0 || inputEnd - position < 4) return damagedBlock;
    const int32_t size = static_cast<int32_t>(static_cast<uint32_t>(in[position]) |
                                              static_cast<uint32_t>(in[position + 1]) << 8 |
                                              static_cast<uint32_t>(in[position + 2]) << 16 |
                                              static_cast<uint32_t>(in[position + 3]) << 24);
    position += 4;

    std::memset(historyRing, 0, sizeof historyRing);
    int32_t writePosition = ringStart;
    int32_t count = 0;
    uint32_t flags = 0;  // flag byte in bits 0-7, a marker bit for each unused flag in bits 8-15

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
            // Copied whole even past the size; byte by byte, so a range that
            // reaches the write position repeats what this reference stored.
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
