/*
 * Compares a file's new contents with the CHD sector by sector and collects the frames that
 * differ. Each frame is read whole, checked, changed in its user data and coded again before it is
 * appended, so the image itself stays untouched. A refusal midway leaves the frames already
 * appended in place.
 */
#include "image/chd_patch.h"

#include <algorithm>
#include <cstring>

#include "common/thousands.h"
#include "image/chd_image.h"
#include "image/framed_patch.h"

int32_t planChdPatch(DiscImage& image, const ImageFile& file, const FileOverlay& contents,
                     std::vector<PatchRange>& ranges, std::vector<uint8_t>& bytes, std::string& fault) {
    ChdReader& reader = *image.chd;
    const int64_t first = file.firstSector;
    // Rounded up: one byte more than a sector takes two, an empty file none.
    const int64_t sectorCount = (file.size + imageSectorSize - 1) / imageSectorSize;
    if (sectorCount > 0 && (first < 0 || first + sectorCount > reader.trackFrames)) {
        fault = "sector " + withThousands(std::max(first, reader.trackFrames)) + " lies past the end of the image";
        return patchRefused;
    }
    const Framing framing = reader.sectorFraming;
    int32_t changed = 0;
    uint8_t frame[chdFrameBytes];
    uint8_t wanted[imageSectorSize];
    for (int64_t k = 0; k < sectorCount; ++k) {
        const int64_t number = first + k;
        // Back from the user data to the frame's start.
        const int64_t offset = chdSectorDataAt(reader, number) - reader.dataOffset;
        if (readChdLogical(reader, static_cast<uint64_t>(offset), frame, chdFrameBytes) != chdFrameBytes) {
            fault = "sector " + withThousands(number) + " cannot be read";
            return patchRefused;
        }
        if (!sectorTakesData(framing, frame, number, fault)) return patchRefused;
        // Only the `used` bytes are compared and replaced; the rest of the sector stays.
        const size_t used = static_cast<size_t>(readOverlay(contents, k * imageSectorSize, imageSectorSize, wanted));
        uint8_t* data = frame + reader.dataOffset;
        if (std::memcmp(data, wanted, used) == 0) continue;
        std::memcpy(data, wanted, used);
        encodeFramedSector(framing, frame);
        ++changed;
        // Joined only if adjacent in both the image and `bytes`: after frame 10, frame 11 extends
        // the range to 4,896 bytes, frame 12 would not.
        if (!ranges.empty() && ranges.back().offset + ranges.back().count == offset &&
            ranges.back().at + static_cast<size_t>(ranges.back().count) == bytes.size()) {
            ranges.back().count += chdFrameBytes;
        } else {
            ranges.push_back({offset, chdFrameBytes, bytes.size()});
        }
        bytes.insert(bytes.end(), frame, frame + chdFrameBytes);
    }
    return changed;
}
