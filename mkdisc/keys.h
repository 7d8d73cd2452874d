// The randomness of the sample discs: every value is a hash of the seed, of
// what it is for and of where it goes, so no value depends on the order of
// work, and the same seed always gives the same bytes.
#pragma once

#include <cstdint>

inline uint64_t mix(uint64_t z) {
    z += 0x9E3779B97F4A7C15u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

inline uint64_t hashAt(uint64_t key, uint64_t at) {
    return mix(key ^ (at * 0xD1B54A32D192ED03u));
}

enum Purpose : uint64_t {
    purposePalette = 1,
    purposeNoise = 2,
    purposeTail = 3,
    purposeFiller = 4,
    purposeDrawing = 5,
};

inline uint64_t entryKey(uint64_t seed, const char* prefix, int32_t index, Purpose purpose) {
    uint64_t key = mix(seed);
    for (const char* c = prefix; *c != '\0'; ++c) key = mix(key ^ static_cast<uint8_t>(*c));
    return mix(mix(key ^ static_cast<uint64_t>(index)) ^ purpose);
}
