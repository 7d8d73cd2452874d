#include "patch/bps_write.h"

#include "common/crc32.h"

namespace {

const char bpsMagic[] = "BPS1";
constexpr uint64_t sourceRead = 0;
constexpr uint64_t targetRead = 1;

// BPS's numbers: seven bits a byte, least significant first, the last byte
// marked by its high bit, and each byte before it taken as one more than
// its bits say, so that every number has one encoding.
void putNumber(std::vector<uint8_t>& to, uint64_t value) {
    for (;;) {
        const uint8_t low = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
        if (value == 0) {
            to.push_back(static_cast<uint8_t>(0x80 | low));
            return;
        }
        to.push_back(low);
        --value;
    }
}

void putAction(std::vector<uint8_t>& to, uint64_t action, int64_t length) {
    putNumber(to, (static_cast<uint64_t>(length) - 1) << 2 | action);
}

void putLittle32(std::vector<uint8_t>& to, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) to.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

std::vector<uint8_t> bpsPatch(const ChangedBytes& changes, const ImageSums& sums, const std::string& metadata) {
    std::vector<uint8_t> patch(bpsMagic, bpsMagic + sizeof bpsMagic - 1);
    putNumber(patch, static_cast<uint64_t>(sums.size));
    putNumber(patch, static_cast<uint64_t>(sums.size));
    putNumber(patch, metadata.size());
    patch.insert(patch.end(), metadata.begin(), metadata.end());
    int64_t at = 0;
    for (const ChangedRun& run : changes.runs) {
        if (run.offset > at) putAction(patch, sourceRead, run.offset - at);
        putAction(patch, targetRead, run.count);
        patch.insert(patch.end(), changes.after.begin() + static_cast<std::ptrdiff_t>(run.at),
                     changes.after.begin() + static_cast<std::ptrdiff_t>(run.at + static_cast<size_t>(run.count)));
        at = run.offset + run.count;
    }
    if (sums.size > at) putAction(patch, sourceRead, sums.size - at);
    putLittle32(patch, sums.sourceCrc);
    putLittle32(patch, sums.targetCrc);
    putLittle32(patch, crc32Of(0, patch.data(), patch.size()));
    return patch;
}
