#include "patch/bps_write.h"

#include <algorithm>

#include "common/crc32.h"
#include "patch/copy_parse.h"

namespace {

const char bpsMagic[] = "BPS1";
constexpr uint64_t sourceRead = 0;
constexpr uint64_t targetRead = 1;
constexpr uint64_t sourceCopy = 2;
constexpr uint64_t targetCopy = 3;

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

// The actions as the parse gives them: what stays as SourceRead (joined
// with a copy from the same place), the decoder's two relative offsets
// moved by each copy.
struct BpsWriter {
    std::vector<uint8_t>* patch = nullptr;
    const ChangedBytes* changes = nullptr;
    int64_t at = 0;          // the target bytes placed so far
    int64_t reading = 0;     // of them, the last ones still to be put as one SourceRead
    int64_t sourceAt = 0;    // where the next SourceCopy's step starts from
    int64_t targetAt = 0;    // and the next TargetCopy's
};

void putSourceRead(BpsWriter& b) {
    if (b.reading > 0) putAction(*b.patch, sourceRead, b.reading);
    b.reading = 0;
}

void putStep(std::vector<uint8_t>& patch, int64_t step) {
    putNumber(patch, static_cast<uint64_t>(step < 0 ? -step : step) << 1 | (step < 0 ? 1u : 0u));
}

bool takeOps(void* context, const CopyOp* ops, size_t count, const uint8_t* literals) {
    BpsWriter& b = *static_cast<BpsWriter*>(context);
    std::vector<uint8_t>& patch = *b.patch;
    for (size_t k = 0; k < count; ++k) {
        const CopyOp& op = ops[k];
        b.reading += op.target - b.at;
        if (op.kind == CopyKind::old && op.from == op.target) {
            b.reading += op.count;
        } else {
            putSourceRead(b);
            switch (op.kind) {
            case CopyKind::literal:
                putAction(patch, targetRead, op.count);
                patch.insert(patch.end(), literals + op.from, literals + op.from + op.count);
                break;
            case CopyKind::old:
                putAction(patch, sourceCopy, op.count);
                putStep(patch, op.from - b.sourceAt);
                b.sourceAt = op.from + op.count;
                break;
            case CopyKind::target:
                putAction(patch, targetCopy, op.count);
                putStep(patch, op.from - b.targetAt);
                b.targetAt = op.from + op.count;
                break;
            }
        }
        b.at = op.target + op.count;
    }
    return true;
}

}  // namespace

void bpsPatch(const ImagePatch& imagePatch, const OldRegion& region, const ChangedBytes& changes, const ImageSums& sums, const std::string& metadata,
              std::vector<uint8_t>& patch) {
    patch.assign(bpsMagic, bpsMagic + sizeof bpsMagic - 1);
    putNumber(patch, static_cast<uint64_t>(sums.size));
    putNumber(patch, static_cast<uint64_t>(sums.size));
    putNumber(patch, metadata.size());
    patch.insert(patch.end(), metadata.begin(), metadata.end());
    // Room for the patch at once, and for its sizes and sums.
    patch.reserve(patch.size() + copyPatchRoom(changes) + 64);
    BpsWriter b;
    b.patch = &patch;
    b.changes = &changes;
    parseCopies(imagePatch, changes, region, sums.size, CopyFormat::bps, 0, {&b, takeOps});
    b.reading += sums.size - b.at;
    putSourceRead(b);
    putLittle32(patch, sums.sourceCrc);
    putLittle32(patch, sums.targetCrc);
    putLittle32(patch, crc32Of(0, patch.data(), patch.size()));
}
