#include "image/image_patch.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/thousands.h"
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

constexpr int32_t copyChunkBytes = 1 << 20;

enum class SectorKind { plain, mode1, mode2, headless, unknown };

SectorKind kindOf(const ImageLayout& layout) {
    if (layout.sectorBytes == imageSectorSize && layout.dataOffset == 0) return SectorKind::plain;
    if (layout.sectorBytes == headlessSectorBytes && layout.dataOffset == mode2SubheaderBytes) return SectorKind::headless;
    if (layout.sectorBytes != rawSectorBytes && layout.sectorBytes != subchannelSectorBytes)
        return SectorKind::unknown;
    if (layout.dataOffset == sectorHeaderEnd) return SectorKind::mode1;
    if (layout.dataOffset == sectorHeaderEnd + mode2SubheaderBytes) return SectorKind::mode2;
    return SectorKind::unknown;
}

std::string hex2(uint8_t value) {
    const char* const digits = "0123456789ABCDEF";
    return std::string{digits[value >> 4], digits[value & 15]};
}

// The value of a BCD byte, or -1 if it is not one.
int32_t fromBcd(uint8_t value) {
    const int32_t high = value >> 4, low = value & 15;
    return high > 9 || low > 9 ? -1 : high * 10 + low;
}

// Why the header of raw sector `sector` (logical sector `number`) does not
// fit the image, or empty if it does.
std::string headerFault(const uint8_t* sector, int64_t number, uint8_t mode) {
    const std::string at = "sector " + withThousands(number);
    if (std::memcmp(sector, syncPattern, sizeof syncPattern) != 0) return at + " has no sync pattern";
    if (sector[sectorModeAt] != mode)
        return "the header of " + at + " gives mode " + std::to_string(sector[sectorModeAt]) + ", not " + std::to_string(mode);
    const uint8_t* msf = sector + sectorAddressAt;
    const int32_t minutes = fromBcd(msf[0]), seconds = fromBcd(msf[1]), frames = fromBcd(msf[2]);
    const std::string named = hex2(msf[0]) + ":" + hex2(msf[1]) + ":" + hex2(msf[2]);
    if (minutes < 0 || seconds < 0 || seconds >= secondsPerMinute || frames < 0 || frames >= framesPerSecond)
        return "the header of " + at + " names " + named + ", which is no address";
    const int64_t namedSector = (minutes * secondsPerMinute + seconds) * framesPerSecond + frames - leadInFrames;
    if (namedSector != number)
        return "the header of " + at + " names " + named + " (sector " + withThousands(namedSector) + ")";
    return std::string();
}

bool isForm2(const uint8_t* subheader) {
    return ((subheader[submodeAt] | subheader[submodeCopyAt]) & submodeForm2) != 0;
}

// Sets the EDC and parity of a changed raw sector of `kind`.
void encodeSector(SectorKind kind, uint8_t* sector) {
    if (kind == SectorKind::mode1) encodeMode1Sector(sector);
    if (kind == SectorKind::mode2) encodeMode2Form1Sector(sector);
    if (kind == SectorKind::headless) encodeHeadlessForm1Sector(sector);
}

}  // namespace

int32_t planImagePatch(DiscImage& image, const ImageFile& file, const char* name, const uint8_t* bytes,
                       int64_t count, ImagePatch& patch, std::string& reason) {
    const ImageLayout& layout = image.layout;
    const std::string prefix = std::string(name) + ": ";
    const SectorKind kind = kindOf(layout);
    if (kind == SectorKind::unknown) {
        reason = prefix + "the image's sectors are of no kind that can be written";
        return patchRefused;
    }
    if (patch.sectorBytes != 0 && patch.sectorBytes != layout.sectorBytes) {
        reason = prefix + "the image's sectors are not those of the files planned before it";
        return patchRefused;
    }
    if (count != file.size) {
        reason = prefix + withThousands(count) + " new bytes for a file of " + withThousands(file.size);
        return patchRefused;
    }
    const int64_t first = file.firstSector;
    const int64_t sectorCount = (file.size + imageSectorSize - 1) / imageSectorSize;
    for (const PlannedFile& other : patch.files) {
        const int64_t from = std::max(first, other.firstSector);
        const int64_t to = std::min(first + sectorCount, other.firstSector + other.sectorCount);
        if (from < to) {
            reason = prefix + "sectors " + withThousands(from) + " to " + withThousands(to - 1) + " belong to " + other.name +
                     " too";
            return patchRefused;
        }
    }

    const int64_t start = layout.trackStart + first * layout.sectorBytes;
    const int64_t wholeSectors = (layout.imageEnd - start) / layout.sectorBytes;
    if (sectorCount > 0 && (start > layout.imageEnd || wholeSectors < sectorCount)) {
        reason = prefix + "sector " + withThousands(first + std::max<int64_t>(wholeSectors, 0)) +
                 " lies past the end of the image";
        return patchRefused;
    }
    if (sectorCount > 0 && !seekImage(image.file, start)) {
        reason = prefix + "sector " + withThousands(first) + " cannot be read";
        return patchRefused;
    }

    const bool headed = kind == SectorKind::mode1 || kind == SectorKind::mode2;
    const uint8_t mode = kind == SectorKind::mode1 ? 1 : 2;
    const bool hasSubheader = kind == SectorKind::mode2 || kind == SectorKind::headless;
    const size_t sectorSize = static_cast<size_t>(layout.sectorBytes);
    std::vector<int64_t> offsets;
    std::vector<uint8_t> sectors;
    uint8_t sector[subchannelSectorBytes];
    for (int64_t k = 0; k < sectorCount; ++k) {
        const int64_t number = first + k;
        if (std::fread(sector, 1, sectorSize, image.file) != sectorSize) {
            reason = prefix + "sector " + withThousands(number) + " cannot be read";
            return patchRefused;
        }
        if (headed) {
            const std::string fault = headerFault(sector, number, mode);
            if (!fault.empty()) {
                reason = prefix + fault;
                return patchRefused;
            }
        }
        if (hasSubheader && isForm2(sector + layout.dataOffset - mode2SubheaderBytes)) {
            reason = prefix + "sector " + withThousands(number) + " is MODE2 form 2";
            return patchRefused;
        }
        const int64_t done = k * imageSectorSize;
        const size_t used = static_cast<size_t>(std::min<int64_t>(imageSectorSize, file.size - done));
        uint8_t* data = sector + layout.dataOffset;
        if (std::memcmp(data, bytes + done, used) == 0) continue;
        std::memcpy(data, bytes + done, used);
        encodeSector(kind, sector);
        offsets.push_back(start + k * layout.sectorBytes);
        sectors.insert(sectors.end(), sector, sector + sectorSize);
    }

    // The file's sectors share none with the files already planned, so its
    // changed sectors go in as one run where their offsets belong.
    patch.sectorBytes = layout.sectorBytes;
    const auto at = std::upper_bound(patch.offsets.begin(), patch.offsets.end(), start);
    const size_t index = static_cast<size_t>(at - patch.offsets.begin());
    patch.offsets.insert(at, offsets.begin(), offsets.end());
    patch.sectors.insert(patch.sectors.begin() + static_cast<std::ptrdiff_t>(index * sectorSize), sectors.begin(),
                         sectors.end());
    patch.files.push_back({name, first, sectorCount});
    return static_cast<int32_t>(offsets.size());
}

bool writePatchedCopy(std::FILE* from, std::FILE* to, const ImagePatch& patch) {
    if (!seekImage(from, 0)) return false;
    std::vector<uint8_t> chunk(copyChunkBytes);
    const int64_t sectorBytes = patch.sectorBytes;
    size_t next = 0;  // the first sector of the patch not wholly before `position`
    for (int64_t position = 0;;) {
        const size_t got = std::fread(chunk.data(), 1, chunk.size(), from);
        if (got < chunk.size() && std::ferror(from) != 0) return false;
        const int64_t end = position + static_cast<int64_t>(got);
        // A sector may begin in one piece and end in the next.
        for (size_t k = next; k < patch.offsets.size() && patch.offsets[k] < end; ++k) {
            const int64_t begin = std::max(patch.offsets[k], position);
            const int64_t stop = std::min(patch.offsets[k] + sectorBytes, end);
            std::memcpy(chunk.data() + (begin - position),
                        patch.sectors.data() + static_cast<int64_t>(k) * sectorBytes + (begin - patch.offsets[k]),
                        static_cast<size_t>(stop - begin));
        }
        while (next < patch.offsets.size() && patch.offsets[next] + sectorBytes <= end) ++next;
        if (got > 0 && std::fwrite(chunk.data(), 1, got, to) != got) return false;
        position = end;
        if (got < chunk.size()) break;
    }
    return next == patch.offsets.size() && std::fflush(to) == 0;
}
