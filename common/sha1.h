// SHA-1 (FIPS 180-4): the 20-byte hash that a CHD file records of its raw
// data and of the whole (raw data and metadata). It is no longer a strong
// hash; the container format names it, so the images written here carry it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t sha1Bytes = 20;
constexpr int32_t sha1BlockBytes = 64;

// A hash being computed: the five words of the state, the message's length
// so far in bytes, and the part of a block not yet compressed.
struct Sha1 {
    uint32_t state[5];
    uint64_t length;
    uint8_t block[sha1BlockBytes];
    int32_t used;
    bool portable;  // never the processor's SHA extensions (for the tests)
};

// A CHD's SHA-1 runs over all of its logical bytes on one thread, so where
// the processor has SHA extensions (x86-64's SHA-NI) the blocks go through
// them, else through the plain code; `portable` keeps to the plain code.
void startSha1(Sha1& hash, bool portable = false);
// True if this processor's SHA extensions are used.
bool sha1HasExtensions();
void addSha1(Sha1& hash, const uint8_t* bytes, size_t count);
// Pads the message and writes its digest, big-endian words in order.
void finishSha1(Sha1& hash, uint8_t digest[sha1Bytes]);
