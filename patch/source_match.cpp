#include "patch/source_match.h"

#include <algorithm>
#include <cstring>

#include "common/thousands.h"
#include "host/file_seek.h"

namespace {

constexpr int32_t hashBits = 20;
constexpr uint32_t hashSize = uint32_t{1} << hashBits;
constexpr int32_t hashedBytes = 4;
constexpr int32_t chainDepth = 32;
constexpr int64_t goodMatch = 1024;         // a match this long ends the search: a longer one saves a byte or two
constexpr int64_t matchReach = 128 << 10;  // of a run, for the places indexed
constexpr int32_t noPlace = -1;

uint32_t hashAt(const uint8_t* at) {
    uint32_t word;
    std::memcpy(&word, at, sizeof word);
    // Takes the product's top bits, since its low bits depend only on the word's low bits.
    return (word * 2654435761u) >> (32 - hashBits);
}

}  // namespace

bool indexSource(std::FILE* source, int64_t start, int64_t end, const ChangedBytes& changes, size_t firstRun,
                 SourceIndex& index, std::string& reason) {
    index.start = start;
    index.bytes.resize(static_cast<size_t>(end - start));
    if (!seekFile(source, start) || std::fread(index.bytes.data(), 1, index.bytes.size(), source) != index.bytes.size()) {
        reason = "the image cannot be read from byte " + withThousands(start) + " to " + withThousands(end - 1);
        return false;
    }
    index.heads.assign(hashSize, noPlace);
    index.chain.reset(new int32_t[index.bytes.size()]);
    const int64_t size = end - start;
    int64_t indexed = 0;  // places below it are indexed, or lie outside every reach
    for (size_t k = firstRun; k < changes.runs.size() && changes.runs[k].offset < end; ++k) {
        const ChangedRun& run = changes.runs[k];
        const int64_t from = std::max(indexed, run.offset - start - matchReach);
        const int64_t to = std::min(size - hashedBytes + 1, run.offset + run.count - start + matchReach);
        for (int64_t p = std::max<int64_t>(from, 0); p < to; ++p) {
            const uint32_t h = hashAt(index.bytes.data() + p);
            index.chain[static_cast<size_t>(p)] = index.heads[h];
            index.heads[h] = static_cast<int32_t>(p);
        }
        indexed = std::max(indexed, to);
    }
    return true;
}

int64_t longestMatch(const SourceIndex& index, const uint8_t* bytes, int64_t count, int64_t& place) {
    // The heads are empty when indexSource was not called for this index.
    if (count < hashedBytes || index.heads.empty()) return 0;
    int64_t best = 0;
    const int64_t size = static_cast<int64_t>(index.bytes.size());
    int32_t p = index.heads[hashAt(bytes)];
    for (int32_t depth = 0; p != noPlace && depth < chainDepth && best < goodMatch;
         ++depth, p = index.chain[static_cast<size_t>(p)]) {
        const uint8_t* from = index.bytes.data() + p;
        const int64_t most = std::min(count, size - p);
        // A place that cannot beat the best one so far fails at its byte
        // `best`, mostly: tried first.
        if (most <= best || from[best] != bytes[best]) continue;
        int64_t n = 0;
        while (n < most && from[n] == bytes[n]) ++n;
        // Strictly longer, so among equal matches the highest place stays.
        if (n > best) {
            best = n;
            place = p;
        }
    }
    return best;
}
