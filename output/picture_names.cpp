#include "output/picture_names.h"

#include <cstring>

#include "common/ascii.h"
#include "picture/run_pictures.h"

namespace {

// The index code writes a value of 0 to 35 in one character.
constexpr int32_t codeValues = 36;
constexpr int32_t lowCodeValues = 16;  // the second character is index mod 16
constexpr int32_t lowCodeMask = lowCodeValues - 1;
static_assert((lowCodeValues & lowCodeMask) == 0, "index mod 16 is the index's low bits");
static_assert(runPictureCount == evegraphEntryCount + fgtgraphEntryCount + sheetCount, "a run writes 670 pictures");

char codeCharacter(int32_t value) {
    int32_t c = '0' + value;
    if (c > '9') c += 7;  // 10 -> 'A'
    return static_cast<char>(c);
}

// The value that codeCharacter writes as c (in either case), or -1: the
// inverse found through codeCharacter itself, so that the two cannot differ.
template <typename Char>
int32_t codeValue(Char c) {
    const Char upper = asciiUpper(c);
    for (int32_t value = 0; value < codeValues; ++value)
        if (upper == static_cast<Char>(codeCharacter(value))) return value;
    return -1;
}

// True if name[at, at + strlen(text)) is `text` (upper-case ASCII) in any case.
template <typename Char>
bool matchesAt(const Char* name, size_t at, const char* text) {
    for (size_t i = 0; text[i] != '\0'; ++i)
        if (asciiUpper(name[at + i]) != static_cast<Char>(text[i])) return false;
    return true;
}

// A name is a source file's prefix, two code characters and the extension.
template <typename Char>
int32_t namedNumber(const Char* name, size_t length) {
    for (int32_t f = 0; f < sourceFileCount; ++f) {
        const char* prefix = sourceFilePrefix(f);
        const size_t prefixLength = std::strlen(prefix);
        if (length != prefixLength + 2 + pictureExtensionLength) continue;
        bool extension = false;
        for (const PictureFormat& format : pictureFormats)
            extension = extension || matchesAt(name, prefixLength + 2, format.extension);
        if (!extension || !matchesAt(name, 0, prefix)) continue;
        const int32_t high = codeValue(name[prefixLength]);
        const int32_t low = codeValue(name[prefixLength + 1]);
        if (high < 0 || low < 0 || low >= lowCodeValues) return namesNoPicture;
        const int32_t index = high * lowCodeValues + low;
        return index < sourceEntryCount(f) ? runNumber(f, index) : namesNoPicture;
    }
    return notAPictureName;
}

}  // namespace

void indexCode(int32_t index, char code[2]) {
    code[0] = codeCharacter(index / lowCodeValues);
    code[1] = codeCharacter(index & lowCodeMask);
}

void outputName(const char* prefix, int32_t index, char name[outputNameSize], const char* extension) {
    size_t length = std::strlen(prefix);
    if (length > longestOutputPrefix) length = longestOutputPrefix;
    std::memcpy(name, prefix, length);
    indexCode(index, name + length);
    std::memcpy(name + length + 2, extension, pictureExtensionLength + 1);
}

int32_t runNumber(int32_t file, int32_t index) {
    int32_t number = index;
    for (int32_t f = 0; f < file; ++f) number += sourceEntryCount(f);
    return number;
}

std::string pictureName(int32_t number) {
    int32_t file = 0;
    while (file + 1 < sourceFileCount && number >= runNumber(file + 1, 0)) ++file;
    char name[outputNameSize];
    outputName(sourceFilePrefix(file), number - runNumber(file, 0), name);
    return name;
}

int32_t namedPictureNumber(const char* name, size_t length) {
    return namedNumber(name, length);
}

int32_t namedPictureNumber(const wchar_t* name, size_t length) {
    return namedNumber(name, length);
}
