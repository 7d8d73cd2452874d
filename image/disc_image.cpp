#include "image/disc_image.h"

#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "common/ascii.h"
#include "common/little_endian.h"
#include "host/host_path.h"

namespace {


// ECMA-119: the volume descriptors begin at sector 16 and end with a
// terminator; the primary one is type 1.
constexpr int64_t firstDescriptorSector = 16;
constexpr int32_t descriptorLimit = 64;  // more descriptors than any disc has
constexpr uint8_t primaryDescriptor = 1;
constexpr uint8_t descriptorTerminator = 255;
constexpr int32_t logicalBlockSizeField = 128;  // 16-bit, both byte orders
constexpr int32_t rootRecordField = 156;        // a directory record of 34 bytes

// A directory record: its length, the extended attribute record's length,
// the extent (32-bit, both byte orders, from 2), the data length (from 10),
// the flags (25), the file unit size and interleave gap (26, 27), and the
// identifier's length (32) with the identifier at 33.
constexpr int32_t recordMinimum = 34;
constexpr int32_t recordXarLength = 1;
constexpr int32_t recordExtent = 2;
constexpr int32_t recordDataLength = 10;
constexpr int32_t recordFlags = 25;
constexpr int32_t recordUnitSize = 26;
constexpr int32_t recordInterleaveGap = 27;
constexpr int32_t recordNameLength = 32;
constexpr int32_t recordName = 33;
constexpr uint8_t flagDirectory = 0x02;
constexpr uint8_t flagMultiExtent = 0x80;

int64_t fileEnd(std::FILE* file) {
#ifdef _WIN32
    if (_fseeki64(file, 0, SEEK_END) != 0) return 0;
    const int64_t end = _ftelli64(file);
#else
    if (fseeko(file, 0, SEEK_END) != 0) return 0;
    const int64_t end = ftello(file);
#endif
    return end < 0 ? 0 : end;
}

// Reads up to count bytes at `offset` of the image file, none at or past
// `end`; gives back how many it got.
int32_t readBytesAt(std::FILE* image, int64_t offset, int64_t end, uint8_t* destination, int32_t count) {
    if (count <= 0 || offset < 0 || offset >= end) return 0;
    if (end - offset < count) count = static_cast<int32_t>(end - offset);
    if (!seekImage(image, offset)) return 0;
    return static_cast<int32_t>(std::fread(destination, 1, static_cast<size_t>(count), image));
}

// Reads up to count bytes of the user data of logical sector `sector`, from
// `offset` within it (offset + count <= 2,048).
int32_t readUserData(std::FILE* image, const ImageLayout& layout, int64_t sector, int32_t offset,
                     uint8_t* destination, int32_t count) {
    if (sector < 0) return 0;
    const int64_t at = layout.trackStart + sector * layout.sectorBytes + layout.dataOffset + offset;
    return readBytesAt(image, at, layout.imageEnd, destination, count);
}

// True if the image has a volume descriptor at sector 16 when its sectors
// are `sectorBytes` long; sets the layout's data offset. In sectors with
// sync the header's mode byte tells MODE1 (data after the 16-byte header)
// from MODE2 form 1 (data after the 8-byte subheader too).
bool layoutFits(std::FILE* image, ImageLayout& layout, int32_t sectorBytes) {
    const int64_t at = layout.trackStart + firstDescriptorSector * sectorBytes;
    layout.sectorBytes = sectorBytes;
    if (sectorBytes == rawSectorBytes || sectorBytes == subchannelSectorBytes) {
        uint8_t header[sectorHeaderEnd];
        if (readBytesAt(image, at, layout.imageEnd, header, sectorHeaderEnd) != sectorHeaderEnd) return false;
        if (std::memcmp(header, syncPattern, sizeof syncPattern) != 0) return false;
        if (header[sectorModeAt] == 1) {
            layout.dataOffset = sectorHeaderEnd;
        } else if (header[sectorModeAt] == 2) {
            layout.dataOffset = sectorHeaderEnd + mode2SubheaderBytes;
        } else {
            return false;
        }
    } else if (sectorBytes == headlessSectorBytes) {
        layout.dataOffset = mode2SubheaderBytes;
    } else if (sectorBytes == imageSectorSize) {
        layout.dataOffset = 0;
    } else {
        return false;
    }
    uint8_t identifier[6];
    return readUserData(image, layout, firstDescriptorSector, 0, identifier, 6) == 6 &&
           std::memcmp(identifier + 1, "CD001", 5) == 0;
}

// Finds the sector layout of the image open as `image` whose sector 0 is at
// layout.trackStart: a volume descriptor ("CD001") must be at sector 16.
// The sector size already in layout.sectorBytes, if any, is tried first.
// Sets layout.imageEnd. False if no layout fits.
bool recogniseLayout(std::FILE* image, ImageLayout& layout) {
    layout.imageEnd = fileEnd(image);
    const int32_t sizes[] = {layout.sectorBytes, imageSectorSize, rawSectorBytes, headlessSectorBytes,
                             subchannelSectorBytes};
    for (const int32_t sectorBytes : sizes) {
        if (sectorBytes != 0 && layoutFits(image, layout, sectorBytes)) return true;
    }
    layout.sectorBytes = 0;
    layout.dataOffset = 0;
    return false;
}

struct DirectoryRecord {
    int64_t extent;  // logical sector of the first data byte
    int64_t size;
    uint8_t flags;
    bool interleaved;  // recorded in units with gaps between them, not in one run
    const uint8_t* name;
    int32_t nameLength;
};

// Takes the record at bytes[0, available); false if it does not fit there.
bool parseRecord(const uint8_t* bytes, int32_t available, DirectoryRecord& record) {
    const int32_t length = bytes[0];
    if (length < recordMinimum || length > available) return false;
    const int32_t nameLength = bytes[recordNameLength];
    if (recordName + nameLength > length) return false;
    record.extent = static_cast<int64_t>(loadLittle32(bytes + recordExtent)) + bytes[recordXarLength];
    record.size = loadLittle32(bytes + recordDataLength);
    record.flags = bytes[recordFlags];
    record.interleaved = bytes[recordUnitSize] != 0 || bytes[recordInterleaveGap] != 0;
    record.name = bytes + recordName;
    record.nameLength = nameLength;
    return true;
}

// True if the record's identifier is `wanted` in any case, with or without
// the ";1" version suffix.
bool recordNamed(const DirectoryRecord& record, const char* wanted, size_t wantedLength) {
    const char* name = reinterpret_cast<const char*>(record.name);
    size_t length = static_cast<size_t>(record.nameLength);
    if (length >= 2 && name[length - 2] == ';' && name[length - 1] == '1') length -= 2;
    return sameIgnoringAsciiCase(name, length, wanted, wantedLength);
}

// Looks for `wanted` among the records of `directory`. Records do not cross
// sector boundaries: a zero length byte ends a sector's records. A record
// that does not fit, or a sector the image does not hold, ends the search.
bool findInDirectory(std::FILE* image, const ImageLayout& layout, const DirectoryRecord& directory,
                     const char* wanted, size_t wantedLength, DirectoryRecord& found) {
    uint8_t sector[imageSectorSize];
    for (int64_t done = 0; done < directory.size; done += imageSectorSize) {
        const int32_t used = static_cast<int32_t>(
            directory.size - done < imageSectorSize ? directory.size - done : imageSectorSize);
        if (readUserData(image, layout, directory.extent + done / imageSectorSize, 0, sector, used) != used)
            return false;
        for (int32_t p = 0; p < used && sector[p] != 0;) {
            DirectoryRecord record;
            if (!parseRecord(sector + p, used - p, record)) return false;
            // The directory's own records (identifiers 0 and 1) match no name.
            if (recordNamed(record, wanted, wantedLength)) {
                found = record;
                return true;
            }
            p += sector[p];
        }
    }
    return false;
}

// Maps a TRACK line's mode to its sector layout; false for audio and
// anything unknown.
bool trackLayout(const std::string& mode, int32_t& sectorBytes, int32_t& dataOffset) {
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
    return length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}

std::FILE* openRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return nullptr;
    return openHostFile(path, "rb");
}

// An image given by name may also be a block device, read as a file of
// its size; a pipe or a character device never is (its end is not known).
std::FILE* openImageFile(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::is_block_file(path, error)) return openHostFile(path, "rb");
    return openRegularFile(path);
}

}  // namespace

std::filesystem::path cueFilePath(const std::filesystem::path& cuePath, const std::string& name) {
    std::filesystem::path target = pathFromText(name);
#ifndef _WIN32
    std::string unixName = target.native();
    for (char& c : unixName)
        if (c == '\\') c = '/';
    target = unixName;
#endif
    if (target.is_relative()) target = cuePath.parent_path() / target;
    std::error_code error;
    if (std::filesystem::exists(target, error)) return target;
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    const std::filesystem::path wanted = target.filename();
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (sameFileName(it->path(), wanted, false)) return it->path();
    }
    return target;
}

bool seekImage(std::FILE* image, int64_t offset) {
#ifdef _WIN32
    return _fseeki64(image, offset, SEEK_SET) == 0;
#else
    return fseeko(image, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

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
            if (!file.empty() && trackLayout(mode, track.sectorBytes, track.dataOffset)) {
                track.fileName = file;
                track.startSector = 0;
                found = true;
            }
        } else if (found && isKeyword(keyword, "INDEX")) {
            const std::string number = nextWord(text, at, end);
            const int64_t time = cueTime(nextWord(text, at, end));
            if ((number == "01" || number == "1") && time >= 0) track.startSector = time;
        }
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
            const size_t begin = at;
            std::string name = nextWord(text, at, end);
            names.push_back({std::move(name), begin, at});
        }
        start = end + 1;
    }
    return names;
}

std::FILE* openDiscImage(const std::filesystem::path& path, ImageLayout& layout, std::filesystem::path* dataFile) {
    layout = ImageLayout{};
    std::FILE* image = openImageFile(path);
    if (image == nullptr) return nullptr;
    if (recogniseLayout(image, layout)) {
        if (dataFile != nullptr) *dataFile = path;
        return image;
    }

    // Not an image: perhaps a CUE sheet. The file it names is taken only as
    // an image, never as a further sheet.
    char text[cueSheetLimit];
    size_t length = 0;
    if (layout.imageEnd <= static_cast<int64_t>(cueSheetLimit) && seekImage(image, 0))
        length = std::fread(text, 1, sizeof text, image);
    std::fclose(image);
    CueTrack track{};
    if (length == 0 || !parseCueSheet(text, length, track)) return nullptr;
    const std::filesystem::path trackFile = cueFilePath(path, track.fileName);
    image = openRegularFile(trackFile);
    if (image == nullptr) return nullptr;
    layout = ImageLayout{};
    layout.trackStart = track.startSector * track.sectorBytes;
    layout.sectorBytes = track.sectorBytes;
    if (recogniseLayout(image, layout)) {
        if (dataFile != nullptr) *dataFile = trackFile;
        return image;
    }
    std::fclose(image);
    return nullptr;
}

bool findImageFile(std::FILE* image, const ImageLayout& layout, const char* path, ImageFile& file) {
    uint8_t descriptor[imageSectorSize];
    bool primary = false;
    for (int32_t i = 0; i < descriptorLimit && !primary; ++i) {
        if (readUserData(image, layout, firstDescriptorSector + i, 0, descriptor, imageSectorSize) != imageSectorSize ||
            std::memcmp(descriptor + 1, "CD001", 5) != 0 || descriptor[0] == descriptorTerminator)
            return false;
        primary = descriptor[0] == primaryDescriptor;
    }
    if (!primary) return false;
    // Only the 2,048-byte logical block that every CD carries.
    if (loadLittle16(descriptor + logicalBlockSizeField) != imageSectorSize)
        return false;
    DirectoryRecord directory;
    if (!parseRecord(descriptor + rootRecordField, recordMinimum, directory) || !(directory.flags & flagDirectory))
        return false;

    // One directory per part of the path: the walk goes as deep as the path
    // and no deeper, so records that point back up cannot make it loop.
    for (const char* part = path;;) {
        const char* slash = std::strchr(part, '/');
        const size_t length = slash != nullptr ? static_cast<size_t>(slash - part) : std::strlen(part);
        DirectoryRecord found;
        if (!findInDirectory(image, layout, directory, part, length, found)) return false;
        // Only a file in one contiguous extent is read.
        if ((found.flags & flagMultiExtent) || found.interleaved) return false;
        const bool isDirectory = (found.flags & flagDirectory) != 0;
        if (slash != nullptr) {
            if (!isDirectory) return false;
            directory = found;
            part = slash + 1;
            continue;
        }
        if (isDirectory) return false;
        // An extent that begins outside the image; a size that runs past its
        // end only gives a short read.
        if (found.size > 0 &&
            layout.trackStart + found.extent * layout.sectorBytes + layout.dataOffset >= layout.imageEnd)
            return false;
        file.layout = layout;
        file.firstSector = found.extent;
        file.size = found.size;
        file.position = 0;
        return true;
    }
}

int64_t imageFileHeld(const ImageFile& file) {
    const ImageLayout& layout = file.layout;
    if (file.size <= 0 || file.firstSector < 0 || layout.sectorBytes <= 0) return 0;
    const int64_t first = layout.trackStart + file.firstSector * layout.sectorBytes + layout.dataOffset;
    if (first >= layout.imageEnd) return 0;
    // Every sector before the last one the image reaches into holds its
    // 2,048 bytes whole; that last one holds what the image has of it.
    const int64_t rest = layout.imageEnd - first;
    const int64_t lastPart = rest % layout.sectorBytes;
    const int64_t held =
        rest / layout.sectorBytes * imageSectorSize + (lastPart < imageSectorSize ? lastPart : imageSectorSize);
    return held < file.size ? held : file.size;
}

int32_t readImageFile(std::FILE* image, ImageFile& file, uint8_t* destination, int32_t count) {
    int32_t delivered = 0;
    while (delivered < count && file.position >= 0 && file.position < file.size) {
        const int32_t offset = static_cast<int32_t>(file.position % imageSectorSize);
        int64_t wanted = imageSectorSize - offset;
        if (wanted > count - delivered) wanted = count - delivered;
        if (wanted > file.size - file.position) wanted = file.size - file.position;
        const int32_t got = readUserData(image, file.layout, file.firstSector + file.position / imageSectorSize,
                                         offset, destination + delivered, static_cast<int32_t>(wanted));
        delivered += got;
        file.position += got;
        if (got < wanted) break;
    }
    return delivered;
}
