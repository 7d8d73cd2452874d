#include "vardpack/bmp_read.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/little_endian.h"
#include "common/thousands.h"

// The layout of a bitmap file: BITMAPFILEHEADER (14 bytes: "BM", the file
// size, two reserved words, the offset of the pixels), then one of the info
// headers, whose first field is its own size, then (a 40-byte header with
// bit fields only) the colour masks, then the colour table, then the pixels
// at the offset the file header gives. Rows are padded to a multiple of 4
// bytes and go bottom row first, or top row first when the height is
// negative. RLE data are pairs of bytes: a count and what to repeat, or 0
// and an escape (0 end of line, 1 end of bitmap, 2 a move right and up,
// 3-255 that many pixels as they are, padded to a multiple of 2 bytes).
//
// The file size in the file header and biSizeImage are ignored: writers get
// them wrong, and the real size is known. So are biPlanes, the resolution,
// biClrImportant and the colour space fields of V4 and V5.

namespace {

constexpr int64_t fileHeaderBytes = 14;
constexpr int64_t pixelOffsetField = 10;  // bfOffBits, in the file header
constexpr int32_t coreHeaderBytes = 12;   // BITMAPCOREHEADER
constexpr int32_t infoHeaderBytes = 40;   // BITMAPINFOHEADER
constexpr int32_t rgbMasksHeaderBytes = 52;
constexpr int32_t rgbaMasksHeaderBytes = 56;
constexpr int32_t v4HeaderBytes = 108;
constexpr int32_t v5HeaderBytes = 124;
constexpr int32_t maskBytes = 4;

static_assert(fileHeaderBytes + infoHeaderBytes == 54, "the headers vard writes");
static_assert(infoHeaderBytes + 3 * maskBytes == rgbMasksHeaderBytes, "52: the red, green and blue masks");
static_assert(rgbMasksHeaderBytes + maskBytes == rgbaMasksHeaderBytes, "56: the alpha mask too");

// biCompression.
constexpr uint32_t compressionNone = 0;
constexpr uint32_t compressionRle8 = 1;
constexpr uint32_t compressionRle4 = 2;
constexpr uint32_t compressionBitFields = 3;
constexpr uint32_t compressionAlphaBitFields = 6;

// The RLE escapes, after a count of 0.
constexpr uint8_t rleEndOfLine = 0;
constexpr uint8_t rleEndOfBitmap = 1;
constexpr uint8_t rleDelta = 2;

// What the headers say, checked.
struct Layout {
    int64_t width;
    int64_t height;  // rows, positive
    bool topDown;
    int32_t bits;
    uint32_t compression;
    uint32_t clrUsed;        // biClrUsed; 0 after a core header
    int64_t tableAt;         // where the colour table begins
    int32_t tableEntryBytes; // 3 after a core header, else 4
    int64_t pixelsAt;
    uint32_t masks[pictureChannels];  // red, green, blue, alpha (0: none), for 16 and 32 bits
};

std::string cutShort(const char* what, int64_t need, int64_t size) {
    return std::string("cut short: the ") + what + " need " + withThousands(need) + " bytes, the file has " +
           withThousands(size);
}

int32_t lowestSetBit(uint32_t mask) {
    int32_t shift = 0;
    while ((mask & 1u) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

int32_t setBits(uint32_t mask) {
    int32_t count = 0;
    for (; mask != 0; mask &= mask - 1) ++count;
    return count;
}

bool isOneRun(uint32_t mask) {
    const uint32_t run = mask == 0 ? 0 : mask >> lowestSetBit(mask);
    return mask != 0 && (run & (run + 1)) == 0;
}

bool fitsPixel(uint32_t mask, int32_t bits) {
    return bits == 32 || (mask >> bits) == 0;
}

// A colour mask must be one run of set bits inside the pixel's bits.
bool checkMask(uint32_t mask, int32_t bits, const char* name, std::string& reason) {
    const bool oneRun = isOneRun(mask);
    const bool fits = fitsPixel(mask, bits);
    if (oneRun && fits) return true;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", mask);
    reason = std::string("the ") + name + " mask " + hex +
             (oneRun ? " does not fit in " + std::to_string(bits) + " bits" : std::string(" is not one run of bits"));
    return false;
}

// The file header's signature, and the bytes to read the info header's
// size, its first field.
bool checkFileHeader(const uint8_t* bytes, int64_t size, std::string& reason) {
    if (!hasBmpSignature(bytes, size)) {
        reason = "not a BMP file";
        return false;
    }
    if (size < fileHeaderBytes + 4) {
        reason = cutShort("headers", fileHeaderBytes + 4, size);
        return false;
    }
    return true;
}

// The info header's size: one of the kinds read, and all of it in the file.
bool readHeaderSize(const uint8_t* bytes, int64_t size, uint32_t& headerSize, std::string& reason) {
    headerSize = loadLittle32(bytes + fileHeaderBytes);
    if (headerSize != coreHeaderBytes && headerSize != infoHeaderBytes && headerSize != rgbMasksHeaderBytes &&
        headerSize != rgbaMasksHeaderBytes && headerSize != v4HeaderBytes && headerSize != v5HeaderBytes) {
        reason = "unsupported header size " + withThousands(headerSize);
        return false;
    }
    if (size < fileHeaderBytes + headerSize) {
        reason = cutShort("headers", fileHeaderBytes + headerSize, size);
        return false;
    }
    return true;
}

// The shape, the depth and the compression as the header of its size has
// them: a core header has 16-bit fields, always bottom-up rows, no
// compression and no biClrUsed; every larger header begins as the 40-byte
// one does.
void readHeaderFields(const uint8_t* header, bool core, Layout& layout) {
    layout.clrUsed = 0;
    if (core) {
        layout.width = loadLittle16(header + 4);                          // bcWidth
        layout.height = loadLittle16(header + 6);                         // bcHeight: rows go bottom-up
        layout.topDown = false;
        layout.bits = static_cast<int32_t>(loadLittle16(header + 10));    // bcBitCount
        layout.compression = compressionNone;
    } else {
        layout.width = static_cast<int32_t>(loadLittle32(header + 4));    // biWidth
        const int64_t height = static_cast<int32_t>(loadLittle32(header + 8));  // biHeight, < 0 top-down
        layout.topDown = height < 0;
        layout.height = height < 0 ? -height : height;
        layout.bits = static_cast<int32_t>(loadLittle16(header + 14));    // biBitCount
        layout.compression = loadLittle32(header + 16);                   // biCompression
        layout.clrUsed = loadLittle32(header + 32);                       // biClrUsed
    }
}

bool isBitFields(uint32_t compression) {
    return compression == compressionBitFields || compression == compressionAlphaBitFields;
}

// A depth that is read, a compression that is read, and the two together as
// the format allows them: RLE8 for 8 bits, RLE4 for 4, bit fields for 16 and
// 32.
bool checkDepthAndCompression(const Layout& layout, std::string& reason) {
    const int32_t bits = layout.bits;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        reason = "unsupported depth of " + std::to_string(bits) + " bits a pixel";
        return false;
    }
    const uint32_t compression = layout.compression;
    const bool bitFields = isBitFields(compression);
    if (compression != compressionNone && compression != compressionRle8 && compression != compressionRle4 &&
        !bitFields) {
        reason = "unsupported compression " + withThousands(compression);
        return false;
    }
    if ((compression == compressionRle8 && bits != 8) || (compression == compressionRle4 && bits != 4) ||
        (bitFields && bits != 16 && bits != 32)) {
        reason = std::string(compression == compressionRle8   ? "RLE8"
                             : compression == compressionRle4 ? "RLE4"
                                                              : "bit field") +
                 " compression cannot have " + std::to_string(bits) + " bits a pixel";
        return false;
    }
    return true;
}

// RLE data go bottom row first only.
bool checkRowOrder(const Layout& layout, std::string& reason) {
    if (layout.topDown && (layout.compression == compressionRle8 || layout.compression == compressionRle4)) {
        reason = "has top-down rows with RLE compression, which the format does not allow";
        return false;
    }
    return true;
}

// The colour masks, and where the colour table begins after them. Bit
// fields are read inside a header of 52 bytes or more, or after a 40-byte
// one (three masks, four with the alpha mask); without bit fields the masks
// are the fixed ones of the depth, with no alpha. With bit fields an alpha
// mask is read where the header has one (56 bytes or more, or the fourth
// after a 40-byte header); one that is no run of bits inside the pixel is
// none, as an alpha mask was never a reason to refuse a file.
bool readMasks(const uint8_t* bytes, int64_t size, uint32_t headerSize, Layout& layout, std::string& reason) {
    const bool bitFields = isBitFields(layout.compression);
    int64_t tableAt = fileHeaderBytes + headerSize;
    const uint8_t* masks = bytes + fileHeaderBytes + infoHeaderBytes;
    if (bitFields && headerSize == infoHeaderBytes) {
        tableAt += (layout.compression == compressionAlphaBitFields ? 4 : 3) * maskBytes;
        if (size < tableAt) {
            reason = cutShort("headers", tableAt, size);
            return false;
        }
    }
    layout.masks[alphaChannel] = 0;
    if (bitFields) {
        const char* const names[3] = {"red", "green", "blue"};
        for (int32_t i = redChannel; i <= blueChannel; ++i) {
            layout.masks[i] = loadLittle32(masks + maskBytes * i);
            if (!checkMask(layout.masks[i], layout.bits, names[i], reason)) return false;
        }
        const bool alphaMask = headerSize >= rgbaMasksHeaderBytes ||
                               (headerSize == infoHeaderBytes && layout.compression == compressionAlphaBitFields);
        const uint32_t alpha = alphaMask ? loadLittle32(masks + maskBytes * alphaChannel) : 0;
        if (isOneRun(alpha) && fitsPixel(alpha, layout.bits)) layout.masks[alphaChannel] = alpha;
    } else if (layout.bits == 16) {  // 5-5-5, the top bit unused
        layout.masks[redChannel] = 0x7C00;
        layout.masks[greenChannel] = 0x03E0;
        layout.masks[blueChannel] = 0x001F;
    } else {  // 32 bits: blue, green, red, unused
        layout.masks[redChannel] = 0x00FF0000;
        layout.masks[greenChannel] = 0x0000FF00;
        layout.masks[blueChannel] = 0x000000FF;
    }
    layout.tableAt = tableAt;
    return true;
}

// The colour table's entries (three bytes after a core header, four after
// the others) and the pixels' offset, which may not point into the headers.
bool readPixelOffset(const uint8_t* bytes, bool core, Layout& layout, std::string& reason) {
    layout.tableEntryBytes = core ? 3 : 4;
    layout.pixelsAt = loadLittle32(bytes + pixelOffsetField);
    if (layout.pixelsAt < layout.tableAt) {
        reason = "the pixels are said to begin at offset " + withThousands(layout.pixelsAt) + ", inside the headers";
        return false;
    }
    return true;
}

// Reads and checks the headers up to the pixels' offset, a step at a time
// in the order of the file; the shape is checked before anything that
// depends on it.
bool readLayout(const uint8_t* bytes, int64_t size, const PictureShape* shapes, int32_t shapeCount, Layout& layout,
                std::string& reason) {
    uint32_t headerSize = 0;
    if (!checkFileHeader(bytes, size, reason) || !readHeaderSize(bytes, size, headerSize, reason)) return false;
    const bool core = headerSize == coreHeaderBytes;
    readHeaderFields(bytes + fileHeaderBytes, core, layout);
    return checkDepthAndCompression(layout, reason) &&
           acceptShape(layout.width, layout.height, shapes, shapeCount, reason) &&
           checkRowOrder(layout, reason) && readMasks(bytes, size, headerSize, layout, reason) &&
           readPixelOffset(bytes, core, layout, reason);
}

// The colour table, for 1, 4 and 8 bits: biClrUsed entries (0: 2^bits; more
// than 2^bits: 2^bits), as many of them as lie before the pixels and inside
// the file.
void readTable(const uint8_t* bytes, int64_t size, const Layout& layout, FilePicture& picture) {
    std::memset(picture.table, 0, sizeof picture.table);
    picture.tableSize = 0;
    if (layout.bits > 8) return;
    const int64_t full = int64_t{1} << layout.bits;
    const int64_t declared = layout.clrUsed == 0 || layout.clrUsed > full ? full : layout.clrUsed;
    const int64_t tableEnd = layout.pixelsAt < size ? layout.pixelsAt : size;
    const int64_t room = tableEnd > layout.tableAt ? (tableEnd - layout.tableAt) / layout.tableEntryBytes : 0;
    const int64_t entries = declared < room ? declared : room;
    for (int64_t i = 0; i < entries; ++i) {
        const uint8_t* entry = bytes + layout.tableAt + i * layout.tableEntryBytes;  // blue, green, red[, 0]
        picture.table[i][0] = entry[2];
        picture.table[i][1] = entry[1];
        picture.table[i][2] = entry[0];
    }
    picture.tableSize = static_cast<int32_t>(entries);
}

// The width of each channel's field: none for an indexed file, 8 for each
// colour of 24 bits, the masks' widths for 16 and 32 bits.
void setFieldBits(const Layout& layout, FilePicture& picture) {
    for (int32_t c = 0; c < pictureChannels; ++c) {
        if (layout.bits <= 8) picture.fieldBits[c] = 0;
        else if (layout.bits == 24) picture.fieldBits[c] = c == alphaChannel ? 0 : 8;
        else picture.fieldBits[c] = setBits(layout.masks[c]);
    }
}

// Uncompressed rows, each rowBytes long; the last row's padding may be
// missing, as nothing is read from it.
bool readRows(const uint8_t* bytes, int64_t size, const Layout& layout, FilePicture& picture, std::string& reason) {
    const int64_t width = layout.width;
    const int64_t bits = layout.bits;
    const int64_t usedBytes = (width * bits + 7) / 8;
    const int64_t rowBytes = (width * bits + 31) / 32 * 4;
    const int64_t need = layout.pixelsAt + rowBytes * (layout.height - 1) + usedBytes;
    if (need > size) {
        reason = cutShort("pixels", need, size);
        return false;
    }
    // Where each field begins in a pixel of 16 or 32 bits.
    int32_t shifts[pictureChannels];
    for (int32_t c = 0; c < pictureChannels; ++c) shifts[c] = layout.masks[c] == 0 ? 0 : lowestSetBit(layout.masks[c]);
    for (int64_t fileRow = 0; fileRow < layout.height; ++fileRow) {
        const int64_t y = layout.topDown ? fileRow : layout.height - 1 - fileRow;
        const uint8_t* row = bytes + layout.pixelsAt + fileRow * rowBytes;
        const size_t first = static_cast<size_t>(y * width);
        if (bits <= 8) {
            // The leftmost pixel in the byte's top bits.
            const uint32_t valueMask = (1u << bits) - 1;
            for (int64_t x = 0; x < width; ++x) {
                const int64_t bit = x * bits;
                const int32_t shift = static_cast<int32_t>(8 - bits - bit % 8);
                picture.indices[first + static_cast<size_t>(x)] =
                    static_cast<uint8_t>(static_cast<uint32_t>(row[bit / 8]) >> shift & valueMask);
            }
        } else if (bits == 24) {
            uint32_t* fields = picture.fields + first * static_cast<size_t>(pictureChannels);
            for (int64_t x = 0; x < width; ++x, fields += pictureChannels) {
                const uint8_t* p = row + 3 * x;  // blue, green, red
                fields[redChannel] = p[2];
                fields[greenChannel] = p[1];
                fields[blueChannel] = p[0];
                fields[alphaChannel] = 0;
            }
        } else {
            uint32_t* fields = picture.fields + first * static_cast<size_t>(pictureChannels);
            for (int64_t x = 0; x < width; ++x, fields += pictureChannels) {
                const uint32_t value = bits == 16 ? loadLittle16(row + 2 * x) : loadLittle32(row + 4 * x);
                for (int32_t c = 0; c < pictureChannels; ++c) fields[c] = (value & layout.masks[c]) >> shifts[c];
            }
        }
    }
    return true;
}

// RLE8 and RLE4, bottom-up. Pixels that no code sets (passed over by a
// delta, an end of line or an early end of bitmap) stay index 0; pixels
// that a code puts past a row's end are dropped. Decoding stops at the end
// of bitmap or when every row has been passed; data that run out before
// either are cut short.
bool readRle(const uint8_t* bytes, int64_t size, const Layout& layout, FilePicture& picture, std::string& reason) {
    const int64_t width = layout.width;
    const int64_t height = layout.height;
    const bool four = layout.compression == compressionRle4;
    std::memset(picture.indices, 0, static_cast<size_t>(width * height));
    int64_t at = layout.pixelsAt;
    int64_t x = 0;
    int64_t row = 0;  // from the bottom
    auto put = [&](int64_t count, auto valueOf) {
        const int64_t end = x + count < width ? x + count : width;
        uint8_t* line = picture.indices + (height - 1 - row) * width;
        for (int64_t k = 0; x + k < end; ++k) line[x + k] = valueOf(k);
        x = end;
    };
    auto stopped = [&] {
        reason = "cut short: the compressed pixels end after " + withThousands(row) + " of " +
                 withThousands(height) + " rows";
        return false;
    };
    while (row < height) {
        if (size - at < 2) return stopped();
        const uint8_t count = bytes[at];
        const uint8_t code = bytes[at + 1];
        at += 2;
        if (count > 0) {  // `count` pixels of `code`; in RLE4 its two nibbles by turns, the high one first
            put(count, [&](int64_t k) {
                return four ? static_cast<uint8_t>(k % 2 == 0 ? code >> 4 : code & 15) : code;
            });
        } else if (code == rleEndOfLine) {
            x = 0;
            ++row;
        } else if (code == rleEndOfBitmap) {
            break;
        } else if (code == rleDelta) {
            if (size - at < 2) return stopped();
            x = x + bytes[at] < width ? x + bytes[at] : width;
            row += bytes[at + 1];
            at += 2;
        } else {  // `code` pixels as they are
            const int64_t dataBytes = four ? (code + 1) / 2 : code;
            const int64_t padded = dataBytes + dataBytes % 2;
            if (size - at < padded) return stopped();
            const uint8_t* data = bytes + at;
            put(code, [&](int64_t k) {
                return four ? static_cast<uint8_t>(k % 2 == 0 ? data[k / 2] >> 4 : data[k / 2] & 15) : data[k];
            });
            at += padded;
        }
    }
    return true;
}

}  // namespace

bool hasBmpSignature(const uint8_t* bytes, int64_t size) {
    return size >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

bool readBmp(const uint8_t* bytes, int64_t size, const PictureShape* shapes, int32_t shapeCount, FilePicture& picture,
             std::string& reason) {
    Layout layout{};
    if (!readLayout(bytes, size, shapes, shapeCount, layout, reason)) return false;
    picture.width = static_cast<int32_t>(layout.width);
    picture.height = static_cast<int32_t>(layout.height);
    picture.bitsPerPixel = layout.bits;
    picture.indexed = layout.bits <= 8;
    readTable(bytes, size, layout, picture);
    setFieldBits(layout, picture);
    const bool rle = layout.compression == compressionRle8 || layout.compression == compressionRle4;
    return rle ? readRle(bytes, size, layout, picture, reason) : readRows(bytes, size, layout, picture, reason);
}
