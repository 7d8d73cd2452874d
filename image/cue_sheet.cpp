/*
 * Reads CUE sheets line by line with one small set of helpers: lineEnd bounds a line, nextWord
 * takes words from it, and isKeyword compares them without regard to case. parseCueSheet keeps the
 * latest FILE name until a data TRACK follows it, while cueFileNames notes where each name stands
 * in the text. cueFilePath turns such a name into a path on the host and is the only part that
 * touches the file system.
 */
#include "image/cue_sheet.h"

#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "common/ascii.h"
#include "host/host_path.h"
#include "image/cd_sector.h"

namespace {

// Maps a TRACK line's mode to its sector layout; false for audio and
// anything unknown.
bool trackLayout(const std::string& mode, int32_t& sectorBytes, int32_t& dataOffset) {
    // The offset is where user data begins in a sector: 16 bytes of sync and header for MODE1, 8
    // more of subheader for MODE2 (24), and the subheader alone (8) where sync and header are
    // absent.
    static const struct {
        const char* mode;
        int32_t sectorBytes;
        int32_t dataOffset;
    } modes[] = {
        {"MODE1/2048", imageSectorSize, 0},
        {"MODE1/2352", rawSectorBytes, sectorHeaderEnd},
        {"MODE2/2352", rawSectorBytes, sectorHeaderEnd + mode2SubheaderBytes},
        {"MODE2/2336", headlessSectorBytes, mode2SubheaderBytes},
        {"CDI/2352", rawSectorBytes, sectorHeaderEnd + mode2SubheaderBytes},
        {"CDI/2336", headlessSectorBytes, mode2SubheaderBytes},
        {"MODE1/2448", subchannelSectorBytes, sectorHeaderEnd},
        {"MODE2/2448", subchannelSectorBytes, sectorHeaderEnd + mode2SubheaderBytes},
    };
    for (const auto& m : modes) {
        if (sameIgnoringAsciiCase(mode.data(), mode.size(), m.mode, std::strlen(m.mode))) {
            sectorBytes = m.sectorBytes;
            dataOffset = m.dataOffset;
            return true;
        }
    }
    return false;
}

// The next word of line[at, end): a run of non-blanks, or a quoted run
// without its quotes.
std::string nextWord(const char* line, size_t& at, size_t end) {
    while (at < end && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::string word;
    // A quote counts only at the start of a word and there is no escape for it. Without a closing
    // quote the word runs to the end of the line. At the line's end the result is an empty word,
    // which matches no keyword.
    if (at < end && line[at] == '"') {
        for (++at; at < end && line[at] != '"'; ++at) word += line[at];
        if (at < end) ++at;
    } else {
        for (; at < end && line[at] != ' ' && line[at] != '\t'; ++at) word += line[at];
    }
    return word;
}

bool isKeyword(const std::string& word, const char* keyword) {
    return sameIgnoringAsciiCase(word.data(), word.size(), keyword, std::strlen(keyword));
}

// "mm:ss:ff" in sectors (75 to the second); -1 if it is not one.
int64_t cueTime(const std::string& time) {
    // Example: 00:02:10 gives (0 * 60 + 2) * 75 + 10 = 160. Six digits at most for each part keep
    // the sum far within 64 bits. Seconds and frames are not held to 59 and 74, so 00:00:80 gives
    // 80.
    int64_t parts[3] = {0, 0, 0};
    size_t part = 0, digits = 0;
    for (const char c : time) {
        if (c == ':' && part < 2 && digits > 0) {
            ++part;
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 6) {
            parts[part] = parts[part] * 10 + (c - '0');
            ++digits;
        } else {
            return -1;
        }
    }
    if (part != 2 || digits == 0) return -1;
    return (parts[0] * 60 + parts[1]) * framesPerSecond + parts[2];
}

// The line of text[0, length) that begins at `start` ends at the next line
// feed or carriage return, or at the end; a sheet may end its lines in
// either or both.
size_t lineEnd(const char* text, size_t length, size_t start) {
    while (start < length && text[start] != '\n' && text[start] != '\r') ++start;
    return start;
}

// Where the first line of a sheet begins: after a UTF-8 byte order mark.
size_t firstLine(const char* text, size_t length) {
    // Left in place, the mark would become part of the first word and hide a FILE keyword there.
    return length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}

}  // namespace

std::filesystem::path cueFilePath(const std::filesystem::path& cuePath, const std::string& name) {
    std::filesystem::path target = pathFromText(name);
#ifndef _WIN32
    // Sheets often carry Windows paths; here a backslash would otherwise be an ordinary character
    // of the name.
    std::string unixName = target.native();
    for (char& c : unixName)
        if (c == '\\') c = '/';
    target = unixName;
#endif
    if (target.is_relative()) target = cuePath.parent_path() / target;
    std::error_code error;
    if (std::filesystem::exists(target, error)) return target;
    std::filesystem::path folder = target.parent_path();
    // A sheet given by bare name has no parent path, and an empty path cannot be listed.
    if (folder.empty()) folder = ".";
    const std::filesystem::path wanted = target.filename();
    // Errors go into `error` instead of being thrown; a folder that cannot be listed ends the
    // search. Among names that differ only in case, the first one listed wins.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (sameFileName(it->path(), wanted, false)) return it->path();
    }
    return target;
}

// `track` is written only once a data track is found, so it is unchanged when the result is false.
bool parseCueSheet(const char* text, size_t length, CueTrack& track) {
    std::string file;
    bool found = false;
    for (size_t start = firstLine(text, length); start < length;) {
        const size_t end = lineEnd(text, length, start);
        size_t at = start;
        const std::string keyword = nextWord(text, at, end);
        if (isKeyword(keyword, "FILE")) {
            if (found) return true;  // the data track's file ends here
            file = nextWord(text, at, end);
        } else if (isKeyword(keyword, "TRACK")) {
            if (found) return true;
            nextWord(text, at, end);  // the track number
            const std::string mode = nextWord(text, at, end);
            // An audio track leaves `found` false, so a later data track of the same FILE can
            // still be taken. A TRACK before any FILE is passed over.
            if (!file.empty() && trackLayout(mode, track.sectorBytes, track.dataOffset)) {
                track.fileName = file;
                track.startSector = 0;
                found = true;
            }
        } else if (found && isKeyword(keyword, "INDEX")) {
            const std::string number = nextWord(text, at, end);
            const int64_t time = cueTime(nextWord(text, at, end));
            // INDEX 00, the pregap, is ignored. Without a valid INDEX 01 the start stays 0.
            if ((number == "01" || number == "1") && time >= 0) track.startSector = time;
        }
        // Between a carriage return and its line feed this yields an empty line, which does
        // nothing.
        start = end + 1;
    }
    return found;
}

std::vector<CueFileName> cueFileNames(const char* text, size_t length) {
    std::vector<CueFileName> names;
    for (size_t start = firstLine(text, length); start < length;) {
        const size_t end = lineEnd(text, length, start);
        size_t at = start;
        if (isKeyword(nextWord(text, at, end), "FILE")) {
            while (at < end && (text[at] == ' ' || text[at] == '\t')) ++at;
            // Taken after the blanks, so they survive a replacement. In FILE "a.bin" BINARY at the
            // start of the text, the range is 5 to 12, both quotes included.
            const size_t begin = at;
            std::string name = nextWord(text, at, end);
            names.push_back({std::move(name), begin, at});
        }
        start = end + 1;
    }
    return names;
}
