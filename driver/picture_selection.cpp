#include "driver/picture_selection.h"

#include <cstring>

#include "common/ascii.h"
#include "output/picture_formats.h"

bool patternMatches(const char* pattern, size_t length, const char* name) {
    // The usual walk with one point to go back to: the last `*` seen, and
    // the character of `name` that it was last made to stop before.
    size_t p = 0, n = 0;
    size_t star = length, resume = 0;
    const size_t nameLength = std::strlen(name);
    while (n < nameLength) {
        if (p < length && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < length && (pattern[p] == '?' || asciiUpper(pattern[p]) == asciiUpper(name[n]))) {
            ++p;
            ++n;
        } else if (star < length) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < length && pattern[p] == '*') ++p;
    return p == length;
}

namespace {

// True if the pattern names picture `number`: its name without an
// extension, or with the extension of any format.
bool namesPicture(const char* pattern, size_t length, int32_t file, int32_t index) {
    char name[outputNameSize];
    for (const PictureFormat& format : pictureFormats) {
        outputName(sourceFilePrefix(file), index, name, format.extension);
        if (patternMatches(pattern, length, name)) return true;
    }
    name[std::strlen(name) - pictureExtensionLength] = '\0';
    return patternMatches(pattern, length, name);
}

// Chooses every picture that the pattern names; false if it names none.
bool choose(const char* pattern, size_t length, PictureSelection& selection) {
    bool named = false;
    for (int32_t file = 0; file < sourceFileCount; ++file) {
        for (int32_t index = 0; index < sourceEntryCount(file); ++index) {
            if (!namesPicture(pattern, length, file, index)) continue;
            named = true;
            const int32_t number = runNumber(file, index);
            if (selection.chosen[number]) continue;
            selection.chosen[number] = true;
            ++selection.chosenIn[file];
            if (number > selection.last) selection.last = number;
        }
    }
    return named;
}

}  // namespace

bool choosePictures(const std::string& list, PictureSelection& selection, std::string& unmatched) {
    selection = PictureSelection{};
    selection.last = -1;
    size_t begin = 0;
    while (true) {
        const size_t comma = list.find(',', begin);
        const size_t end = comma == std::string::npos ? list.size() : comma;
        if (!choose(list.c_str() + begin, end - begin, selection)) {
            unmatched = list.substr(begin, end - begin);
            return false;
        }
        if (comma == std::string::npos) return true;
        begin = comma + 1;
    }
}

bool isChosen(const PictureSelection* selection, int32_t file, int32_t index) {
    return selection == nullptr || selection->chosen[runNumber(file, index)];
}

bool isUnpacked(const PictureSelection* selection, int32_t file, int32_t index) {
    return selection == nullptr || runNumber(file, index) <= selection->last;
}
