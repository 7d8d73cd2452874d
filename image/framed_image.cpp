#include "image/framed_image.h"

#include <cstring>

#include "host/file_seek.h"

namespace {

// ECMA-119: the volume descriptors begin at sector 16, each with "CD001"
// from its second byte.
constexpr int64_t descriptorSector = 16;
constexpr int32_t identifierEnd = 6;

// Reads up to count bytes at `offset` of the image file, none at or past
// `end`; gives back how many it got.
int32_t readBytesAt(std::FILE* image, int64_t offset, int64_t end, uint8_t* destination, int32_t count) {
    if (count <= 0 || offset < 0 || offset >= end) return 0;
    if (end - offset < count) count = static_cast<int32_t>(end - offset);
    if (!seekFile(image, offset)) return 0;
    return static_cast<int32_t>(std::fread(destination, 1, static_cast<size_t>(count), image));
}

// True if the image has a volume descriptor at sector 16 when its sectors
// are `sectorBytes` long; sets the layout's data offset. In sectors with
// sync the header's mode byte tells MODE1 (data after the 16-byte header)
// from MODE2 form 1 (data after the 8-byte subheader too).
bool framingFits(std::FILE* image, ImageLayout& layout, int32_t sectorBytes) {
    const int64_t at = layout.trackStart + descriptorSector * sectorBytes;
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
    uint8_t identifier[identifierEnd];
    return readFramedSector(image, layout, descriptorSector, 0, identifier, identifierEnd) == identifierEnd &&
           std::memcmp(identifier + 1, "CD001", identifierEnd - 1) == 0;
}

// The framing of a layout that framingFits took: its sector size, and in
// raw sectors the mode that its data offset follows from.
Framing framingOf(const ImageLayout& layout) {
    const bool mode2 = layout.dataOffset == sectorHeaderEnd + mode2SubheaderBytes;
    switch (layout.sectorBytes) {
    case headlessSectorBytes:
        return Framing::headless;
    case rawSectorBytes:
        return mode2 ? Framing::mode2 : Framing::mode1;
    case subchannelSectorBytes:
        return mode2 ? Framing::subchannelMode2 : Framing::subchannelMode1;
    default:
        return Framing::plain;
    }
}

}  // namespace

bool recogniseFraming(std::FILE* image, ImageLayout& layout) {
    layout.imageEnd = fileEnd(image);
    const int32_t sizes[] = {layout.sectorBytes, imageSectorSize, rawSectorBytes, headlessSectorBytes,
                             subchannelSectorBytes};
    for (const int32_t sectorBytes : sizes) {
        if (sectorBytes != 0 && framingFits(image, layout, sectorBytes)) {
            layout.framing = framingOf(layout);
            return true;
        }
    }
    layout.sectorBytes = 0;
    layout.dataOffset = 0;
    return false;
}

int32_t readFramedSector(std::FILE* image, const ImageLayout& layout, int64_t sector, int32_t offset,
                         uint8_t* destination, int32_t count) {
    if (sector < 0) return 0;
    const int64_t at = layout.trackStart + sector * layout.sectorBytes + layout.dataOffset + offset;
    return readBytesAt(image, at, layout.imageEnd, destination, count);
}

int64_t framedDataEnd(const ImageLayout& layout) {
    if (layout.sectorBytes <= 0) return 0;
    const int64_t rest = layout.imageEnd - layout.trackStart - layout.dataOffset;
    if (rest <= 0) return 0;
    // Every sector before the last one the image reaches into holds its
    // 2,048 bytes whole; that last one holds what the image has of it.
    const int64_t lastPart = rest % layout.sectorBytes;
    return rest / layout.sectorBytes * imageSectorSize + (lastPart < imageSectorSize ? lastPart : imageSectorSize);
}
