#include "output/literal_deflate.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t literalSymbols = 257;  // the 256 literals and end-of-block
constexpr int32_t endOfBlock = 256;
constexpr int32_t longestLiteralCode = 15;
constexpr int32_t distanceCodes = 2;
constexpr int32_t sentLengths = literalSymbols + distanceCodes;  // HLIT + 257 and HDIST + 1 of them
constexpr int32_t lengthSymbols = 19;                            // the code lengths' own alphabet
constexpr int32_t longestLengthCode = 7;
constexpr int32_t mostSymbols = 288;
constexpr int32_t longestCode = 15;
constexpr size_t storedBlockMost = 65535;
static_assert(literalBlockBytes > 0 && literalBlockBytes <= storedBlockMost, "a block stored is one stored block");

// The order in which HCLEN's 3-bit code lengths are sent.
constexpr uint8_t lengthCodeOrder[lengthSymbols] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

enum BlockType : uint32_t {
    storedBlock = 0,
    dynamicBlock = 2,
};

// The bits of the stream, each byte filled from its lowest bit: `bits`
// holds `count` bits not yet written, the first in bit 0. Once a byte does
// not fit, `full` is set and nothing more is written.
struct BitSink {
    uint8_t* next;
    uint8_t* end;
    uint64_t bits;
    int32_t count;
    bool full;
};

// The whole bytes of `bits` into the stream.
void flushBytes(BitSink& sink) {
    while (sink.count >= 8) {
        if (sink.next == sink.end) {
            sink.full = true;
            sink.count = 0;
            sink.bits = 0;
            return;
        }
        *sink.next++ = static_cast<uint8_t>(sink.bits);
        sink.bits >>= 8;
        sink.count -= 8;
    }
}

// `count` bits of `value`, at most 16, its lowest first; they are written
// once 32 are waiting.
void putBits(BitSink& sink, uint32_t value, int32_t count) {
    sink.bits |= static_cast<uint64_t>(value) << sink.count;
    sink.count += count;
    if (sink.count >= 32) flushBytes(sink);
}

// Pads the last byte with zero bits and writes it.
void alignToByte(BitSink& sink) {
    sink.count = (sink.count + 7) & ~7;
    flushBytes(sink);
}

// A Huffman code is sent as its lengths; a symbol's code is the next code
// of its length in the order of the symbols (RFC 1951 3.2.2), its first bit
// the one sent first, so each code is reversed for a sink filled from bit 0.
void canonicalCodes(const uint8_t* lengths, int32_t symbols, uint16_t* codes) {
    int32_t ofLength[longestCode + 1] = {};
    for (int32_t s = 0; s < symbols; ++s) ++ofLength[lengths[s]];
    ofLength[0] = 0;
    uint32_t next[longestCode + 1] = {};
    uint32_t code = 0;
    for (int32_t bits = 1; bits <= longestCode; ++bits) {
        code = (code + static_cast<uint32_t>(ofLength[bits - 1])) << 1;
        next[bits] = code;
    }
    for (int32_t s = 0; s < symbols; ++s) {
        const int32_t length = lengths[s];
        if (length == 0) {
            codes[s] = 0;
            continue;
        }
        const uint32_t forward = next[length]++;
        uint32_t reversed = 0;
        for (int32_t b = 0; b < length; ++b) reversed |= (forward >> b & 1u) << (length - 1 - b);
        codes[s] = static_cast<uint16_t>(reversed);
    }
}

// One symbol of the code lengths' alphabet: a length 0-15 as it is, or a
// run (16: the last length again 3-6 times, 17: 3-10 zeros, 18: 11-138
// zeros) with its count less the least, in extraBits(symbol) bits.
struct LengthSymbol {
    uint8_t symbol;
    uint8_t extra;
};

int32_t extraBits(int32_t symbol) {
    return symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0;
}

// The lengths[0, count) as runs where a run is shorter to send; gives back
// the symbols made.
int32_t runLengthCode(const uint8_t* lengths, int32_t count, LengthSymbol* out) {
    int32_t made = 0;
    for (int32_t i = 0; i < count;) {
        const uint8_t length = lengths[i];
        int32_t run = 1;
        while (i + run < count && lengths[i + run] == length) ++run;
        i += run;
        if (length == 0) {
            while (run >= 11) {
                const int32_t taken = std::min(run, 138);
                out[made++] = {18, static_cast<uint8_t>(taken - 11)};
                run -= taken;
            }
            if (run >= 3) {
                out[made++] = {17, static_cast<uint8_t>(run - 3)};
                run = 0;
            }
        } else {
            out[made++] = {length, 0};
            --run;
            while (run >= 3) {
                const int32_t taken = std::min(run, 6);
                out[made++] = {16, static_cast<uint8_t>(taken - 3)};
                run -= taken;
            }
        }
        for (; run > 0; --run) out[made++] = {length, 0};
    }
    return made;
}

// bytes[0, count) as a stored block: the header bits, the stream aligned,
// LEN and NLEN, the bytes.
void putStoredBlock(BitSink& sink, const uint8_t* bytes, size_t count, bool last) {
    putBits(sink, last ? 1 : 0, 1);
    putBits(sink, storedBlock, 2);
    alignToByte(sink);
    if (sink.full || static_cast<size_t>(sink.end - sink.next) < 4 + count) {
        sink.full = true;
        return;
    }
    const uint32_t length = static_cast<uint32_t>(count);
    const uint8_t lengths[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                static_cast<uint8_t>(~length), static_cast<uint8_t>(~length >> 8)};
    std::memcpy(sink.next, lengths, 4);
    if (count > 0) std::memcpy(sink.next + 4, bytes, count);
    sink.next += 4 + count;
}

// bytes[0, count) as one block: with the Huffman codes of its own bytes,
// or stored if that is no larger.
void putBlock(BitSink& sink, const uint8_t* bytes, size_t count, bool last) {
    uint32_t counts[literalSymbols] = {};
    for (size_t i = 0; i < count; ++i) ++counts[bytes[i]];
    counts[endOfBlock] = 1;
    uint8_t lengths[sentLengths];
    prefixCodeLengths(counts, literalSymbols, longestLiteralCode, lengths);
    for (int32_t d = literalSymbols; d < sentLengths; ++d) lengths[d] = 1;

    LengthSymbol sent[sentLengths];
    const int32_t sentCount = runLengthCode(lengths, sentLengths, sent);
    uint32_t lengthCounts[lengthSymbols] = {};
    for (int32_t i = 0; i < sentCount; ++i) ++lengthCounts[sent[i].symbol];
    uint8_t lengthLengths[lengthSymbols];
    prefixCodeLengths(lengthCounts, lengthSymbols, longestLengthCode, lengthLengths);
    int32_t lengthsSent = lengthSymbols;  // HCLEN + 4: the trailing zeros of the order left out
    while (lengthsSent > 4 && lengthLengths[lengthCodeOrder[lengthsSent - 1]] == 0) --lengthsSent;

    // Both ways in bits, from this block's first bit to its last.
    uint64_t coded = 3 + 5 + 5 + 4 + 3 * static_cast<uint64_t>(lengthsSent);
    for (int32_t i = 0; i < sentCount; ++i)
        coded += static_cast<uint64_t>(lengthLengths[sent[i].symbol] + extraBits(sent[i].symbol));
    for (int32_t s = 0; s < literalSymbols; ++s) coded += static_cast<uint64_t>(counts[s]) * lengths[s];
    const uint64_t padding = static_cast<uint64_t>((8 - (sink.count + 3) % 8) % 8);
    const uint64_t stored = 3 + padding + 32 + 8 * static_cast<uint64_t>(count);
    if (stored <= coded) {
        putStoredBlock(sink, bytes, count, last);
        return;
    }

    uint16_t codes[literalSymbols];
    canonicalCodes(lengths, literalSymbols, codes);
    uint16_t lengthCodes[lengthSymbols];
    canonicalCodes(lengthLengths, lengthSymbols, lengthCodes);
    putBits(sink, last ? 1 : 0, 1);
    putBits(sink, dynamicBlock, 2);
    putBits(sink, literalSymbols - 257, 5);  // HLIT
    putBits(sink, distanceCodes - 1, 5);     // HDIST
    putBits(sink, static_cast<uint32_t>(lengthsSent - 4), 4);  // HCLEN
    for (int32_t i = 0; i < lengthsSent; ++i) putBits(sink, lengthLengths[lengthCodeOrder[i]], 3);
    for (int32_t i = 0; i < sentCount; ++i) {
        const int32_t symbol = sent[i].symbol;
        putBits(sink, lengthCodes[symbol], lengthLengths[symbol]);
        if (extraBits(symbol) > 0) putBits(sink, sent[i].extra, extraBits(symbol));
    }
    for (size_t i = 0; i < count; ++i) putBits(sink, codes[bytes[i]], lengths[bytes[i]]);
    putBits(sink, codes[endOfBlock], lengths[endOfBlock]);
}

}  // namespace

void prefixCodeLengths(const uint32_t* counts, int32_t symbols, int32_t longest, uint8_t* lengths) {
    std::memset(lengths, 0, static_cast<size_t>(symbols));
    // The symbols with a count, the fewest first; equal counts in the order
    // of the symbols, so that the code is the same on every machine.
    int32_t sorted[mostSymbols];
    int32_t used = 0;
    for (int32_t s = 0; s < symbols; ++s)
        if (counts[s] > 0) sorted[used++] = s;
    if (used == 0) return;
    if (used == 1) {
        lengths[sorted[0]] = 1;
        lengths[sorted[0] == 0 ? 1 : 0] = 1;
        return;
    }
    std::sort(sorted, sorted + used,
              [counts](int32_t a, int32_t b) { return counts[a] != counts[b] ? counts[a] < counts[b] : a < b; });

    // Huffman's tree: the leaves are nodes 0 to used - 1 in that order, and
    // each inner node, made of the two lightest nodes left, is the next
    // number, so that the inner nodes come in order of weight and the two
    // lightest are always at the heads of the two lists.
    uint64_t weight[2 * mostSymbols];
    int32_t parent[2 * mostSymbols];
    for (int32_t i = 0; i < used; ++i) weight[i] = counts[sorted[i]];
    int32_t leaf = 0, inner = used;
    for (int32_t made = used; made < 2 * used - 1; ++made) {
        int32_t pair[2];
        for (int32_t& taken : pair) {
            const bool leafFirst = leaf < used && (inner == made || weight[leaf] <= weight[inner]);
            taken = leafFirst ? leaf++ : inner++;
        }
        weight[made] = weight[pair[0]] + weight[pair[1]];
        parent[pair[0]] = parent[pair[1]] = made;
    }
    // Each node's depth from its parent's, made after it; the leaves deeper
    // than `longest` counted at `longest`.
    int32_t depth[2 * mostSymbols];
    const int32_t root = 2 * used - 2;
    depth[root] = 0;
    for (int32_t n = root - 1; n >= 0; --n) depth[n] = depth[parent[n]] + 1;
    int32_t ofLength[longestCode + 1] = {};
    for (int32_t i = 0; i < used; ++i) ++ofLength[std::min(depth[i], longest)];

    // The leaves cut short leave the code over-full: its Kraft sum, in
    // units of 2^-longest, is over 2^longest by less than their number.
    // Each step takes a leaf off the longest length and splits a leaf of
    // the longest length that has one below it into two a bit longer,
    // which lowers the sum by one, until the code is whole.
    uint64_t kraft = 0;
    for (int32_t length = 1; length <= longest; ++length)
        kraft += static_cast<uint64_t>(ofLength[length]) << (longest - length);
    while (kraft > (uint64_t{1} << longest)) {
        --ofLength[longest];
        int32_t length = longest - 1;
        while (ofLength[length] == 0) --length;
        --ofLength[length];
        ofLength[length + 1] += 2;
        --kraft;
    }
    // The shortest lengths to the most frequent symbols.
    int32_t next = used - 1;
    for (int32_t length = 1; length <= longest; ++length)
        for (int32_t k = 0; k < ofLength[length]; ++k) lengths[sorted[next--]] = static_cast<uint8_t>(length);
}

size_t literalDeflate(const uint8_t* bytes, size_t count, uint8_t* out, size_t room) {
    BitSink sink = {out, out + room, 0, 0, false};
    size_t at = 0;
    do {
        const size_t block = std::min(count - at, literalBlockBytes);
        putBlock(sink, bytes + at, block, at + block == count);
        at += block;
    } while (at < count && !sink.full);
    alignToByte(sink);
    return sink.full ? 0 : static_cast<size_t>(sink.next - out);
}
