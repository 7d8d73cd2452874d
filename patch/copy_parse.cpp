#include "patch/copy_parse.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "host/ordered_work.h"
#include "patch/vcdiff_write.h"

namespace {

constexpr int64_t minCopy = 4;            // a copy of fewer bytes costs as much as the bytes
constexpr int32_t parseBlock = 4096;      // places in one stretch of the path
constexpr int64_t sufficientCopy = 256;   // a copy this long is taken whole, without a parse
constexpr int64_t lengthsTried = 8;      // each length of a copy up to it is tried, then only the longest
constexpr int32_t nearHashBits = 16;
constexpr int64_t ringPlaces = int64_t{1} << 16;  // more than the 2 * nearReach + 1 old places in reach
constexpr int32_t oldDepth = 4;           // places tried on an old chain
constexpr int32_t newDepth = 1;           // and on a new one
constexpr uint32_t unreached = std::numeric_limits<uint32_t>::max();

uint32_t nearHash(const uint8_t* at) {
    uint32_t word;
    std::memcpy(&word, at, sizeof word);
    return (word * 2654435761u) >> (32 - nearHashBits);
}

// The length of the common start of a and b, at most `most`. The bytes of
// b beyond a's start may be a's own (a copy from the new image that
// overlaps its target): they are the new image's final bytes either way.
int64_t commonLength(const uint8_t* a, const uint8_t* b, int64_t most) {
    int64_t n = 0;
    while (n + 8 <= most) {
        uint64_t x, y;
        std::memcpy(&x, a + n, sizeof x);
        std::memcpy(&y, b + n, sizeof y);
        if (x != y) return n + (__builtin_ctzll(x ^ y) >> 3);
        n += 8;
    }
    while (n < most && a[n] == b[n]) ++n;
    return n;
}

// BPS's numbers, seven bits a byte with one added to each but the last.
int32_t bpsBytes(uint64_t value) {
    int32_t n = 1;
    for (value >>= 7; value != 0; value = (value - 1) >> 7) ++n;
    return n;
}

int32_t bpsActionBytes(int64_t length) { return bpsBytes(static_cast<uint64_t>(length - 1) << 2); }

int32_t bpsStepBytes(int64_t step) {
    return bpsBytes(static_cast<uint64_t>(step < 0 ? -step : step) << 1);
}

// What the path leaves for the next instruction's price.
struct PathState {
    // VCDIFF: the near cache; BPS: where the last SourceCopy ended
    // (bpsSourceEnd) and the last TargetCopy (bpsTargetEnd).
    std::array<int64_t, 4> word;
    int64_t diagonal;       // `from - target` of the last copy
    uint8_t slot;           // VCDIFF: the near cache's next slot
    CopyKind diagonalKind;  // literal: no copy yet
};
constexpr size_t bpsSourceEnd = 0;
constexpr size_t bpsTargetEnd = 1;

// Where the piece is: its bytes, and for VCDIFF its window's addresses.
struct Frame {
    CopyFormat format;
    int64_t segmentStart;  // VCDIFF: an old byte's address is its offset less this
    int64_t segmentLength; // and a new byte's address is this plus its offset in the window
    int64_t windowStart;
    int64_t reachStart;    // old bytes copied from lie in [reachStart, reachEnd)
    int64_t reachEnd;
};

uint64_t vcdiffAddress(const Frame& f, CopyKind kind, int64_t from) {
    return static_cast<uint64_t>(kind == CopyKind::old ? from - f.segmentStart
                                                       : f.segmentLength + (from - f.windowStart));
}

struct Candidate {
    CopyKind kind;
    int64_t from;
    int64_t length;
    int32_t price;  // of the address (or offset), whatever the length
};

// The address's price: VCDIFF's cheapest mode but the same cache (which
// the writer uses where it hits), BPS's offset from the last copy's end
// (none for a SourceRead, the old bytes at the place itself).
int32_t addressPrice(const Frame& f, const PathState& s, CopyKind kind, int64_t from, int64_t target) {
    if (f.format == CopyFormat::bps) {
        if (kind == CopyKind::old) return from == target ? 0 : bpsStepBytes(from - s.word[bpsSourceEnd]);
        return bpsStepBytes(from - s.word[bpsTargetEnd]);
    }
    const uint64_t address = vcdiffAddress(f, kind, from);
    const uint64_t here = vcdiffAddress(f, CopyKind::target, target);
    // The nearest address before it that the near cache holds.
    uint64_t nearest = address;
    for (int64_t recent : s.word)
        if (address >= static_cast<uint64_t>(recent)) nearest = std::min(nearest, address - static_cast<uint64_t>(recent));
    return vcdiffIntegerBytes(std::min({address, here - address, nearest}));
}

// The instruction's own price for a copy of `length` after `literals`
// literal bytes: VCDIFF's size in the opcode (4 to 18), or the opcode
// shared with an ADD of 1 to 4 bytes before it (a copy of 4 to 6); BPS's
// action.
int32_t copyPrice(const Frame& f, int64_t length, uint32_t literals) {
    if (f.format == CopyFormat::bps) return bpsActionBytes(length);
    if (literals >= 1 && literals <= 4 && length <= 6) return 0;
    return length <= 18 ? 1 : 1 + vcdiffIntegerBytes(static_cast<uint64_t>(length));
}

// A literal byte after `literals` others: itself, and what its ADD (or
// TargetRead) costs more for it.
int32_t literalPrice(const Frame& f, uint32_t literals) {
    if (f.format == CopyFormat::bps)
        return 1 + (literals == 0 ? bpsActionBytes(1) : bpsActionBytes(literals + 1) - bpsActionBytes(literals));
    if (literals == 0) return 2;
    if (literals < 17) return 1;
    if (literals == 17) return 2;  // the size leaves the opcode
    return 1 + vcdiffIntegerBytes(literals + 1) - vcdiffIntegerBytes(literals);
}

void applyCopy(const Frame& f, PathState& s, CopyKind kind, int64_t from, int64_t target, int64_t length) {
    if (f.format == CopyFormat::bps) {
        if (kind == CopyKind::target) {
            s.word[bpsTargetEnd] = from + length;
        } else if (from != target) {
            s.word[bpsSourceEnd] = from + length;
        }
    } else {
        s.word[s.slot] = static_cast<int64_t>(vcdiffAddress(f, kind, from));
        s.slot = static_cast<uint8_t>((s.slot + 1) & 3);
    }
    s.diagonal = from - target;
    s.diagonalKind = kind;
}

struct FarCopy {
    int64_t target;
    int64_t from;
    int64_t count;
};

// One worker's search and path, taken once and used for piece after piece.
struct ParseWorker {
    // The last old place and the last new place of each hash, side by side:
    // a search looks up both.
    std::vector<std::array<int32_t, 2>> heads;
    std::vector<int32_t> oldRing;   // the old places' chains, a ring over their offsets in the region
    std::vector<int32_t> newChain;  // the piece's new places' chains
    std::vector<uint32_t> price, literals;
    std::vector<int32_t> back;
    std::vector<CopyKind> kind;
    std::vector<int64_t> from;
    std::vector<PathState> state;  // at a place that a copy reaches
    std::vector<int32_t> stateAt;   // the place whose state a place has
    std::vector<FarCopy> longCopies;
    std::vector<CopyOp> path;
};

// A piece's operations, and its bytes as the patch leaves them, which its
// literals are taken from.
struct PieceOps {
    std::vector<CopyOp> ops;
    std::vector<uint8_t> target;
};

struct ParseRun {
    const ChangedBytes* changes;
    const OldRegion* region;
    int64_t imageSize;
    CopyFormat format;
    int64_t windowBytes;
    const ImagePatch* patch;
    std::vector<int64_t> pieces;  // the pieces that hold changed bytes
    std::vector<PieceOps> slots;
    std::vector<ParseWorker> workers;
    CopyTake take;
};

// The parse of one piece: its search state and where it is.
struct PieceParse {
    const OldRegion& region;
    ParseWorker& w;
    std::vector<uint8_t>& target;  // the piece's bytes as the patch leaves them
    Frame frame;
    int64_t targetStart;   // the image offset of target[0]
    int64_t targetEnd;
    int64_t oldNext;       // the next old place to hash into the ring
    int64_t newNext;       // and new place
    size_t farNext = 0;
};

void hashOldUpTo(PieceParse& p, int64_t place) {
    const int64_t regionEnd = p.region.start + static_cast<int64_t>(p.region.bytes.size());
    const int64_t end = std::min(place + nearReach + 1, regionEnd - 3);
    for (; p.oldNext < end; ++p.oldNext) {
        const int32_t at = static_cast<int32_t>(p.oldNext - p.region.start);
        // The head of a place further on, fetched early, as for a search.
        if (p.oldNext + 16 < regionEnd - 3) __builtin_prefetch(&p.w.heads[nearHash(p.region.bytes.data() + at + 16)]);
        const uint32_t h = nearHash(p.region.bytes.data() + at);
        p.w.oldRing[static_cast<size_t>(at & (ringPlaces - 1))] = p.w.heads[h][0];
        p.w.heads[h][0] = at;
    }
}

void hashNewUpTo(PieceParse& p, int64_t place) {
    const int64_t end = std::min(place, p.targetEnd - 3);
    for (; p.newNext < end; ++p.newNext) {
        const int32_t at = static_cast<int32_t>(p.newNext - p.targetStart);
        const uint32_t h = nearHash(p.target.data() + at);
        p.w.newChain[static_cast<size_t>(at)] = p.w.heads[h][1];
        p.w.heads[h][1] = at;
    }
}

// The longest common start of the new bytes at `place` with old bytes at
// `from`, within the reach, at most `most` long.
int64_t oldLength(const PieceParse& p, int64_t from, int64_t place, int64_t most) {
    if (from < p.frame.reachStart || from + minCopy > p.frame.reachEnd) return 0;
    return commonLength(p.region.bytes.data() + (from - p.region.start), p.target.data() + (place - p.targetStart),
                        std::min(most, p.frame.reachEnd - from));
}

int64_t newLength(const PieceParse& p, int64_t from, int64_t place, int64_t most) {
    if (from < p.targetStart || from >= place) return 0;
    return commonLength(p.target.data() + (from - p.targetStart), p.target.data() + (place - p.targetStart),
                        most);
}

// The candidates at `place` for a path in state `s`, at most `most` long,
// each priced for its address; the longest at least minCopy of each kind
// of search.
size_t findCandidates(PieceParse& p, const PathState& s, int64_t place, int64_t most,
                      std::array<Candidate, 8>& found) {
    size_t n = 0;
    const auto add = [&](CopyKind kind, int64_t from, int64_t length) {
        if (length < minCopy || n == found.size()) return;
        found[n++] = {kind, from, length, addressPrice(p.frame, s, kind, from, place)};
    };
    if (most < minCopy) return 0;
    // The last copy's diagonal, and the place itself.
    const uint8_t* here = p.target.data() + (place - p.targetStart);
    const uint8_t* old = p.region.bytes.data();
    const int64_t regionEnd = p.region.start + static_cast<int64_t>(p.region.bytes.size());
    // (Each tried first by its first byte, which is where most fail.)
    const auto oldAt = [&](int64_t from) {
        return from >= p.region.start && from < regionEnd && old[from - p.region.start] == here[0];
    };
    if (s.diagonalKind == CopyKind::old) {
        if (oldAt(place + s.diagonal)) add(CopyKind::old, place + s.diagonal, oldLength(p, place + s.diagonal, place, most));
    } else if (s.diagonalKind == CopyKind::target) {
        add(CopyKind::target, place + s.diagonal, newLength(p, place + s.diagonal, place, most));
    }
    if ((s.diagonalKind != CopyKind::old || s.diagonal != 0) && oldAt(place))
        add(CopyKind::old, place, oldLength(p, place, place, most));
    // Old places nearby that share the first four bytes.
    const uint32_t h = nearHash(here);
    const int64_t lowest = place - nearReach - p.region.start;
    int64_t best = minCopy - 1;
    int32_t at = p.w.heads[h][0];
    for (int32_t depth = 0; at >= 0 && at >= lowest && depth < oldDepth; ++depth) {
        const int64_t from = p.region.start + at;
        // A place that cannot beat the best so far fails at its byte
        // `best`, mostly: tried first.
        const int64_t length = at + best < static_cast<int64_t>(p.region.bytes.size()) && old[at + best] == here[best]
                                   ? oldLength(p, from, place, most)
                                   : 0;
        if (length > best) {
            best = length;
            add(CopyKind::old, from, length);
            if (length == most) break;
        }
        const int32_t next = p.w.oldRing[static_cast<size_t>(at & (ringPlaces - 1))];
        if (next >= at) break;
        at = next;
    }
    // New places before it in the piece.
    best = minCopy - 1;
    at = p.w.heads[h][1];
    for (int32_t depth = 0; at >= 0 && depth < newDepth; ++depth) {
        const int64_t from = p.targetStart + at;
        const int64_t length = p.target[static_cast<size_t>(at + best)] == here[best] ? newLength(p, from, place, most) : 0;
        if (length > best) {
            best = length;
            add(CopyKind::target, from, length);
            if (length == most) break;
        }
        at = p.w.newChain[static_cast<size_t>(at)];
    }
    // A long copy from anywhere in the region.
    while (p.farNext < p.w.longCopies.size() && p.w.longCopies[p.farNext].target + p.w.longCopies[p.farNext].count <= place) ++p.farNext;
    if (p.farNext < p.w.longCopies.size() && p.w.longCopies[p.farNext].target <= place) {
        const FarCopy& c = p.w.longCopies[p.farNext];
        add(CopyKind::old, c.from + (place - c.target), std::min(most, c.target + c.count - place));
    }
    return n;
}

// The long copies of the new bytes [start, end) through the sparse index,
// each extended both ways, none overlapping another, in order.
void findFarCopies(PieceParse& p, int64_t start, int64_t end) {
    p.w.longCopies.clear();
    p.farNext = 0;
    const OldRegion& r = p.region;
    if (r.slots.empty()) return;
    const uint8_t* target = p.target.data();
    const int64_t base = p.targetStart;  // the image offset of target[0]
    const int shift = 64 - r.hashBits;
    constexpr int64_t ahead = 32;  // the slot of the place this far on is fetched early
    int64_t floor = start;        // no copy reaches back before it
    for (int64_t place = start; place + farBytes <= end;) {
        if (place + ahead + farBytes <= end)
            __builtin_prefetch(&r.slots[static_cast<size_t>(farHash(target + (place + ahead - base)) >> shift)]);
        const uint64_t h = farHash(target + (place - base));
        const FarSlot slot = r.slots[static_cast<size_t>(h >> shift)];
        FarCopy best{0, 0, 0};
        if (slot.sample >= 0 && slot.check == static_cast<uint32_t>(h)) {
            const int64_t from = r.start + int64_t{slot.sample} * farStep;
            const int64_t forward = oldLength(p, from, place, end - place);
            int64_t behind = 0;
            if (forward >= farBytes)
                while (place - behind > floor && from - behind > p.frame.reachStart &&
                       r.bytes[static_cast<size_t>(from - behind - 1 - r.start)] == target[place - behind - 1 - base])
                    ++behind;
            if (forward >= farBytes) best = {place - behind, from - behind, forward + behind};
        }
        if (best.count >= farFrom) {
            p.w.longCopies.push_back(best);
            place = floor = best.target + best.count;
        } else {
            ++place;
        }
    }
}

// Appends `op` to the piece's operations, joined with the last one where
// it goes on from it; a literal's `from` is where its bytes lie in the
// piece's bytes.
void putOp(const PieceParse& p, PieceOps& out, CopyOp op) {
    if (op.kind == CopyKind::literal) {
        op.from = op.target - p.targetStart;
    }
    if (!out.ops.empty()) {
        CopyOp& last = out.ops.back();
        const bool follows = last.target + last.count == op.target && last.kind == op.kind;
        if (follows && last.from + last.count == op.from) {
            last.count += op.count;
            return;
        }
    }
    out.ops.push_back(op);
}

// Makes the state at place `i` of the stretch from `at`, when the path to
// it is final: that of the place it came from, with its copy. A literal
// leaves the state as it was, and the place refers to its predecessor's.
void settleState(PieceParse& p, int64_t at, int32_t i) {
    ParseWorker& w = p.w;
    const size_t place = static_cast<size_t>(i);
    const size_t before = static_cast<size_t>(w.back[place]);
    if (w.kind[place] == CopyKind::literal) {
        w.stateAt[place] = w.stateAt[before];
        return;
    }
    PathState& made = w.state[place];
    made = w.state[static_cast<size_t>(w.stateAt[before])];
    applyCopy(p.frame, made, w.kind[place], w.from[place], at + static_cast<int64_t>(before),
              i - static_cast<int64_t>(before));
    w.stateAt[place] = i;
}

// The path over the changed bytes [start, end), stretch by stretch, from
// the state `s` with `literals` literal bytes before; both are left as the
// path leaves them.
void parseRunPart(PieceParse& p, int64_t start, int64_t end, PathState& s, uint32_t& literals, PieceOps& ops) {
    ParseWorker& w = p.w;
    findFarCopies(p, start, end);
    std::array<Candidate, 8> found;
    for (int64_t at = start; at < end;) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(end - at, parseBlock));
        w.price[0] = 0;
        w.state[0] = s;
        w.stateAt[0] = 0;
        w.literals[0] = literals;
        std::fill(w.price.begin() + 1, w.price.begin() + n + 1, unreached);
        int32_t stop = n;
        Candidate whole{CopyKind::literal, 0, 0, 0};
        for (int32_t i = 0; i < n; ++i) {
            const int64_t place = at + i;
            hashOldUpTo(p, place);
            hashNewUpTo(p, place);
            // The heads of a place a little ahead, fetched early: most
            // searches find nothing, and waiting for their heads is most of
            // what they cost.
            if (place + 16 + 4 <= end)
                __builtin_prefetch(&w.heads[nearHash(p.target.data() + (place + 16 - p.targetStart))]);
            if (i > 0) settleState(p, at, i);
            const PathState& here = w.state[static_cast<size_t>(w.stateAt[static_cast<size_t>(i)])];
            const uint32_t runBefore = w.literals[static_cast<size_t>(i)];
            const uint32_t base = w.price[static_cast<size_t>(i)];
            const size_t next = static_cast<size_t>(i) + 1;
            const uint32_t viaLiteral = base + static_cast<uint32_t>(literalPrice(p.frame, runBefore));
            if (viaLiteral < w.price[next]) {
                w.price[next] = viaLiteral;
                w.literals[next] = runBefore + 1;
                w.back[next] = i;
                w.kind[next] = CopyKind::literal;
            }
            const size_t count = findCandidates(p, here, place, end - place, found);
            // A long copy ends the stretch here and is taken whole.
            for (size_t k = 0; k < count; ++k)
                if (found[k].length >= sufficientCopy && found[k].length > whole.length) whole = found[k];
            if (whole.length > 0) {
                stop = i;
                break;
            }
            // Each length goes to the cheapest candidate that reaches it.
            for (size_t k = 1; k < count; ++k)
                for (size_t j = k; j > 0 && found[j].price < found[j - 1].price; --j) std::swap(found[j], found[j - 1]);
            int64_t covered = minCopy - 1;
            for (size_t k = 0; k < count; ++k) {
                const Candidate& c = found[k];
                const int64_t longest = std::min<int64_t>(c.length, n - i);
                if (longest <= covered) continue;
                for (int64_t length = covered + 1; length <= longest; ++length) {
                    if (length > lengthsTried && length < longest) length = longest;
                    const size_t to = static_cast<size_t>(i + length);
                    const uint32_t total = base + static_cast<uint32_t>(c.price + copyPrice(p.frame, length, runBefore));
                    if (total < w.price[to]) {
                        w.price[to] = total;
                        w.literals[to] = 0;
                        w.back[to] = i;
                        w.kind[to] = c.kind;
                        w.from[to] = c.from;
                    }
                }
                covered = longest;
            }
        }
        // The path to `stop`, back to front, then in order.
        w.path.clear();
        for (int32_t j = stop; j > 0; j = w.back[static_cast<size_t>(j)]) {
            const int32_t from = w.back[static_cast<size_t>(j)];
            const CopyKind kind = w.kind[static_cast<size_t>(j)];
            w.path.push_back({at + from, kind == CopyKind::literal ? 0 : w.from[static_cast<size_t>(j)], j - from, kind});
        }
        for (auto op = w.path.rbegin(); op != w.path.rend(); ++op) putOp(p, ops, *op);
        if (stop > 0) {
            settleState(p, at, stop);
            s = w.state[static_cast<size_t>(w.stateAt[static_cast<size_t>(stop)])];
        }
        literals = w.literals[static_cast<size_t>(stop)];
        at += stop;
        if (whole.length > 0) {
            putOp(p, ops, {at, whole.from, whole.length, whole.kind});
            applyCopy(p.frame, s, whole.kind, whole.from, at, whole.length);
            literals = 0;
            at += whole.length;
        }
    }
}

void parsePiece(ParseRun& run, int64_t piece, ParseWorker& w, PieceOps& ops) {
    const OldRegion& region = *run.region;
    const ChangedBytes& changes = *run.changes;
    const int64_t pieceStart = piece * copyPieceBytes;
    const int64_t pieceEnd = std::min(pieceStart + copyPieceBytes, run.imageSize);
    const int64_t regionEnd = region.start + static_cast<int64_t>(region.bytes.size());

    Frame frame{run.format, 0, 0, 0, region.start, regionEnd};
    if (run.format == CopyFormat::vcdiff) {
        const int64_t windowStart = pieceStart / run.windowBytes * run.windowBytes;
        const Segment segment =
            vcdiffSegment(windowStart, std::min(windowStart + run.windowBytes, run.imageSize), region);
        frame = {run.format, segment.start, segment.end - segment.start, windowStart, segment.reachStart,
                 segment.reachEnd};
    }
    // The piece's bytes as the patch leaves them, where the region has them.
    const int64_t targetStart = std::max(pieceStart, region.start);
    const int64_t targetEnd = std::max(targetStart, std::min(pieceEnd, regionEnd));
    const ImagePatch& patch = *run.patch;
    std::vector<uint8_t>& target = ops.target;
    target.resize(static_cast<size_t>(targetEnd - targetStart));
    std::memcpy(target.data(), region.bytes.data() + (targetStart - region.start), target.size());
    if (targetEnd > targetStart) {
        size_t next = static_cast<size_t>(
            std::partition_point(patch.ranges.begin(), patch.ranges.end(),
                                 [&](const PatchRange& r) { return r.offset + r.count <= targetStart; }) -
            patch.ranges.begin());
        overlayPatch(patch, next, targetStart, targetEnd - targetStart, target.data(), target.data());
    }
    auto first = std::partition_point(changes.runs.begin(), changes.runs.end(),
                                      [&](const ChangedRun& r) { return r.offset + r.count <= pieceStart; });
    std::fill(w.heads.begin(), w.heads.end(), std::array<int32_t, 2>{-1, -1});
    PieceParse p{region, w, target, frame, targetStart, targetEnd, std::max(region.start, pieceStart - nearReach), targetStart};

    PathState s{};
    if (run.format == CopyFormat::bps) s.word[bpsSourceEnd] = s.word[bpsTargetEnd] = pieceStart;
    s.diagonalKind = CopyKind::literal;
    uint32_t literals = 0;
    int64_t made = pieceStart;  // the new bytes up to it are placed
    for (auto r = first; r != changes.runs.end() && r->offset < pieceEnd; ++r) {
        const int64_t from = std::max(r->offset, pieceStart);
        const int64_t to = std::min(r->offset + r->count, pieceEnd);
        // The bytes between runs are a copy from their own place, which the
        // writer makes.
        if (from > made) {
            applyCopy(frame, s, CopyKind::old, made, made, from - made);
            literals = 0;
        }
        made = to;
        parseRunPart(p, from, to, s, literals, ops);
    }
}

bool prepareSlot(void* context, int64_t, int32_t slot) {
    PieceOps& ops = static_cast<ParseRun*>(context)->slots[static_cast<size_t>(slot)];
    ops.ops.clear();
    ops.target.clear();
    return true;
}

void workSlot(void* context, int64_t item, int32_t slot, int32_t worker) {
    ParseRun& run = *static_cast<ParseRun*>(context);
    parsePiece(run, run.pieces[static_cast<size_t>(item)], run.workers[static_cast<size_t>(worker)],
               run.slots[static_cast<size_t>(slot)]);
}

bool finishSlot(void* context, int64_t, int32_t slot) {
    ParseRun& run = *static_cast<ParseRun*>(context);
    const PieceOps& ops = run.slots[static_cast<size_t>(slot)];
    return run.take.take(run.take.context, ops.ops.data(), ops.ops.size(), ops.target.data());
}

}  // namespace

size_t copyPatchRoom(const ChangedBytes& changes) {
    size_t bytes = 0;
    for (const ChangedRun& r : changes.runs) bytes += static_cast<size_t>(r.count);
    return 2 * bytes + 16 * changes.runs.size();
}

Segment vcdiffSegment(int64_t windowStart, int64_t windowEnd, const OldRegion& region) {
    if (region.bytes.empty()) return {windowStart, windowEnd, windowStart, windowStart};
    // The region's part within half of what the window leaves on either side.
    const int64_t spare = (vcdiffSegmentMost - (windowEnd - windowStart)) / 2;
    const int64_t reachStart = std::max(region.start, windowStart - spare);
    const int64_t reachEnd = std::min(region.start + static_cast<int64_t>(region.bytes.size()), windowEnd + spare);
    if (reachStart >= reachEnd) return {windowStart, windowEnd, windowStart, windowStart};
    return {std::min(windowStart, reachStart), std::max(windowEnd, reachEnd), reachStart, reachEnd};
}

bool parseCopies(const ImagePatch& patch, const ChangedBytes& changes, const OldRegion& region, int64_t imageSize,
                 CopyFormat format, int64_t windowBytes, const CopyTake& take) {
    ParseRun run{&changes, &region, imageSize, format, windowBytes, &patch, {}, {}, {}, take};
    for (const ChangedRun& r : changes.runs) {
        const int64_t last = (r.offset + r.count - 1) / copyPieceBytes;
        for (int64_t piece = std::max(r.offset / copyPieceBytes, run.pieces.empty() ? 0 : run.pieces.back() + 1);
             piece <= last; ++piece)
            run.pieces.push_back(piece);
    }
    if (run.pieces.empty()) return true;
    const int32_t workers = orderedWorkers();
    const int32_t window = orderedWindow(workers);
    run.slots.resize(static_cast<size_t>(window));
    run.workers.resize(static_cast<size_t>(std::max(workers, 1)));
    for (ParseWorker& w : run.workers) {
        w.heads.resize(size_t{1} << nearHashBits);
        w.oldRing.resize(static_cast<size_t>(ringPlaces));
        w.newChain.resize(static_cast<size_t>(copyPieceBytes));
        const size_t places = static_cast<size_t>(parseBlock) + 1;
        w.price.resize(places);
        w.literals.resize(places);
        w.back.resize(places);
        w.kind.resize(places);
        w.from.resize(places);
        w.state.resize(places);
        w.stateAt.resize(places);
    }
    const OrderedWork work{&run, prepareSlot, workSlot, finishSlot};
    return runOrderedWork(work, static_cast<int64_t>(run.pieces.size()), workers, window);
}
