/*
 * Turns the archives of a disc into a flat list of blocks and proves that two decoders agree on
 * them before anything is timed. The blocks point into the file vectors held by the same Disc, so
 * those vectors must stay alive and unresized while the blocks are in use. Loading comes first and
 * checking second, since the check walks the finished list. Failures end the process, so callers
 * get no error to handle.
 */
#include "bench/disc_blocks.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/crc32.h"
#include "decode/lzss.h"
#include "driver/disc_layout.h"
#include "driver/sector_tables.h"
#include "tests/support/reference_lzss.h"

namespace {

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(2);
    }
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads the block's first four bytes, lowest first: 00 2C 01 00 gives 0x00012C00, or 76,800.
// Widening to unsigned before the shift keeps a high top byte from overflowing a signed int.
int32_t sizeField(const Block& b) {
    const uint8_t* at = b.input + b.position;
    return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                                static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24);
}

}  // namespace

// Expects a fresh Disc: blocks and unpackedBytes are added to, not reset.
void loadDisc(Disc& disc, const std::string& folder) {
    const std::string olm = folder + "/OLM/";
    for (int32_t f = 0; f < sourceFileCount; ++f) disc.files[f] = readFile(olm + sourceFileName(f));
    const uint8_t* counts[2] = {evegraphSectorCounts, fgtgraphSectorCounts};
    const int32_t entries[2] = {evegraphEntryCount, fgtgraphEntryCount};
    for (int a = 0; a < 2; ++a) {
        size_t offset = 0;
        for (int32_t i = 0; i < entries[a]; ++i) {
            const size_t bytes = static_cast<size_t>(counts[a][i]) * imageSectorSize;
            if (offset + bytes > disc.files[a].size()) {
                std::fprintf(stderr, "archive %d is shorter than its table\n", a);
                std::exit(2);
            }
            disc.blocks.push_back({disc.files[a].data() + offset, 0, static_cast<int32_t>(bytes), true});
            offset += bytes;
        }
    }
    // Where each sheet ends is known only by decoding the one before it.
    const std::vector<uint8_t>& sheets = disc.files[2];
    const int32_t delivered = static_cast<int32_t>(sheets.size() < size_t(sheetPackBytes) ? sheets.size() : size_t(sheetPackBytes));
    std::vector<uint8_t> unpack(unpackBufferSize, 0);
    Workspace ws{};
    ws.inputBuffer = const_cast<uint8_t*>(sheets.data());
    ws.unpackBuffer = unpack.data();
    int32_t position = 0;
    for (int32_t s = 0; s < sheetCount; ++s) {
        disc.blocks.push_back({sheets.data(), position, delivered, false});
        const int32_t end = unpackBlockReference(ws, position, delivered);
        if (end == damagedBlock) {
            std::fprintf(stderr, "sheet %d is damaged\n", s);
            std::exit(2);
        }
        // The next sheet starts on a sector boundary. With 2,048-byte sectors an end of 5,000
        // moves up to 6,144, while 4,096 stays. The mask works only for a power of two.
        position = (end + imageSectorSize - 1) & ~(imageSectorSize - 1);
    }
    for (const Block& b : disc.blocks) disc.unpackedBytes += sizeField(b);
}

uint32_t checkBlocks(const Disc& disc) {
    std::vector<uint8_t> fast(unpackBufferSize, 0), plain(unpackBufferSize, 0);
    uint32_t crc = 0;
    for (size_t i = 0; i < disc.blocks.size(); ++i) {
        const Block& b = disc.blocks[i];
        Workspace ws{};
        ws.inputBuffer = const_cast<uint8_t*>(b.input);
        ws.unpackBuffer = fast.data();
        const int32_t fastEnd = unpackBlock(ws, b.position, b.inputEnd);
        ws.unpackBuffer = plain.data();
        const int32_t plainEnd = unpackBlockReference(ws, b.position, b.inputEnd);
        // The whole buffers are compared, so a stray write past a block's end also counts as a
        // difference. Bytes left by earlier blocks do no harm, as both buffers matched after each
        // of them.
        if (fastEnd != plainEnd || plainEnd == damagedBlock || fast != plain) {
            std::fprintf(stderr, "block %zu decodes differently or is damaged\n", i);
            std::exit(1);
        }
        crc = crc32Of(crc, plain.data(), static_cast<size_t>(sizeField(b)));
    }
    return crc;
}

void loadCheckedDisc(Disc& disc, const std::string& folder) {
    loadDisc(disc, folder);
    const uint32_t crc = checkBlocks(disc);
    std::printf("%zu blocks, %lld bytes unpacked (CRC-32 %08x); both decoders agree on every block\n",
                disc.blocks.size(), static_cast<long long>(disc.unpackedBytes), crc);
}
