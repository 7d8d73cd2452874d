#include "patch/bps_write.h"

#include <algorithm>

#include "common/crc32.h"
#include "patch/source_match.h"

namespace {

const char bpsMagic[] = "BPS1";
constexpr uint64_t sourceRead = 0;
constexpr uint64_t targetRead = 1;
constexpr uint64_t sourceCopy = 2;

// The stretches of the image whose old bytes are indexed for SourceCopy,
// as VCDIFF's windows are.
constexpr int64_t matchStretch = int64_t{8} << 20;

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

void putTargetRead(std::vector<uint8_t>& patch, const uint8_t* bytes, int64_t count) {
    if (count <= 0) return;
    putAction(patch, targetRead, count);
    patch.insert(patch.end(), bytes, bytes + count);
}

// New bytes[0, count): SourceCopy where they are found among the indexed
// old bytes, TargetRead between. `sourceAt` is the decoder's source
// offset, which each SourceCopy moves by a signed step from the last one's
// end.
void putNewBytes(std::vector<uint8_t>& patch, const SourceIndex& index, const uint8_t* bytes, int64_t count,
                 int64_t& sourceAt) {
    int64_t literal = 0;
    for (int64_t i = 0; i + matchFrom <= count;) {
        int64_t place = 0;
        const int64_t length = longestMatch(index, bytes + i, count - i, place);
        if (length < matchFrom) {
            ++i;
            continue;
        }
        putTargetRead(patch, bytes + literal, i - literal);
        const int64_t from = index.start + place;
        const int64_t step = from - sourceAt;
        putAction(patch, sourceCopy, length);
        putNumber(patch, static_cast<uint64_t>(step < 0 ? -step : step) << 1 | (step < 0 ? 1u : 0u));
        sourceAt = from + length;
        i += length;
        literal = i;
    }
    putTargetRead(patch, bytes + literal, count - literal);
}

}  // namespace

bool bpsPatch(std::FILE* source, const ChangedBytes& changes, const ImageSums& sums, const std::string& metadata,
              std::vector<uint8_t>& patch, std::string& reason) {
    patch.assign(bpsMagic, bpsMagic + sizeof bpsMagic - 1);
    putNumber(patch, static_cast<uint64_t>(sums.size));
    putNumber(patch, static_cast<uint64_t>(sums.size));
    putNumber(patch, metadata.size());
    patch.insert(patch.end(), metadata.begin(), metadata.end());
    int64_t at = 0;        // the target's bytes written so far
    int64_t sourceAt = 0;  // where the next SourceCopy's step starts from
    SourceIndex index;
    int64_t indexEnd = 0;  // of the stretch indexed; 0 before the first
    for (size_t k = 0; k < changes.runs.size(); ++k) {
        const ChangedRun& run = changes.runs[k];
        if (run.offset > at) putAction(patch, sourceRead, run.offset - at);
        at = run.offset;
        // The old bytes are indexed a stretch of matchStretch at a time,
        // each from the first run that lies past the last stretch; a run
        // that crosses a stretch's end is matched in pieces.
        for (int64_t done = 0; done < run.count;) {
            if (at >= indexEnd) {
                const int64_t start = at / matchStretch * matchStretch;
                indexEnd = std::min(start + matchStretch, sums.size);
                if (!indexSource(source, start, indexEnd, changes, k, index, reason)) return false;
            }
            const int64_t piece = std::min(run.count - done, indexEnd - at);
            putNewBytes(patch, index, changes.after.data() + run.at + done, piece, sourceAt);
            done += piece;
            at += piece;
        }
    }
    if (sums.size > at) putAction(patch, sourceRead, sums.size - at);
    putLittle32(patch, sums.sourceCrc);
    putLittle32(patch, sums.targetCrc);
    putLittle32(patch, crc32Of(0, patch.data(), patch.size()));
    return true;
}
