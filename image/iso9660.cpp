#include "image/iso9660.h"

#include <cstring>

#include "common/ascii.h"
#include "common/little_endian.h"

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
bool findInDirectory(DiscImage& image, const DirectoryRecord& directory,
                     const char* wanted, size_t wantedLength, DirectoryRecord& found) {
    uint8_t sector[imageSectorSize];
    for (int64_t done = 0; done < directory.size; done += imageSectorSize) {
        const int32_t used = static_cast<int32_t>(
            directory.size - done < imageSectorSize ? directory.size - done : imageSectorSize);
        if (readImageSector(image, directory.extent + done / imageSectorSize, 0, sector, used) != used)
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

}  // namespace

bool findImageFile(DiscImage& image, const char* path, ImageFile& file) {
    uint8_t descriptor[imageSectorSize];
    bool primary = false;
    for (int32_t i = 0; i < descriptorLimit && !primary; ++i) {
        if (readImageSector(image, firstDescriptorSector + i, 0, descriptor, imageSectorSize) != imageSectorSize ||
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
        if (!findInDirectory(image, directory, part, length, found)) return false;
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
        if (found.size > 0 && found.extent * imageSectorSize >= imageDataEnd(image)) return false;
        file.firstSector = found.extent;
        file.size = found.size;
        file.position = 0;
        return true;
    }
}

int64_t imageFileHeld(const DiscImage& image, const ImageFile& file) {
    if (file.size <= 0 || file.firstSector < 0) return 0;
    const int64_t held = imageDataEnd(image) - file.firstSector * imageSectorSize;
    if (held <= 0) return 0;
    return held < file.size ? held : file.size;
}

int32_t readImageFile(DiscImage& image, ImageFile& file, uint8_t* destination, int32_t count) {
    int32_t delivered = 0;
    while (delivered < count && file.position >= 0 && file.position < file.size) {
        const int32_t offset = static_cast<int32_t>(file.position % imageSectorSize);
        int64_t wanted = imageSectorSize - offset;
        if (wanted > count - delivered) wanted = count - delivered;
        if (wanted > file.size - file.position) wanted = file.size - file.position;
        const int32_t got = readImageSector(image, file.firstSector + file.position / imageSectorSize, offset,
                                            destination + delivered, static_cast<int32_t>(wanted));
        delivered += got;
        file.position += got;
        if (got < wanted) break;
    }
    return delivered;
}
