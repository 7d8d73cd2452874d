#include "image/framed_patch.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/thousands.h"
#include "host/file_seek.h"
#include "image/sector_ecc.h"

namespace {

// The address in a raw sector's header is BCD minutes, seconds and frames.
constexpr int64_t secondsPerMinute = 60;
constexpr int64_t leadInFrames = 150;  // logical sector 0 is at 00:02:00

// The MODE2 subheader: file, channel, submode and coding, given twice; a
// submode with bit 5 set is form 2, whose 2,324 bytes of data are not the
// 2,048 of a logical sector.
constexpr int32_t submodeAt = 2;
constexpr int32_t submodeCopyAt = 6;
constexpr uint8_t submodeForm2 = 0x20;

std::string hex2(uint8_t value) {
    const char* const digits = "0123456789ABCDEF";
    return std::string{digits[value >> 4], digits[value & 15]};
}

// The value of a BCD byte, or -1 if it is not one.
int32_t fromBcd(uint8_t value) {
    // Each half of the byte is one decimal digit: 0x59 gives 5 * 10 + 9 = 59, while 0x5A has a low
    // half of 10 and gives -1.
    const int32_t high = value >> 4, low = value & 15;
    return high > 9 || low > 9 ? -1 : high * 10 + low;
}

// Why the header of the raw sector[0, 16) that holds logical sector
// `number` does not fit an image of sectors of `mode` (1 or 2): no sync,
// another mode, or another address than that of the sector (logical
// sector 0 at 00:02:00); empty if it fits.
std::string rawHeaderFault(const uint8_t* sector, int64_t number, uint8_t mode) {
    const std::string at = "sector " + withThousands(number);
    if (std::memcmp(sector, syncPattern, sizeof syncPattern) != 0) return at + " has no sync pattern";
    if (sector[sectorModeAt] != mode)
        return "the header of " + at + " gives mode " + std::to_string(sector[sectorModeAt]) + ", not " + std::to_string(mode);
    const uint8_t* msf = sector + sectorAddressAt;
    const int32_t minutes = fromBcd(msf[0]), seconds = fromBcd(msf[1]), frames = fromBcd(msf[2]);
    const std::string named = hex2(msf[0]) + ":" + hex2(msf[1]) + ":" + hex2(msf[2]);
    // A field of -1 has to be caught before the sum below, where it would pass for a number.
    if (minutes < 0 || seconds < 0 || seconds >= secondsPerMinute || frames < 0 || frames >= framesPerSecond)
        return "the header of " + at + " names " + named + ", which is no address";
    // 00:02:16 gives (0 * 60 + 2) * 75 + 16 - 150 = 16. An address before 00:02:00 comes out
    // negative.
    const int64_t namedSector = (minutes * secondsPerMinute + seconds) * framesPerSecond + frames - leadInFrames;
    if (namedSector != number)
        return "the header of " + at + " names " + named + " (sector " + withThousands(namedSector) + ")";
    return std::string();
}

// True if the MODE2 subheader[0, 8) marks its sector form 2.
bool isForm2Subheader(const uint8_t* subheader) {
    // The two submodes are ORed, so one marked copy is enough and a sector whose copies disagree
    // counts as form 2.
    return ((subheader[submodeAt] | subheader[submodeCopyAt]) & submodeForm2) != 0;
}

}  // namespace

bool sectorTakesData(Framing framing, const uint8_t* sector, int64_t number, std::string& fault) {
    const uint8_t* subheader = nullptr;
    switch (framing) {
    case Framing::mode1:
    case Framing::subchannelMode1:
        fault = rawHeaderFault(sector, number, 1);
        return fault.empty();
    case Framing::mode2:
    case Framing::subchannelMode2: {
        fault = rawHeaderFault(sector, number, 2);
        if (!fault.empty()) return false;
        subheader = sector + sectorHeaderEnd;
        break;
    }
    case Framing::headless:
        subheader = sector;
        break;
    case Framing::plain:
        return true;
    }
    if (subheader != nullptr && isForm2Subheader(subheader)) {
        fault = "sector " + withThousands(number) + " is MODE2 form 2";
        return false;
    }
    return true;
}

void encodeFramedSector(Framing framing, uint8_t* sector) {
    switch (framing) {
    case Framing::mode1:
    case Framing::subchannelMode1:
        encodeMode1Sector(sector);
        break;
    case Framing::mode2:
    case Framing::subchannelMode2:
        encodeMode2Form1Sector(sector);
        break;
    case Framing::headless:
        encodeHeadlessForm1Sector(sector);
        break;
    case Framing::plain:
        break;
    }
}

int32_t planFramedPatch(DiscImage& image, const ImageFile& file, const FileOverlay& contents,
                        std::vector<PatchRange>& ranges, std::vector<uint8_t>& bytes, std::string& fault) {
    const ImageLayout& layout = image.layout;
    const Framing framing = layout.framing;
    const int64_t first = file.firstSector;
    const int64_t sectorCount = (file.size + imageSectorSize - 1) / imageSectorSize;
    const int64_t start = layout.trackStart + first * layout.sectorBytes;
    const int64_t wholeSectors = (layout.imageEnd - start) / layout.sectorBytes;
    if (sectorCount > 0 && (start > layout.imageEnd || wholeSectors < sectorCount)) {
        fault = "sector " + withThousands(first + std::max<int64_t>(wholeSectors, 0)) + " lies past the end of the image";
        return patchRefused;
    }
    if (sectorCount > 0 && !seekFile(image.file, start)) {
        fault = "sector " + withThousands(first) + " cannot be read";
        return patchRefused;
    }

    const size_t frameBytes = static_cast<size_t>(layout.sectorBytes);
    int32_t changed = 0;
    uint8_t sector[subchannelSectorBytes];
    uint8_t wanted[imageSectorSize];
    for (int64_t k = 0; k < sectorCount; ++k) {
        const int64_t number = first + k;
        if (std::fread(sector, 1, frameBytes, image.file) != frameBytes) {
            fault = "sector " + withThousands(number) + " cannot be read";
            return patchRefused;
        }
        if (!sectorTakesData(framing, sector, number, fault)) return patchRefused;
        const int64_t done = k * imageSectorSize;
        const size_t used = static_cast<size_t>(readOverlay(contents, done, imageSectorSize, wanted));
        uint8_t* data = sector + layout.dataOffset;
        if (std::memcmp(data, wanted, used) == 0) continue;
        std::memcpy(data, wanted, used);
        encodeFramedSector(framing, sector);
        ++changed;
        // A sector right after the last changed one lengthens its range.
        const int64_t offset = start + k * layout.sectorBytes;
        if (!ranges.empty() && ranges.back().offset + ranges.back().count == offset &&
            ranges.back().at + static_cast<size_t>(ranges.back().count) == bytes.size()) {
            ranges.back().count += layout.sectorBytes;
        } else {
            ranges.push_back({offset, layout.sectorBytes, bytes.size()});
        }
        bytes.insert(bytes.end(), sector, sector + frameBytes);
    }
    return changed;
}

namespace {

constexpr int32_t copyChunkBytes = 1 << 20;

}  // namespace

bool writePatchedCopy(std::FILE* from, std::FILE* to, const ImagePatch& patch) {
    if (!seekFile(from, 0)) return false;
    std::vector<uint8_t> chunk(copyChunkBytes);
    size_t next = 0;  // the first range of the patch not wholly before `position`
    for (int64_t position = 0;;) {
        const size_t got = std::fread(chunk.data(), 1, chunk.size(), from);
        if (got < chunk.size() && std::ferror(from) != 0) return false;
        const int64_t end = position + static_cast<int64_t>(got);
        // A range may begin in one piece and end in a later one.
        for (size_t k = next; k < patch.ranges.size() && patch.ranges[k].offset < end; ++k) {
            const PatchRange& range = patch.ranges[k];
            const int64_t begin = std::max(range.offset, position);
            const int64_t stop = std::min(range.offset + range.count, end);
            std::memcpy(chunk.data() + (begin - position),
                        patch.bytes.data() + range.at + static_cast<size_t>(begin - range.offset),
                        static_cast<size_t>(stop - begin));
        }
        while (next < patch.ranges.size() && patch.ranges[next].offset + patch.ranges[next].count <= end) ++next;
        if (got > 0 && std::fwrite(chunk.data(), 1, got, to) != got) return false;
        position = end;
        if (got < chunk.size()) break;
    }
    return next == patch.ranges.size() && std::fflush(to) == 0;
}
