#include "vardpack/png_read.h"

#include <zlib.h>

#include <cstring>
#include <new>
#include <vector>

#include "common/big_endian.h"
#include "common/crc32.h"
#include "common/thousands.h"

// The layout of a PNG file: the 8-byte signature, then chunks, each a
// 4-byte length of its data (at most 2^31 - 1), a 4-byte type of ASCII
// letters (the first upper-case for a critical chunk), the data and the
// CRC-32 of type and data, numbers big-endian. IHDR comes first, IEND last;
// PLTE, where there is one, before the IDAT chunks, which come one after
// another and together hold one zlib stream: for each pass of the
// interlace (one pass without it) that has pixels, each row of the pass as
// a filter type byte and the row's filtered bytes. Samples of fewer than 8
// bits are packed leftmost pixel in the top bits, rows beginning on a byte;
// 16-bit samples are big-endian.

namespace {

constexpr uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr int64_t signatureBytes = sizeof pngSignature;
constexpr int64_t chunkOverhead = 12;  // length, type, CRC
constexpr uint32_t headerDataBytes = 13;
constexpr uint32_t longestChunk = 0x7FFFFFFF;

constexpr uint8_t colourGrey = 0;
constexpr uint8_t colourRgb = 2;
constexpr uint8_t colourIndexed = 3;
constexpr uint8_t colourGreyAlpha = 4;
constexpr uint8_t colourRgbAlpha = 6;

constexpr uint8_t filterSub = 1;
constexpr uint8_t filterUp = 2;
constexpr uint8_t filterAverage = 3;
constexpr uint8_t filterPaeth = 4;

// The seven passes of Adam7: first column and row, and the steps between.
struct Pass {
    int64_t x0, y0, dx, dy;
};
constexpr Pass adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr Pass wholePicture = {0, 0, 1, 1};

struct Header {
    int64_t width;
    int64_t height;
    int32_t depth;
    uint8_t colourType;
    bool interlaced;
    int32_t channels;
};

bool isLetter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A chunk's type as it can be shown: its four letters.
std::string typeText(const uint8_t* type) {
    return std::string(reinterpret_cast<const char*>(type), 4);
}

bool isType(const uint8_t* type, const char* name) {
    return std::memcmp(type, name, 4) == 0;
}

std::string atOffset(int64_t offset) {
    return " at offset " + withThousands(offset);
}

// The bit depths that each colour type may have.
bool depthAllowed(uint8_t colourType, int32_t depth) {
    switch (colourType) {
        case colourGrey: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case colourIndexed: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case colourRgb:
        case colourGreyAlpha:
        case colourRgbAlpha: return depth == 8 || depth == 16;
        default: return false;
    }
}

int32_t channelsOf(uint8_t colourType) {
    switch (colourType) {
        case colourRgb: return 3;
        case colourGreyAlpha: return 2;
        case colourRgbAlpha: return 4;
        default: return 1;
    }
}

bool readHeader(const uint8_t* data, uint32_t length, const PictureShape* shapes, int32_t shapeCount, Header& header,
                std::string& reason) {
    if (length != headerDataBytes) {
        reason = "the IHDR chunk has " + withThousands(length) + " bytes, not 13";
        return false;
    }
    header.width = loadBig32(data);
    header.height = loadBig32(data + 4);
    header.depth = data[8];
    header.colourType = data[9];
    if (header.width == 0 || header.height == 0 || header.width > longestChunk || header.height > longestChunk) {
        reason = "IHDR gives a size of " + withThousands(header.width) + " x " + withThousands(header.height) +
                 " pixels, which PNG does not allow";
        return false;
    }
    if (header.colourType != colourGrey && header.colourType != colourRgb && header.colourType != colourIndexed &&
        header.colourType != colourGreyAlpha && header.colourType != colourRgbAlpha) {
        reason = "unknown colour type " + std::to_string(header.colourType);
        return false;
    }
    if (!depthAllowed(header.colourType, header.depth)) {
        reason = "colour type " + std::to_string(header.colourType) + " cannot have a bit depth of " +
                 std::to_string(header.depth);
        return false;
    }
    if (data[10] != 0) {
        reason = "unknown compression method " + std::to_string(data[10]);
        return false;
    }
    if (data[11] != 0) {
        reason = "unknown filter method " + std::to_string(data[11]);
        return false;
    }
    if (data[12] > 1) {
        reason = "unknown interlace method " + std::to_string(data[12]);
        return false;
    }
    header.interlaced = data[12] == 1;
    header.channels = channelsOf(header.colourType);
    return acceptShape(header.width, header.height, shapes, shapeCount, reason);
}

// The columns and rows of a pass (either may be 0: the pass has no pixels
// and no bytes in the data).
int64_t passCount(int64_t size, int64_t first, int64_t step) {
    return size > first ? (size - first + step - 1) / step : 0;
}

int64_t rowBytesOf(const Header& header, int64_t columns) {
    return (columns * header.channels * header.depth + 7) / 8;
}

// The bytes that the rows of every pass take in the inflated data.
int64_t imageDataBytes(const Header& header) {
    const Pass* passes = header.interlaced ? adam7 : &wholePicture;
    const int32_t passTotal = header.interlaced ? 7 : 1;
    int64_t bytes = 0;
    for (int32_t p = 0; p < passTotal; ++p) {
        const int64_t columns = passCount(header.width, passes[p].x0, passes[p].dx);
        const int64_t rows = passCount(header.height, passes[p].y0, passes[p].dy);
        if (columns > 0 && rows > 0) bytes += rows * (1 + rowBytesOf(header, columns));
    }
    return bytes;
}

// Inflates one zlib stream, given in pieces, into out[0, size): the stream
// must fill it exactly and end.
struct Inflation {
    z_stream stream;
    bool begun;
    bool ended;
    uint8_t* out;
    int64_t size;
};

bool feed(Inflation& inflation, const uint8_t* data, uint32_t length, std::string& reason) {
    z_stream& stream = inflation.stream;
    stream.next_in = const_cast<uint8_t*>(data);
    stream.avail_in = length;
    while (stream.avail_in > 0 && !inflation.ended) {
        // Past the rows' end, a byte of scratch room: a stream that gives
        // anything more is too long, found without inflating it further.
        uint8_t scratch[1];
        const bool full = static_cast<int64_t>(stream.total_out) >= inflation.size;
        if (full) {
            stream.next_out = scratch;
            stream.avail_out = sizeof scratch;
        } else {
            stream.next_out = inflation.out + stream.total_out;
            stream.avail_out = static_cast<uInt>(inflation.size - static_cast<int64_t>(stream.total_out));
        }
        const int result = inflate(&stream, Z_NO_FLUSH);
        if (full && stream.avail_out == 0) {
            reason = "the image data unpack to more than the " + withThousands(inflation.size) +
                     " bytes of the picture's rows";
            return false;
        }
        if (result == Z_STREAM_END) {
            inflation.ended = true;
        } else if (result == Z_MEM_ERROR) {
            reason = "not enough memory to unpack the image data";
            return false;
        } else if (result != Z_OK) {
            reason = "the image data are damaged (not a zlib stream that can be unpacked)";
            return false;
        }
    }
    return true;
}

bool finish(const Inflation& inflation, std::string& reason) {
    const int64_t got = static_cast<int64_t>(inflation.stream.total_out);
    // Every byte of the rows, but the stream's last block or its Adler-32
    // never came.
    if (!inflation.ended && got == inflation.size) {
        reason = "the image data do not end: their zlib stream stops after the " + withThousands(got) +
                 " bytes of the picture's rows";
        return false;
    }
    if (!inflation.ended || got < inflation.size) {
        reason = "the image data end early: they unpack to " + withThousands(got) + " of the " +
                 withThousands(inflation.size) + " bytes of the picture's rows";
        return false;
    }
    return true;
}

uint8_t paeth(int32_t a, int32_t b, int32_t c) {
    const int32_t p = a + b - c;
    const int32_t pa = p > a ? p - a : a - p;
    const int32_t pb = p > b ? p - b : b - p;
    const int32_t pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Undoes the filters of one pass's rows, in place; `previous` is 0 for the
// first row. `bpp` is the bytes of a pixel (1 below 8 bits).
bool unfilterPass(uint8_t* data, int64_t rows, int64_t rowBytes, int64_t bpp, int32_t pass, std::string& reason) {
    const uint8_t* above = nullptr;
    for (int64_t y = 0; y < rows; ++y) {
        uint8_t* line = data + y * (1 + rowBytes);
        const uint8_t type = line[0];
        uint8_t* x = line + 1;
        if (type > filterPaeth) {
            reason = "row " + withThousands(y) + (pass >= 0 ? " of interlace pass " + std::to_string(pass + 1) : "") +
                     " has filter type " + std::to_string(type) + ", which PNG does not have";
            return false;
        }
        for (int64_t i = 0; i < rowBytes; ++i) {
            const int32_t a = i >= bpp ? x[i - bpp] : 0;
            const int32_t b = above != nullptr ? above[i] : 0;
            const int32_t c = i >= bpp && above != nullptr ? above[i - bpp] : 0;
            int32_t predicted = 0;  // filterNone
            if (type == filterSub) predicted = a;
            else if (type == filterUp) predicted = b;
            else if (type == filterAverage) predicted = (a + b) / 2;
            else if (type == filterPaeth) predicted = paeth(a, b, c);
            x[i] = static_cast<uint8_t>(x[i] + predicted);
        }
        above = x;
    }
    return true;
}

// Sample `channel` of pixel `column` of an unfiltered row.
uint32_t sampleAt(const uint8_t* row, const Header& header, int64_t column, int32_t channel) {
    const int32_t depth = header.depth;
    if (depth == 16) return loadBig16(row + 2 * (column * header.channels + channel));
    if (depth == 8) return row[column * header.channels + channel];
    const int64_t bit = column * depth;  // one channel below 8 bits
    const int32_t shift = static_cast<int32_t>(8 - depth - bit % 8);
    return static_cast<uint32_t>(row[bit / 8]) >> shift & ((1u << depth) - 1);
}

// The transparency of tRNS, where it applies.
struct Transparency {
    bool present;
    uint32_t key[3];  // grey (key[0]) or red, green, blue, at the file's depth
};

// Every pixel of one pass's unfiltered rows into the picture.
void placePass(const uint8_t* data, const Header& header, const Pass& pass, int64_t columns, int64_t rows,
               const Transparency& transparency, FilePicture& picture) {
    const int64_t rowBytes = rowBytesOf(header, columns);
    const bool grey = header.colourType == colourGrey || header.colourType == colourGreyAlpha;
    const bool alpha = header.colourType == colourGreyAlpha || header.colourType == colourRgbAlpha;
    for (int64_t j = 0; j < rows; ++j) {
        const uint8_t* row = data + j * (1 + rowBytes) + 1;
        const int64_t y = pass.y0 + j * pass.dy;
        for (int64_t i = 0; i < columns; ++i) {
            const int64_t p = y * header.width + pass.x0 + i * pass.dx;
            if (header.colourType == colourIndexed) {
                picture.indices[p] = static_cast<uint8_t>(sampleAt(row, header, i, 0));
                continue;
            }
            uint32_t* fields = picture.fields + p * pictureChannels;
            if (grey) {
                fields[redChannel] = fields[greenChannel] = fields[blueChannel] = sampleAt(row, header, i, 0);
            } else {
                for (int32_t c = redChannel; c <= blueChannel; ++c) fields[c] = sampleAt(row, header, i, c);
            }
            if (alpha) {
                fields[alphaChannel] = sampleAt(row, header, i, header.channels - 1);
            } else if (transparency.present) {
                const bool keyed = grey ? fields[redChannel] == transparency.key[0]
                                        : fields[redChannel] == transparency.key[0] &&
                                              fields[greenChannel] == transparency.key[1] &&
                                              fields[blueChannel] == transparency.key[2];
                fields[alphaChannel] = keyed ? 0 : 1;
            } else {
                fields[alphaChannel] = 0;
            }
        }
    }
}

// tRNS as the colour type gives it meaning: alpha for the first entries of
// the palette, or the one transparent colour (its samples at the file's
// depth). One that does not fit its colour type is skipped, as an
// ancillary chunk may be.
void readTransparency(const uint8_t* data, uint32_t length, const Header& header, Transparency& transparency,
                      FilePicture& picture) {
    const uint32_t sampleMask = header.depth == 16 ? 0xFFFFu : (1u << header.depth) - 1;
    if (header.colourType == colourIndexed) {
        const uint32_t entries = length < pictureTableEntries ? length : pictureTableEntries;
        for (uint32_t i = 0; i < entries; ++i) picture.tableAlpha[i] = data[i];
    } else if (header.colourType == colourGrey && length == 2) {
        transparency.present = true;
        transparency.key[0] = loadBig16(data) & sampleMask;
    } else if (header.colourType == colourRgb && length == 6) {
        transparency.present = true;
        for (int32_t c = 0; c < 3; ++c) transparency.key[c] = loadBig16(data + 2 * c) & sampleMask;
    }
}

void readPalette(const uint8_t* data, uint32_t entries, FilePicture& picture) {
    for (uint32_t i = 0; i < entries; ++i) {
        picture.table[i][0] = data[3 * i];
        picture.table[i][1] = data[3 * i + 1];
        picture.table[i][2] = data[3 * i + 2];
    }
    picture.tableSize = static_cast<int32_t>(entries);
}

void setFields(const Header& header, const Transparency& transparency, FilePicture& picture) {
    picture.width = static_cast<int32_t>(header.width);
    picture.height = static_cast<int32_t>(header.height);
    picture.indexed = header.colourType == colourIndexed;
    picture.bitsPerPixel = header.channels * header.depth;
    const bool alpha = header.colourType == colourGreyAlpha || header.colourType == colourRgbAlpha;
    for (int32_t c = 0; c < pictureChannels; ++c) {
        if (picture.indexed) picture.fieldBits[c] = 0;
        else if (c != alphaChannel) picture.fieldBits[c] = header.depth;
        else picture.fieldBits[c] = alpha ? header.depth : transparency.present ? 1 : 0;
    }
}

// The rows inflated into `data`, unfiltered and placed pass by pass.
bool placeImage(uint8_t* data, const Header& header, const Transparency& transparency, FilePicture& picture,
                std::string& reason) {
    const Pass* passes = header.interlaced ? adam7 : &wholePicture;
    const int32_t passTotal = header.interlaced ? 7 : 1;
    const int64_t bpp = (header.channels * header.depth + 7) / 8;
    for (int32_t p = 0; p < passTotal; ++p) {
        const int64_t columns = passCount(header.width, passes[p].x0, passes[p].dx);
        const int64_t rows = passCount(header.height, passes[p].y0, passes[p].dy);
        if (columns == 0 || rows == 0) continue;
        const int64_t rowBytes = rowBytesOf(header, columns);
        if (!unfilterPass(data, rows, rowBytes, bpp, header.interlaced ? p : -1, reason)) return false;
        placePass(data, header, passes[p], columns, rows, transparency, picture);
        data += rows * (1 + rowBytes);
    }
    return true;
}

// What the chunks seen so far allow next.
struct ChunkOrder {
    bool header;
    bool palette;
    bool imageData;
    bool imageDataEnded;  // a chunk other than IDAT came after IDAT
};

// The chunk walk: every CRC, the order of the critical chunks, IHDR read
// and the shape checked before the image data are inflated into `raw`.
bool readChunks(const uint8_t* bytes, int64_t size, const PictureShape* shapes, int32_t shapeCount,
                FilePicture& picture, Header& header, Transparency& transparency, std::vector<uint8_t>& raw,
                std::string& reason) {
    ChunkOrder order{};
    Inflation inflation{};
    int64_t at = signatureBytes;
    bool done = false;
    bool good = true;
    while (good && !done) {
        if (at == size) {
            reason = order.header ? "ends without an IEND chunk" : "has no IHDR chunk";
            good = false;
            break;
        }
        if (size - at < chunkOverhead || loadBig32(bytes + at) > size - at - chunkOverhead) {
            reason = "cut short: the file ends inside the chunk" + atOffset(at);
            good = false;
            break;
        }
        const uint32_t length = loadBig32(bytes + at);
        const uint8_t* type = bytes + at + 4;
        const uint8_t* data = type + 4;
        if (length > longestChunk || !isLetter(type[0]) || !isLetter(type[1]) || !isLetter(type[2]) ||
            !isLetter(type[3])) {
            reason = "has a chunk that is not one" + atOffset(at);
            good = false;
            break;
        }
        if (crc32Of(0, type, length + 4u) != loadBig32(data + length)) {
            reason = "the CRC of the " + typeText(type) + " chunk" + atOffset(at) + " does not match its bytes";
            good = false;
            break;
        }
        const bool critical = type[0] >= 'A' && type[0] <= 'Z';
        if (!order.header && !isType(type, "IHDR")) {
            reason = "begins with a " + typeText(type) + " chunk, not IHDR";
            good = false;
        } else if (isType(type, "IHDR")) {
            if (order.header) {
                reason = "has a second IHDR chunk" + atOffset(at);
                good = false;
            } else {
                order.header = true;
                good = readHeader(data, length, shapes, shapeCount, header, reason);
                if (good) {
                    try {
                        raw.assign(static_cast<size_t>(imageDataBytes(header)), 0);
                    } catch (const std::bad_alloc&) {
                        reason = "not enough memory to unpack the image data";
                        good = false;
                    }
                }
            }
        } else if (isType(type, "PLTE")) {
            if (order.palette || order.imageData) {
                reason = std::string(order.imageData ? "has a PLTE chunk after IDAT" : "has a second PLTE chunk") +
                         atOffset(at);
                good = false;
            } else if (header.colourType == colourGrey || header.colourType == colourGreyAlpha) {
                reason = "has a PLTE chunk, which a grey picture may not have";
                good = false;
            } else if (length == 0 || length % 3 != 0 || length > 3 * pictureTableEntries) {
                reason = "the PLTE chunk has " + withThousands(length) + " bytes, not 1 to 256 entries of 3";
                good = false;
            } else {
                order.palette = true;
                if (header.colourType == colourIndexed) readPalette(data, length / 3, picture);
            }
        } else if (isType(type, "IDAT")) {
            if (order.imageDataEnded) {
                reason = "has IDAT chunks that do not follow one another" + atOffset(at);
                good = false;
            } else if (header.colourType == colourIndexed && !order.palette) {
                reason = "has no PLTE chunk before its image data";
                good = false;
            } else {
                if (!inflation.begun) {
                    inflation.begun = true;
                    inflation.out = raw.data();
                    inflation.size = static_cast<int64_t>(raw.size());
                    if (inflateInit(&inflation.stream) != Z_OK) {
                        reason = "not enough memory to unpack the image data";
                        inflation.begun = false;
                        good = false;
                    }
                }
                order.imageData = true;
                good = good && feed(inflation, data, length, reason);
            }
        } else if (isType(type, "IEND")) {
            if (!order.imageData) {
                reason = "has no IDAT chunk";
                good = false;
            } else {
                good = finish(inflation, reason);
                done = true;
            }
        } else if (critical) {
            reason = "has the unknown critical chunk " + typeText(type) + atOffset(at);
            good = false;
        } else if (isType(type, "tRNS") && !order.imageData) {
            readTransparency(data, length, header, transparency, picture);
        }
        if (order.imageData && !isType(type, "IDAT")) order.imageDataEnded = true;
        at += chunkOverhead + length;
    }
    if (inflation.begun) inflateEnd(&inflation.stream);
    return good;
}

}  // namespace

bool hasPngSignature(const uint8_t* bytes, int64_t size) {
    return size >= signatureBytes && std::memcmp(bytes, pngSignature, sizeof pngSignature) == 0;
}

bool readPng(const uint8_t* bytes, int64_t size, const PictureShape* shapes, int32_t shapeCount, FilePicture& picture,
             std::string& reason) {
    if (!hasPngSignature(bytes, size)) {
        reason = "not a PNG file";
        return false;
    }
    std::memset(picture.table, 0, sizeof picture.table);
    picture.tableSize = 0;
    Header header{};
    Transparency transparency{};
    std::vector<uint8_t> raw;
    if (!readChunks(bytes, size, shapes, shapeCount, picture, header, transparency, raw, reason)) return false;
    // A tRNS longer than the palette gives no entry beyond it alpha.
    for (int32_t i = picture.tableSize; i < pictureTableEntries; ++i) picture.tableAlpha[i] = 0xFF;
    setFields(header, transparency, picture);
    return placeImage(raw.data(), header, transparency, picture, reason);
}
