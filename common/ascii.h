// Letters of ASCII only, for names on a disc and on the host that are matched
// without regard to case: the C library's toupper follows the locale, and on
// Windows names are wide characters. Works on char and wchar_t alike; every
// other character is left as it is.
#pragma once

#include <cstddef>

template <typename Char>
constexpr bool isAsciiLetter(Char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

template <typename Char>
constexpr Char asciiUpper(Char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<Char>(c - 'a' + 'A') : c;
}

template <typename Char>
constexpr Char asciiLower(Char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<Char>(c - 'A' + 'a') : c;
}

// True if a[0, aLength) and b[0, bLength) are the same text but for the case
// of ASCII letters.
template <typename Char>
constexpr bool sameIgnoringAsciiCase(const Char* a, std::size_t aLength, const Char* b, std::size_t bLength) {
    if (aLength != bLength) return false;
    for (std::size_t i = 0; i < aLength; ++i)
        if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
    return true;
}
