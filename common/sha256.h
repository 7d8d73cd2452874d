// SHA-256 (FIPS 180-4): a strong hash of a byte string, 32 bytes. vardpack
// keeps one for each picture instead of the picture, to check the pictures
// of the archives it builds against what they must be.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t sha256Bytes = 32;
constexpr int32_t sha256BlockBytes = 64;

// A hash being computed: the eight words of the state, the message's length
// so far in bytes, and the part of a block not yet compressed.
struct Sha256 {
    uint32_t state[8];
    uint64_t length;
    uint8_t block[sha256BlockBytes];
    int32_t used;
    bool portable;  // compresses in plain C++ even where the processor has SHA extensions
};

// True where the processor's SHA extensions (x86) compress the blocks.
bool sha256HasExtensions();

// Starts a hash; `portable` keeps it from the extensions (the tests compare
// the two ways).
void startSha256(Sha256& hash, bool portable = false);
void addSha256(Sha256& hash, const uint8_t* bytes, size_t count);
// Pads the message and writes its digest, big-endian words in order.
void finishSha256(Sha256& hash, uint8_t digest[sha256Bytes]);
