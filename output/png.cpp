#include "output/png.h"

#include <libdeflate.h>

#include <cstring>
#include <new>

#include "common/big_endian.h"
#include "common/crc32.h"
#include "output/bmp.h"
#include "output/literal_deflate.h"
#include "picture/picture.h"

// The layout of the file: the 8-byte signature, then chunks, each a 4-byte
// length of its data, a 4-byte type, the data and the CRC-32 of type and
// data, numbers big-endian. Each row of the image data is a filter type
// byte and the row's bytes with that filter applied; with 4 bits a pixel
// the left pixel of a pair is in the high nibble. A filter works on bytes:
// x is a byte, a the byte before it in the row, b the byte above it, c the
// byte before that, each 0 where there is none (the first byte, the first
// row); at depths of 8 bits and fewer "before" is one byte back.

// The deflater that a space keeps between pictures: libdeflate's state for
// one level, its tables taken once and not for each picture.
struct PngDeflater {
    libdeflate_compressor* compressor;
    int level;
};

namespace {

constexpr uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t chunkOverhead = 12;  // length, type, CRC
constexpr size_t headerDataBytes = 13;
constexpr uint8_t colourTypeIndexed = 3;

enum FilterType : uint8_t {
    filterNone = 0,
    filterSub = 1,      // x - a
    filterUp = 2,       // x - b
    filterAverage = 3,  // x - floor((a + b) / 2)
    filterPaeth = 4,    // x - whichever of a, b, c is nearest to a + b - c
};
constexpr int32_t filterTypeCount = 5;

constexpr int32_t widestRowBytes = tiledWidth;  // 320 indices of 8 bits
constexpr size_t tiledRawBytes = static_cast<size_t>(tiledHeight) * (1 + tiledWidth);
constexpr size_t sheetRawBytes = 960u * (1 + sheetRowBytes);
constexpr size_t rawCapacity = tiledRawBytes > sheetRawBytes ? tiledRawBytes : sheetRawBytes;
// A zlib stream: the header (CMF: deflate with a 32 KiB window; FLG: no
// dictionary, level "fastest", its check bits making CMF * 256 + FLG a
// multiple of 31), the deflate stream, the Adler-32 of the data, big-endian.
constexpr uint8_t zlibHeader[2] = {0x78, 0x01};
static_assert((zlibHeader[0] * 256 + zlibHeader[1]) % 31 == 0, "the header's check bits");
constexpr size_t zlibWrapperBytes = sizeof zlibHeader + 4;
// libdeflate's bound for any level (libdeflate_zlib_compress_bound: the
// data, a few bytes for each block that does not shrink, the wrapper) and
// the bound of the literals' stream are below this.
constexpr size_t deflateCapacity = rawCapacity + rawCapacity / 8 + rawCapacity / 64 + 64;
static_assert(literalDeflateBound(rawCapacity) + zlibWrapperBytes <= deflateCapacity,
              "every picture's literals fit deflateCapacity");
constexpr size_t fileCapacity = sizeof pngSignature + chunkOverhead + headerDataBytes + chunkOverhead + 3 * 256 +
                                chunkOverhead + deflateCapacity + chunkOverhead;

// The filtered rows of the picture being written go to space.filterBuffer,
// its file to the caller's buffer, and the literals' stream, while the
// other is kept, to space.trialBuffer.
static_assert(rawCapacity <= filterBufferSize, "every picture's filtered rows fit filterBuffer");
static_assert(deflateCapacity <= trialBufferSize, "every picture's deflated rows fit trialBuffer");
static_assert(fileCapacity <= fileBufferSize, "every picture's file fits fileBuffer");

// Ends the chunk whose length field is at `chunk` and whose data end at
// `end`: its length and CRC. Gives back the position after it.
uint8_t* closeChunk(uint8_t* chunk, uint8_t* end) {
    const size_t dataBytes = static_cast<size_t>(end - chunk) - 8;
    storeBig32(chunk, static_cast<uint32_t>(dataBytes));
    return storeBig32(end, crc32Of(0, chunk + 4, dataBytes + 4));
}

uint8_t* openChunk(uint8_t* at, const char type[4]) {
    std::memcpy(at + 4, type, 4);
    return at + 8;
}

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
    const int32_t p = a + b - c;
    const int32_t pa = p > a ? p - a : a - p;
    const int32_t pb = p > b ? p - b : b - p;
    const int32_t pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Row `row` with filter `type` into out[0, count); `above` is the row
// above it as it is (zeros for the first). A loop for each type: this runs
// five times over every row that is filtered.
void filterRow(FilterType type, const uint8_t* row, const uint8_t* above, int32_t count, uint8_t* out) {
    if (count <= 0) return;
    switch (type) {
        case filterNone: std::memcpy(out, row, static_cast<size_t>(count)); return;
        case filterSub:
            out[0] = row[0];
            for (int32_t i = 1; i < count; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - 1]);
            return;
        case filterUp:
            for (int32_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(row[i] - above[i]);
            return;
        case filterAverage:
            out[0] = static_cast<uint8_t>(row[0] - above[0] / 2);
            for (int32_t i = 1; i < count; ++i) out[i] = static_cast<uint8_t>(row[i] - (row[i - 1] + above[i]) / 2);
            return;
        case filterPaeth:
            out[0] = static_cast<uint8_t>(row[0] - paeth(0, above[0], 0));
            for (int32_t i = 1; i < count; ++i)
                out[i] = static_cast<uint8_t>(row[i] - paeth(row[i - 1], above[i], above[i - 1]));
            return;
    }
}

// How far the filtered bytes are from all zeros, each taken as a signed
// byte: the usual measure of how well a filter predicts a row.
uint32_t rowCost(const uint8_t* bytes, int32_t count) {
    uint32_t sum = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t v = static_cast<int8_t>(bytes[i]);
        sum += static_cast<uint32_t>(v < 0 ? -v : v);
    }
    return sum;
}

// Row y of the picture as the file has it (with 16 colours the nibbles of
// each byte swapped: the disc keeps the left pixel low, PNG high).
void fileRow(const Picture& picture, int32_t y, uint8_t* out) {
    const int32_t rowBytes = pictureRowBytes(picture);
    const uint8_t* row = picture.rows + static_cast<size_t>(y) * static_cast<size_t>(rowBytes);
    if (picture.colourCount == 256) {
        std::memcpy(out, row, static_cast<size_t>(rowBytes));
        return;
    }
    for (int32_t i = 0; i < rowBytes; ++i) out[i] = static_cast<uint8_t>(row[i] << 4 | row[i] >> 4);
}

// Every row with its filter type byte into space.filterBuffer; gives back
// the bytes.
size_t filterRows(EncodeSpace& space, const Picture& picture, PngFilters filters) {
    const int32_t rowBytes = pictureRowBytes(picture);
    uint8_t rows[2][widestRowBytes] = {};
    uint8_t candidate[filterTypeCount][widestRowBytes];
    uint8_t* out = space.filterBuffer;
    for (int32_t y = 0; y < picture.height; ++y) {
        uint8_t* row = rows[y % 2];
        const uint8_t* above = rows[1 - y % 2];
        fileRow(picture, y, row);
        if (filters == pngFilterNone) {
            *out++ = filterNone;
            std::memcpy(out, row, static_cast<size_t>(rowBytes));
        } else {
            int32_t best = 0;
            uint32_t bestCost = 0;
            for (int32_t t = 0; t < filterTypeCount; ++t) {
                filterRow(static_cast<FilterType>(t), row, above, rowBytes, candidate[t]);
                const uint32_t cost = rowCost(candidate[t], rowBytes);
                if (t == 0 || cost < bestCost) best = t, bestCost = cost;
            }
            *out++ = static_cast<uint8_t>(best);
            std::memcpy(out, candidate[best], static_cast<size_t>(rowBytes));
        }
        out += rowBytes;
    }
    return static_cast<size_t>(out - space.filterBuffer);
}

// The space's deflater at `level`, taken now if it has none or one of
// another level; null if libdeflate cannot have its memory.
libdeflate_compressor* deflaterAt(EncodeSpace& space, int level) {
    if (space.deflater != nullptr && space.deflater->level == level) return space.deflater->compressor;
    giveBackPngDeflater(space);
    PngDeflater* taken = new (std::nothrow) PngDeflater{libdeflate_alloc_compressor(level), level};
    if (taken == nullptr) return nullptr;
    if (taken->compressor == nullptr) {
        delete taken;
        return nullptr;
    }
    space.deflater = taken;
    return taken->compressor;
}

// bytes[0, count) coded as literals alone (output/literal_deflate.h) in a
// zlib stream, into out[0, room); gives back its length, 0 if it does not
// fit.
size_t literalZlib(const uint8_t* bytes, size_t count, uint8_t* out, size_t room) {
    if (room < zlibWrapperBytes) return 0;
    std::memcpy(out, zlibHeader, sizeof zlibHeader);
    const size_t deflated = literalDeflate(bytes, count, out + sizeof zlibHeader, room - zlibWrapperBytes);
    if (deflated == 0) return 0;
    storeBig32(out + sizeof zlibHeader + deflated, libdeflate_adler32(1, bytes, count));
    return deflated + zlibWrapperBytes;
}

// The picture's rows filtered as `filters` says (pngFilterNone or
// pngFilterEachRow) and deflated into out[0, room): unfiltered by
// libdeflate at `level`, filtered as literals alone. Gives back the
// stream's length, 0 on failure.
size_t deflateRows(EncodeSpace& space, const Picture& picture, PngFilters filters, int level, uint8_t* out,
                   size_t room) {
    const size_t count = filterRows(space, picture, filters);
    if (filters == pngFilterEachRow) return literalZlib(space.filterBuffer, count, out, room);
    libdeflate_compressor* compressor = deflaterAt(space, level);
    return compressor == nullptr ? 0 : libdeflate_zlib_compress(compressor, space.filterBuffer, count, out, room);
}

}  // namespace

const uint8_t* pngFilteredRows(EncodeSpace& space, const Picture& picture, PngFilters filters, size_t& count) {
    count = filterRows(space, picture, filters);
    return space.filterBuffer;
}

size_t pngFileCapacity() {
    return fileCapacity;
}

size_t encodePng(EncodeSpace& space, const Picture& picture, int level, PngFilters filters, uint8_t* file,
                 size_t capacity) {
    const int32_t rowBytes = pictureRowBytes(picture);
    if (rowBytes > widestRowBytes ||
        static_cast<size_t>(picture.height) * static_cast<size_t>(1 + rowBytes) > rawCapacity)
        return 0;
    const size_t tableBytes = 3 * static_cast<size_t>(picture.colourCount);
    const size_t fixedBytes = sizeof pngSignature + 4 * chunkOverhead + headerDataBytes + tableBytes;
    if (capacity < fixedBytes) return 0;

    uint8_t* at = file;
    std::memcpy(at, pngSignature, sizeof pngSignature);
    at += sizeof pngSignature;

    uint8_t* chunk = at;
    at = openChunk(chunk, "IHDR");
    at = storeBig32(at, static_cast<uint32_t>(picture.width));
    at = storeBig32(at, static_cast<uint32_t>(picture.height));
    *at++ = picture.colourCount == 256 ? 8 : 4;  // bit depth
    *at++ = colourTypeIndexed;
    *at++ = 0;  // compression: deflate
    *at++ = 0;  // filter method: the five filter types
    *at++ = 0;  // no interlace
    at = closeChunk(chunk, at);

    chunk = at;
    at = openChunk(chunk, "PLTE");
    for (int32_t i = 0; i < picture.colourCount; ++i) {
        uint8_t entry[4];  // blue, green, red, 0
        widenColour(static_cast<Colour15>(picture.palette[2 * i] | picture.palette[2 * i + 1] << 8), entry);
        *at++ = entry[2];
        *at++ = entry[1];
        *at++ = entry[0];
    }
    at = closeChunk(chunk, at);

    chunk = at;
    at = openChunk(chunk, "IDAT");
    const size_t room = capacity - static_cast<size_t>(at - file) - 4 - chunkOverhead;
    const PngFilters first = filters == pngFilterChosen ? pngFilterNone : filters;
    size_t deflated = deflateRows(space, picture, first, level, at, room);
    if (deflated == 0) return 0;
    // The rows filtered, as literals alone, where that is smaller; never
    // where the unfiltered rows take no more than a bit a byte (drawn art),
    // which no stream of literals can do better than.
    const size_t rawBytes = static_cast<size_t>(picture.height) * static_cast<size_t>(1 + rowBytes);
    if (filters == pngFilterChosen && deflated > zlibWrapperBytes + literalDeflateLeast(rawBytes)) {
        const size_t coded = deflateRows(space, picture, pngFilterEachRow, level, space.trialBuffer, trialBufferSize);
        if (coded == 0) return 0;
        if (coded < deflated && coded <= room) {
            std::memcpy(at, space.trialBuffer, coded);
            deflated = coded;
        }
    }
    at = closeChunk(chunk, at + deflated);

    chunk = at;
    at = closeChunk(chunk, openChunk(chunk, "IEND"));
    return static_cast<size_t>(at - file);
}

int64_t encodePngPicture(EncodeSpace& space, const Picture& picture, uint8_t* file, size_t capacity) {
    const size_t length = encodePng(space, picture, pngDeflateLevel, pngFilterChosen, file, capacity);
    return length == 0 ? encoderFailed : static_cast<int64_t>(length);
}

void giveBackPngDeflater(EncodeSpace& space) {
    if (space.deflater == nullptr) return;
    libdeflate_free_compressor(space.deflater->compressor);
    delete space.deflater;
    space.deflater = nullptr;
}
