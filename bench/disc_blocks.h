// Every block of a sample disc as a run hands it to the decoder, for the
// decoder's benchmarks: bench/decode_bench (native) and bench/web_decode
// (the same decoder compiled to WebAssembly, run by Node), which so time
// the same blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One block as the run hands it to the decoder: the bytes that the read
// delivered and the position of the block in them.
struct Block {
    const uint8_t* input;
    int32_t position;
    int32_t inputEnd;
    bool tiled;  // a tiled entry, whose block has the inputEnd bytes of its sectors to itself
};

struct Disc {
    std::vector<uint8_t> files[3];
    std::vector<Block> blocks;
    int64_t unpackedBytes = 0;  // the size fields of all blocks
};

// Reads the three archives of the disc in folder `disc` (DISC/OLM/*.BIN)
// and finds their blocks in the order of a run: the entries of both tiled
// archives by their sector counts, then the sheets of SD.BIN one after
// another. Exits with status 2 when a file cannot be read or does not hold
// what the tables say.
void loadDisc(Disc& disc, const std::string& folder);

// Every block through the tool's unpackBlock and through the ring decoder
// of the tests: the same result and the same bytes, or an exit with status
// 1. Gives back the CRC-32 of all blocks' unpacked bytes one after another,
// so that two builds can show that they decoded the same.
uint32_t checkBlocks(const Disc& disc);

// loadDisc and checkBlocks, then a line on standard output with the
// blocks, their unpacked bytes and that CRC-32, which the benchmarks of
// both builds print alike.
void loadCheckedDisc(Disc& disc, const std::string& folder);
