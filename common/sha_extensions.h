// The x86 SHA extensions, which both hashes (common/sha1.cpp,
// common/sha256.cpp) use where the processor has them: where the compiler
// can emit them, VARD_SHA_EXTENSIONS is defined and
// processorHasShaExtensions tells whether this processor runs them.
#pragma once

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define VARD_SHA_EXTENSIONS 1

// CPUID: leaf 7's EBX bit 29 (SHA), leaf 1's ECX bits 19 (SSE4.1) and 9
// (SSSE3).
inline bool processorHasShaExtensions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & (1u << 19)) == 0 || (c & (1u << 9)) == 0) return false;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    return (b & (1u << 29)) != 0;
}
#endif
