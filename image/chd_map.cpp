/*
 * Reads and writes the map of a version 5 CHD, which tells for each hunk how it is held and where,
 * together with the header that leads to it. readChdMap loads and checks the header through
 * parseChdHeader, then reads either the plain map of a CHD without compressors or the compressed
 * one, which decodeChdMap unpacks. encodeChdMap goes the other way, from entries to map header and
 * bit stream, and storeChdHeader lays the header out again. Decoder and encoder must stay in step:
 * same order of codes and fields, same starting values for the last type and references, and one
 * CRC over the resolved entries. Failures come back as false with a text in `reason`.
 */
#include "image/chd_map.h"

#include <algorithm>
#include <cstring>

#include "common/big_endian.h"
#include "image/chd_image.h"
#include "host/file_seek.h"

namespace {

// Eight characters without a closing zero, so it is compared and copied by its size and must not
// be passed as a C string.
constexpr char chdTagText[8] = {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'};

// The types that only the compressed map's stream has: runs of the type
// before, and references told by the one before them.
constexpr uint8_t runSmall = 7;       // 3 to 18 more of the last type: one code of 0 to 15 follows
constexpr uint8_t runLarge = 8;       // 19 to 274: two codes follow, the high and low four bits
constexpr uint8_t selfSame = 9;       // the same hunk as the last self reference
constexpr uint8_t selfNext = 10;      // the hunk after it
constexpr uint8_t parentHere = 11;    // the parent's unit at this hunk's own place
constexpr uint8_t parentSame = 12;    // the same unit as the last parent reference
constexpr uint8_t parentNext = 13;    // a hunk's worth of units after it
// A shorter run saves nothing: the run's code and its count are two values already, so one or two
// repeats are written out as the type itself.
constexpr int32_t shortestRun = 3;
constexpr int32_t longestSmallRun = shortestRun + 15;
// The count of a large run begins where the small ones end: 18 + 1 + 255 = 274, so no length can
// be told in both ways.
constexpr int32_t longestLargeRun = longestSmallRun + 1 + 255;

// One code serves the types and the four-bit counts of the runs alike, so there are as many values
// as four bits can tell.
constexpr int32_t typeCodes = 16;
// readCoded looks at this many bits at once, so canonicalCodes refuses a longer code and
// huffmanLengths does not stop at one.
constexpr int32_t longestCode = 8;
constexpr int32_t codeLengthBits = 4;  // a code length in the table: up to 8 needs four bits
constexpr int32_t crcBits = 16;

// Bits most significant first; past the end the stream reads zeros and
// says so in `overrun`.
struct BitReader {
    const uint8_t* bytes;
    size_t count;
    size_t bit;
    bool overrun;
};

// Takes 0 to 32 bits. A width of 0 gives 0 and moves nothing, which the map uses for fields that
// no hunk needs. Four bits from the byte 0xB0 give 1011, or 11.
uint32_t readBits(BitReader& in, int32_t bits) {
    uint32_t value = 0;
    for (int32_t i = 0; i < bits; ++i, ++in.bit) {
        const size_t at = in.bit / 8;
        uint32_t b = 0;
        if (at < in.count)
            b = in.bytes[at] >> (7 - in.bit % 8) & 1u;
        else
            in.overrun = true;
        value = value << 1 | b;
    }
    return value;
}

struct BitWriter {
    std::vector<uint8_t> bytes;
    // Starting at 8 makes the first bit open a byte; the unused low bits of the last byte stay
    // zero.
    int32_t used = 8;  // bits of the last byte taken
};

// Writes the low `bits` bits of `value`, highest first, as readBits takes them: 5 in three bits
// and then 1 in one bit make the byte 0xB0.
void writeBits(BitWriter& out, uint32_t value, int32_t bits) {
    for (int32_t i = bits - 1; i >= 0; --i) {
        if (out.used == 8) {
            out.bytes.push_back(0);
            out.used = 0;
        }
        out.bytes.back() = static_cast<uint8_t>(out.bytes.back() | (value >> i & 1u) << (7 - out.used));
        ++out.used;
    }
}

// The canonical codes of code lengths `lengths` (0: no code): the longest
// codes take the lowest numbers, codes of one length in the order of their
// values. False if the lengths make no complete code (a single code of one
// bit is let through: a map of one type).
bool canonicalCodes(const uint8_t (&lengths)[typeCodes], uint32_t (&codes)[typeCodes]) {
    // First the number of codes of each length, then, from the loop below on, the next code of
    // that length to be given out.
    uint32_t start[longestCode + 1] = {};
    for (uint8_t length : lengths) {
        if (length > longestCode) return false;
        ++start[length];
    }
    uint32_t next = 0;
    for (int32_t length = longestCode; length > 0; --length) {
        const uint32_t sum = next + start[length];
        // Two neighbours of one length share a parent one bit shorter, so an odd sum would leave
        // half a parent over. Lengths 1, 2, 2 give a sum of 2 at length 2 (codes 00 and 01, one
        // parent), then 1 + 1 = 2 at length 1, whose code is 1.
        if (length != 1 && sum % 2 != 0) return false;
        start[length] = next;
        next = sum / 2;
    }
    for (int32_t value = 0; value < typeCodes; ++value)
        codes[value] = lengths[value] > 0 ? start[lengths[value]]++ : 0;
    return true;
}

// The code lengths, at most 8 bits, of a Huffman code for `counts`: the
// two lightest trees joined until one is left; where that goes deeper than
// 8, every used value is made heavier by the same amount and the code made
// again, which flattens it.
void huffmanLengths(const uint32_t (&counts)[typeCodes], uint8_t (&lengths)[typeCodes]) {
    uint64_t total = 0;
    for (uint32_t c : counts) total += c;
    // The added weight goes 0, then 1 + total / 64, then doubles: for a total of 640 it is 0, 11,
    // 22, 44. This ends, since the weights draw level and sixteen equal ones need only four bits.
    for (uint64_t extra = 0;; extra = extra == 0 ? 1 + total / 64 : extra * 2) {
        struct Tree {
            uint64_t weight;
            std::vector<int32_t> values;
        };
        std::vector<Tree> trees;
        for (int32_t v = 0; v < typeCodes; ++v) {
            lengths[v] = 0;
            // Values that do not occur get no tree and keep length 0, which means no code.
            if (counts[v] > 0) trees.push_back({counts[v] + extra, {v}});
        }
        // With one value there is nothing to join and its length would stay 0, which reads as no
        // code, so it gets one bit.
        if (trees.size() == 1) {
            lengths[trees[0].values[0]] = 1;
            return;
        }
        while (trees.size() > 1) {
            std::sort(trees.begin(), trees.end(), [](const Tree& a, const Tree& b) { return a.weight > b.weight; });
            // Copied before the pop, which destroys the tree at the back; after it the back is the
            // second lightest.
            Tree light = trees.back();
            trees.pop_back();
            Tree& other = trees.back();
            other.weight += light.weight;
            other.values.insert(other.values.end(), light.values.begin(), light.values.end());
            // Joining puts every value of both trees one level deeper. Counts 5, 1, 1: the two
            // ones join (lengths 1, 1), then meet the 5, which gives 1, 2, 2.
            for (int32_t v : other.values) ++lengths[v];
        }
        if (*std::max_element(std::begin(lengths), std::end(lengths)) <= longestCode) return;
    }
}

// The table of code lengths: four bits each, a 1 written twice (a single 1
// would start a run of equal lengths, which this writer does not use).
void writeTable(BitWriter& out, const uint8_t (&lengths)[typeCodes]) {
    for (uint8_t length : lengths) {
        writeBits(out, length, codeLengthBits);
        if (length == 1) writeBits(out, 1, codeLengthBits);
    }
}

// Undoes writeTable and also takes the runs that it does not write: 1, 1 is a length of 1; 1, then
// another length, then a count is that length 3 + count times. So 1, 0, 5 stands for eight values
// without a code.
bool readTable(BitReader& in, uint8_t (&lengths)[typeCodes]) {
    for (int32_t value = 0; value < typeCodes;) {
        uint32_t length = readBits(in, codeLengthBits);
        if (length != 1) {
            lengths[value++] = static_cast<uint8_t>(length);
            continue;
        }
        length = readBits(in, codeLengthBits);
        if (length == 1) {
            lengths[value++] = 1;
            continue;
        }
        const uint32_t repeat = readBits(in, codeLengthBits) + 3;
        // Checked before the copying, as a run past the sixteenth value would write beyond
        // `lengths`.
        if (value + static_cast<int32_t>(repeat) > typeCodes) return false;
        for (uint32_t i = 0; i < repeat; ++i) lengths[value++] = static_cast<uint8_t>(length);
    }
    return !in.overrun;
}

// One value by the code: the longest code's bits looked up among the codes.
bool readCoded(BitReader& in, const uint8_t (&lengths)[typeCodes], const uint32_t (&codes)[typeCodes], uint8_t& value) {
    // Eight bits are read ahead whatever the code's length; once a code matches, the position is
    // set back to just after it.
    const size_t at = in.bit;
    const uint32_t window = readBits(in, longestCode);
    for (int32_t v = 0; v < typeCodes; ++v) {
        if (lengths[v] == 0) continue;
        // The window's top bits are compared with each code. No code begins another, so the order
        // of the search does not matter. A map of one type has only the code 0, and a 1 bit there
        // matches nothing and gives false.
        if (window >> (longestCode - lengths[v]) == codes[v]) {
            in.bit = at + lengths[v];
            value = static_cast<uint8_t>(v);
            return true;
        }
    }
    return false;
}

// The width that holds `value`: 0 bits for 0, 3 for 5, 15 for 19,584.
int32_t bitsFor(uint64_t value) {
    int32_t bits = 0;
    while (bits < 64 && value >> bits != 0) ++bits;
    return bits;
}

// The map's entries as the map's CRC covers them.
uint16_t mapCrc(const std::vector<ChdMapEntry>& map) {
    // Twelve bytes an entry: type, three of length, six of offset, two of CRC, most significant
    // first. The type is the resolved one, never one of the stream's short forms, so encoder and
    // decoder arrive at the same sum.
    std::vector<uint8_t> raw(map.size() * chdMapEntryBytes);
    for (size_t h = 0; h < map.size(); ++h) {
        uint8_t* at = raw.data() + h * chdMapEntryBytes;
        at[0] = static_cast<uint8_t>(map[h].type);
        storeBig(at + 1, map[h].length, 3);
        storeBig(at + 4, map[h].offset, 6);
        storeBig(at + 10, map[h].crc, 2);
    }
    return chdCrc16(raw.data(), raw.size());
}

// Relies on the order of ChdHunkType: the codec slots come before `stored`, the references after
// it. These are the hunks with bytes of their own in the file.
bool isStoredOrCompressed(ChdHunkType type) {
    return static_cast<uint8_t>(type) <= static_cast<uint8_t>(ChdHunkType::stored);
}

}  // namespace

// CRC-16 with polynomial 0x1021, starting from 0xFFFF, high bit first and nothing applied at the
// end: the text 123456789 gives 0x29B1, no bytes give 0xFFFF. The table is built once, on the
// first call, even if several threads arrive together.
uint16_t chdCrc16(const uint8_t* bytes, size_t count) {
    static const auto table = [] {
        struct Table {
            uint16_t entry[256];
        } t{};
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t r = b << 8;
            for (int i = 0; i < 8; ++i) r = (r & 0x8000u) != 0 ? (r << 1) ^ 0x1021u : r << 1;
            t.entry[b] = static_cast<uint16_t>(r);
        }
        return t;
    }();
    uint32_t crc = 0xFFFF;
    for (size_t i = 0; i < count; ++i) crc = (crc << 8 ^ table.entry[(crc >> 8 ^ bytes[i]) & 0xFFu]) & 0xFFFFu;
    return static_cast<uint16_t>(crc);
}

// `header` must hold chdHeaderBytes bytes. On success the unit is one CD frame, the hunk a whole
// number of them and hunkCount at least 1; the map functions divide by the unit and allocate by
// the count on the strength of that. The map and metadata offsets are taken as they stand, since
// the file's size is not known here.
bool parseChdHeader(const uint8_t* header, ChdHeader& chd, std::string& reason) {
    if (std::memcmp(header, chdTagText, sizeof chdTagText) != 0) {
        reason = "no CHD file";
        return false;
    }
    const uint64_t length = loadBig(header + 8, 4);
    const uint64_t version = loadBig(header + 12, 4);
    if (version != chdVersion || length != chdHeaderBytes) {
        reason = "a CHD of version " + std::to_string(version) + ", not 5";
        return false;
    }
    for (int32_t s = 0; s < chdCompressorSlots; ++s) chd.compressors[s] = static_cast<uint32_t>(loadBig(header + 16 + 4 * s, 4));
    chd.logicalBytes = loadBig(header + 32, 8);
    chd.mapOffset = loadBig(header + 40, 8);
    chd.metaOffset = loadBig(header + 48, 8);
    chd.hunkBytes = static_cast<uint32_t>(loadBig(header + 56, 4));
    chd.unitBytes = static_cast<uint32_t>(loadBig(header + 60, 4));
    std::memcpy(chd.rawSha1, header + 64, chdSha1Bytes);
    std::memcpy(chd.sha1, header + 84, chdSha1Bytes);
    std::memcpy(chd.parentSha1, header + 104, chdSha1Bytes);
    // The unit is compared first, so the remainder is never taken by zero.
    if (chd.unitBytes != static_cast<uint32_t>(chdFrameBytes) || chd.hunkBytes == 0 || chd.hunkBytes % chd.unitBytes != 0 ||
        chd.hunkBytes > chdMostHunkBytes) {
        reason = "a CHD whose hunk or unit size is wrong";
        return false;
    }
    // The bound of the reader: no more frames than a CD holds, so that a
    // damaged header cannot have the map's entries allocated without end.
    chd.hunkCount = chdCdHunkCount(chd.logicalBytes, chd.hunkBytes);
    // The count is not in the header but follows from the sizes: 24,480 logical bytes in hunks of
    // 19,584 make 2, the second partly filled.
    if (chd.hunkCount == 0) {
        reason = "a CHD of more frames than a CD holds";
        return false;
    }
    return true;
}

// The mirror of parseChdHeader, field for field at the same places. hunkCount is not written, as
// it is worked out again on reading.
void storeChdHeader(const ChdHeader& chd, uint8_t* header) {
    std::memset(header, 0, chdHeaderBytes);
    std::memcpy(header, chdTagText, sizeof chdTagText);
    storeBig(header + 8, chdHeaderBytes, 4);
    storeBig(header + 12, chdVersion, 4);
    for (int32_t s = 0; s < chdCompressorSlots; ++s) storeBig(header + 16 + 4 * s, chd.compressors[s], 4);
    storeBig(header + 32, chd.logicalBytes, 8);
    storeBig(header + 40, chd.mapOffset, 8);
    storeBig(header + 48, chd.metaOffset, 8);
    storeBig(header + 56, chd.hunkBytes, 4);
    storeBig(header + 60, chd.unitBytes, 4);
    std::memcpy(header + 64, chd.rawSha1, chdSha1Bytes);
    std::memcpy(header + 84, chd.sha1, chdSha1Bytes);
    std::memcpy(header + 104, chd.parentSha1, chdSha1Bytes);
}

// Expects a header that parseChdHeader accepted. The stream holds the code table, then the types
// of all hunks, then the fields of all hunks, so it takes two passes. After false, `map` may be
// partly filled and is not to be used.
bool decodeChdMap(const ChdHeader& chd, const uint8_t* mapHeader, const uint8_t* stream, size_t streamBytes,
                  std::vector<ChdMapEntry>& map, std::string& reason) {
    const uint64_t firstOffset = loadBig(mapHeader + 4, 6);
    const uint16_t crc = static_cast<uint16_t>(loadBig(mapHeader + 10, 2));
    const int32_t lengthBits = mapHeader[12];
    const int32_t selfBits = mapHeader[13];
    const int32_t parentBits = mapHeader[14];
    // Set ahead so that each plain return of false below carries it; cleared at the very end.
    reason = "a CHD whose map is damaged";
    // readBits gathers at most 32 bits in its result.
    if (lengthBits > 32 || selfBits > 32 || parentBits > 32) return false;
    BitReader in{stream, streamBytes, 0, false};
    uint8_t lengths[typeCodes];
    uint32_t codes[typeCodes];
    if (!readTable(in, lengths) || !canonicalCodes(lengths, codes)) return false;

    map.assign(chd.hunkCount, ChdMapEntry{});
    std::vector<uint8_t> types(chd.hunkCount);
    // A run at the very start repeats type 0; encodeChdMap starts from the same value.
    uint8_t last = 0;
    int32_t repeats = 0;
    for (uint32_t h = 0; h < chd.hunkCount; ++h) {
        if (repeats > 0) {
            types[h] = last;
            --repeats;
            continue;
        }
        uint8_t value = 0;
        if (!readCoded(in, lengths, codes, value)) return false;
        if (value == runSmall || value == runLarge) {
            uint8_t high = 0, low = 0;
            if (!readCoded(in, lengths, codes, high)) return false;
            if (value == runLarge && !readCoded(in, lengths, codes, low)) return false;
            // This hunk is the first of the run, so `repeats` counts one less: a small run with
            // code 0 is 3 hunks, this one and 2 more. A large run with codes 1 and 4 is 19 + 20 =
            // 39 hunks, this one and 38 more.
            types[h] = last;
            repeats = value == runSmall ? shortestRun - 1 + high : longestSmallRun + (high << 4 | low);
        } else {
            types[h] = last = value;
        }
    }
    // A run that reaches past the last hunk does not belong to this map.
    if (repeats > 0) return false;

    const uint64_t unitsPerHunk = chd.hunkBytes / chd.unitBytes;
    // No hunk's offset is in the stream: the hunks with bytes of their own lie end to end from the
    // first offset. With 1,000 first and lengths of 300 and 200 they start at 1,000 and 1,300;
    // references between them take no room.
    uint64_t offset = firstOffset;
    uint64_t lastSelf = 0;
    uint64_t lastParent = 0;
    for (uint32_t h = 0; h < chd.hunkCount; ++h) {
        ChdMapEntry& e = map[h];
        const uint8_t t = types[h];
        if (t <= static_cast<uint8_t>(ChdHunkType::stored)) {
            e.type = static_cast<ChdHunkType>(t);
            e.offset = offset;
            // A stored hunk's length is that of any uncompressed hunk, so the stream gives its CRC
            // alone.
            e.length = t == static_cast<uint8_t>(ChdHunkType::stored) ? chd.hunkBytes : readBits(in, lengthBits);
            e.crc = static_cast<uint16_t>(readBits(in, crcBits));
            offset += e.length;
            continue;
        }
        switch (t) {
        case static_cast<uint8_t>(ChdHunkType::self): lastSelf = readBits(in, selfBits); break;
        case selfNext: ++lastSelf; break;
        case selfSame: break;
        case static_cast<uint8_t>(ChdHunkType::parent): lastParent = readBits(in, parentBits); break;
        // Counted in units of the parent: with 8 frames a hunk, hunk 5 refers to unit 40.
        case parentHere: lastParent = h * unitsPerHunk; break;
        case parentNext: lastParent += unitsPerHunk; break;
        case parentSame: break;
        // Runs were expanded above, so what arrives here is a value such as 14 or 15, which has
        // meaning as a run's count but not as a type.
        default: return false;
        }
        const bool self = t == static_cast<uint8_t>(ChdHunkType::self) || t == selfNext || t == selfSame;
        e.type = self ? ChdHunkType::self : ChdHunkType::parent;
        // For a reference, `offset` is a hunk number (self) or a unit of the parent, not a byte
        // place in the file.
        e.offset = self ? lastSelf : lastParent;
    }
    if (in.overrun) return false;
    // A self reference names a hunk that holds bytes of its own.
    for (const ChdMapEntry& e : map)
        if (e.type == ChdHunkType::self && (e.offset >= map.size() || !isStoredOrCompressed(map[static_cast<size_t>(e.offset)].type)))
            return false;
    // The sum covers the resolved entries, so a run or reference expanded wrongly shows here as
    // well as a damaged bit.
    if (mapCrc(map) != crc) return false;
    reason.clear();
    return true;
}

// Entries must come in the form that decodeChdMap gives: only type and offset of a reference reach
// the stream, yet its length and CRC count in the map's CRC, so they must be those of a fresh
// ChdMapEntry. `encoded` receives the map header and the stream right behind it.
bool encodeChdMap(const ChdHeader& chd, const std::vector<ChdMapEntry>& map, std::vector<uint8_t>& encoded,
                  std::string& reason) {
    // An empty map would give the code no value to be made from.
    if (map.size() != chd.hunkCount || map.empty()) {
        reason = "a map of another number of hunks";
        return false;
    }
    // The types as the stream codes them, references told by the one before.
    const uint64_t unitsPerHunk = chd.hunkBytes / chd.unitBytes;
    std::vector<uint8_t> types(map.size());
    uint64_t firstOffset = 0, nextOffset = 0;
    bool anyStored = false;
    // Both start at 0 as in the decoder, so a first self reference to hunk 0 is already selfSame,
    // and one to hunk 1 selfNext.
    uint64_t lastSelf = 0, lastParent = 0;
    uint64_t longest = 0, farthestSelf = 0, farthestParent = 0;
    for (size_t h = 0; h < map.size(); ++h) {
        const ChdMapEntry& e = map[h];
        uint8_t t = static_cast<uint8_t>(e.type);
        if (isStoredOrCompressed(e.type)) {
            if (!anyStored) firstOffset = nextOffset = e.offset;
            anyStored = true;
            // The stream has no offsets, so a gap or another order of the data could not be told
            // to the decoder. The length must also fit the three bytes it has in the map's CRC.
            if (e.offset != nextOffset || (e.type == ChdHunkType::stored && e.length != chd.hunkBytes) ||
                e.length >= 1u << 24) {
                reason = "hunk " + std::to_string(h) + " is not where the one before it ends";
                return false;
            }
            nextOffset += e.length;
            // Stored hunks write no length, so they must not widen the field for the others.
            if (e.type != ChdHunkType::stored) longest = std::max<uint64_t>(longest, e.length);
        } else if (e.type == ChdHunkType::self) {
            // Only references spelled out in full count towards the width. Self references to 40,
            // 41, 41 become self, selfNext, selfSame: just 40 is written, and the field is 6 bits
            // wide.
            if (e.offset == lastSelf)
                t = selfSame;
            else if (e.offset == lastSelf + 1)
                t = selfNext;
            else
                farthestSelf = std::max(farthestSelf, e.offset);
            lastSelf = e.offset;
        } else if (e.type == ChdHunkType::parent) {
            if (e.offset == h * unitsPerHunk)
                t = parentHere;
            else if (e.offset == lastParent)
                t = parentSame;
            else if (e.offset == lastParent + unitsPerHunk)
                t = parentNext;
            else
                farthestParent = std::max(farthestParent, e.offset);
            lastParent = e.offset;
        } else {
            reason = "hunk " + std::to_string(h) + " of no type";
            return false;
        }
        types[h] = t;
    }

    // The coded values: a type, or a run of the type before it.
    std::vector<uint8_t> values;
    uint8_t last = 0;
    for (size_t h = 0; h < types.size();) {
        size_t end = h;
        while (end < types.size() && types[end] == types[h]) ++end;
        int64_t run = static_cast<int64_t>(end - h);
        const uint8_t t = types[h];
        // The run's type is named once and the rest told as repeats. Hunks of type 0 at the map's
        // start need no naming, as the decoder begins with that type.
        if (t != last) {
            values.push_back(t);
            last = t;
            --run;
        }
        while (run > 0) {
            if (run < shortestRun) {
                values.push_back(t);
                --run;
            } else if (run <= longestSmallRun) {
                values.insert(values.end(), {runSmall, static_cast<uint8_t>(run - shortestRun)});
                run = 0;
            } else {
                // The count above the shortest large run. For 300 hunks of type 0 from the start:
                // 274 go first (count 255, codes 15 and 15), then the 26 left (count 7, codes 0
                // and 7).
                const int64_t take = std::min<int64_t>(run, longestLargeRun) - longestSmallRun - 1;
                values.insert(values.end(), {runLarge, static_cast<uint8_t>(take >> 4), static_cast<uint8_t>(take & 15)});
                run -= take + longestSmallRun + 1;
            }
        }
        h = end;
    }
    // The counts inside the runs are counted too, because they are written with the same code as
    // the types.
    uint32_t counts[typeCodes] = {};
    for (uint8_t v : values) ++counts[v];
    uint8_t lengths[typeCodes];
    uint32_t codes[typeCodes];
    huffmanLengths(counts, lengths);
    if (!canonicalCodes(lengths, codes)) {
        reason = "no code for the map's types";
        return false;
    }

    const int32_t lengthBits = bitsFor(longest);
    const int32_t selfBits = bitsFor(farthestSelf);
    const int32_t parentBits = bitsFor(farthestParent);
    BitWriter out;
    writeTable(out, lengths);
    for (uint8_t v : values) writeBits(out, codes[v], lengths[v]);
    // The fields follow all of the types, in the order that the decoder's second pass reads them:
    // length before CRC.
    for (size_t h = 0; h < map.size(); ++h) {
        const ChdMapEntry& e = map[h];
        switch (types[h]) {
        case static_cast<uint8_t>(ChdHunkType::stored): writeBits(out, e.crc, crcBits); break;
        case static_cast<uint8_t>(ChdHunkType::self): writeBits(out, static_cast<uint32_t>(e.offset), selfBits); break;
        case static_cast<uint8_t>(ChdHunkType::parent): writeBits(out, static_cast<uint32_t>(e.offset), parentBits); break;
        default:
            // What falls through here without writing is a short form of a reference, which its
            // code tells in full.
            if (types[h] < static_cast<uint8_t>(ChdHunkType::stored)) {
                writeBits(out, e.length, lengthBits);
                writeBits(out, e.crc, crcBits);
            }
        }
    }
    if (farthestSelf > UINT32_MAX || farthestParent > UINT32_MAX) {
        reason = "a reference beyond 32 bits";
        return false;
    }
    // Layout of the map header: stream length in 4 bytes, first offset in 6, CRC in 2, then the
    // three field widths, a byte each; what follows them stays zero.
    encoded.assign(chdMapHeaderBytes, 0);
    storeBig(encoded.data(), out.bytes.size(), 4);
    storeBig(encoded.data() + 4, firstOffset, 6);
    storeBig(encoded.data() + 10, mapCrc(map), 2);
    encoded[12] = static_cast<uint8_t>(lengthBits);
    encoded[13] = static_cast<uint8_t>(selfBits);
    encoded[14] = static_cast<uint8_t>(parentBits);
    encoded.insert(encoded.end(), out.bytes.begin(), out.bytes.end());
    return true;
}

// Moves the file's position. After false, `chd` and `map` may hold part of what was read. The
// entries' extents are checked against `fileBytes`, so a caller must give the file's real size.
bool readChdMap(std::FILE* file, int64_t fileBytes, ChdHeader& chd, std::vector<ChdMapEntry>& map,
                std::string& reason) {
    uint8_t header[chdHeaderBytes];
    if (fileBytes < chdHeaderBytes || !seekFile(file, 0) || std::fread(header, 1, sizeof header, file) != sizeof header) {
        reason = "no CHD file";
        return false;
    }
    if (!parseChdHeader(header, chd, reason)) return false;
    const uint64_t size = static_cast<uint64_t>(fileBytes);
    reason = "a CHD whose map is damaged";
    // The codecs fill the slots from the first, so an empty first slot means that nothing is
    // compressed.
    if (chd.compressors[0] == 0) {
        // The plain map: 4 bytes a hunk, right after the header.
        const uint64_t mapBytes = uint64_t{chd.hunkCount} * chdPlainMapEntryBytes;
        // Written as a subtraction after the first test, so that a huge offset cannot wrap around
        // and pass.
        if (chd.mapOffset > size || mapBytes > size - chd.mapOffset) return false;
        std::vector<uint8_t> raw(static_cast<size_t>(mapBytes));
        if (!seekFile(file, static_cast<int64_t>(chd.mapOffset)) || std::fread(raw.data(), 1, raw.size(), file) != raw.size())
            return false;
        map.assign(chd.hunkCount, ChdMapEntry{});
        for (uint32_t h = 0; h < chd.hunkCount; ++h) {
            // An entry counts in hunks from the file's start: 3 with hunks of 19,584 bytes is byte
            // 58,752. An entry of 0 is a hunk held nowhere, kept with length 0. This map has no
            // CRCs, so the entry's stays 0.
            const uint64_t at = loadBig(raw.data() + size_t{h} * chdPlainMapEntryBytes, 4) * chd.hunkBytes;
            map[h] = {ChdHunkType::stored, at == 0 ? 0 : chd.hunkBytes, at, 0};
            if (at != 0 && (at > size || chd.hunkBytes > size - at)) return false;
        }
        reason.clear();
        return true;
    }
    uint8_t mapHeader[chdMapHeaderBytes];
    if (chd.mapOffset > size || chdMapHeaderBytes > size - chd.mapOffset || !seekFile(file, static_cast<int64_t>(chd.mapOffset)) ||
        std::fread(mapHeader, 1, sizeof mapHeader, file) != sizeof mapHeader)
        return false;
    // A stream longer than the hunks' types and fields can take is damaged
    // (and would be read into memory whatever its length).
    const uint64_t streamBytes = loadBig(mapHeader, 4);
    // The test above assures that the map header fits, so the subtraction cannot wrap. The second
    // bound is small: 6 hunks allow 16 + 6 * 7 = 58 bytes.
    if (streamBytes > size - chd.mapOffset - chdMapHeaderBytes || streamBytes > chdMostMapStreamBytes(chd.hunkCount))
        return false;
    std::vector<uint8_t> stream(static_cast<size_t>(streamBytes));
    // No seek is needed, as the stream begins where the read of the map header stopped.
    if (std::fread(stream.data(), 1, stream.size(), file) != stream.size()) return false;
    if (!decodeChdMap(chd, mapHeader, stream.data(), stream.size(), map, reason)) return false;
    for (const ChdMapEntry& e : map) {
        // References are passed over, since their offset is no place in this file. decodeChdMap
        // has cleared `reason` by now, so it is set anew.
        if (isStoredOrCompressed(e.type) && (e.offset > size || e.length > size - e.offset)) {
            reason = "a CHD whose map names bytes beyond its end";
            return false;
        }
    }
    return true;
}
