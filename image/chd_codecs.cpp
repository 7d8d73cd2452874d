#include "image/chd_codecs.h"

#include <zlib.h>

#include <cstring>
#include <new>

#include "common/big_endian.h"
#include "image/cd_sector.h"
#include "image/sector_ecc.h"

#if VARD_WITH_CHD
#include <zstd.h>
#endif
#if VARD_WITH_LZMA
#include <lzma.h>
#endif

namespace {

constexpr int32_t cdFrameBytes = subchannelSectorBytes;  // a hunk's frames: sector bytes, then subcode
constexpr int32_t mode1PAt = 2076;                       // after the EDC and the 8 zero bytes
constexpr int32_t pqBytes = rawSectorBytes - mode1PAt;   // 172 of P, 104 of Q
static_assert(pqBytes == 172 + 104, "P and Q parity end the sector");
// The smallest dictionary that an LZMA stream's properties can name.
constexpr uint32_t lzmaLeastDictionary = 4096;
constexpr uint32_t lzmaLiteralContext = 3;
constexpr uint32_t lzmaLiteralPosition = 0;
constexpr uint32_t lzmaPositionBits = 2;
constexpr uint32_t lzmaPreset = 9;
// Zstandard's highest regular level: its "ultra" levels above it take 2.4
// times as long on a CD's hunks here for 0.02 % fewer bytes.
constexpr int zstdLevel = 19;

// The compressors of the sector data and of the subcode.
enum class Squeeze { deflate, lzma, zstd };

struct CdCodec {
    uint32_t tag;
    Squeeze sectors;
    Squeeze subcode;
};

const CdCodec cdCodecs[] = {
    {chdCodecCdDeflate, Squeeze::deflate, Squeeze::deflate},
    {chdCodecCdLzma, Squeeze::lzma, Squeeze::deflate},
    {chdCodecCdZstd, Squeeze::zstd, Squeeze::zstd},
};

const CdCodec* cdCodec(uint32_t tag) {
    for (const CdCodec& c : cdCodecs)
        if (c.tag == tag) return &c;
    return nullptr;
}

bool squeezes(Squeeze s) {
    switch (s) {
    case Squeeze::deflate:
        return true;
    case Squeeze::lzma:
        return VARD_WITH_LZMA != 0;
    case Squeeze::zstd:
        return VARD_WITH_CHD != 0;
    }
    return false;
}

}  // namespace

struct ChdCompressor {
    z_stream deflater;
    bool deflaterTaken;
#if VARD_WITH_CHD
    ZSTD_CCtx* zstd;
#endif
    // The hunk split as the CD codecs take it, once for all the codecs
    // tried on it, and its subcode deflated, which two codecs share.
    std::vector<uint8_t> bitmap;
    std::vector<uint8_t> sectors;
    std::vector<uint8_t> subcode;
    std::vector<uint8_t> deflatedSubcode;
    bool subcodeDeflated;
    std::vector<uint8_t> trial;
};

namespace {

// A sector with sync whose P and Q parity are what the reader makes anew
// (encodeSectorParity: a MODE1 sector's, or a MODE2 form 1 sector's, as
// their EDC is not): the CD codecs leave out its sync and parity.
bool parityIsMadeAnew(const uint8_t* sector) {
    if (std::memcmp(sector, syncPattern, sizeof syncPattern) != 0) return false;
    uint8_t copy[rawSectorBytes];
    std::memcpy(copy, sector, sizeof copy);
    encodeSectorParity(copy);
    return std::memcmp(copy + mode1PAt, sector + mode1PAt, pqBytes) == 0;
}

void split(ChdCompressor& c, const uint8_t* hunk, uint32_t hunkBytes) {
    const uint32_t frames = hunkBytes / cdFrameBytes;
    c.bitmap.assign((frames + 7) / 8, 0);
    c.sectors.resize(size_t{frames} * rawSectorBytes);
    c.subcode.resize(size_t{frames} * subchannelBytes);
    for (uint32_t f = 0; f < frames; ++f) {
        const uint8_t* frame = hunk + size_t{f} * cdFrameBytes;
        uint8_t* sector = c.sectors.data() + size_t{f} * rawSectorBytes;
        std::memcpy(sector, frame, rawSectorBytes);
        std::memcpy(c.subcode.data() + size_t{f} * subchannelBytes, frame + rawSectorBytes, subchannelBytes);
        if (parityIsMadeAnew(sector)) {
            c.bitmap[f / 8] = static_cast<uint8_t>(c.bitmap[f / 8] | 1u << (f % 8));
            std::memset(sector, 0, sizeof syncPattern);
            std::memset(sector + mode1PAt, 0, pqBytes);
        }
    }
    c.subcodeDeflated = false;
}

// Each compressor appends `count` bytes compressed to `out`; false if it
// fails.
bool deflateRaw(ChdCompressor& c, const uint8_t* bytes, size_t count, std::vector<uint8_t>& out) {
    if (!c.deflaterTaken) {
        c.deflater = z_stream{};
        if (deflateInit2(&c.deflater, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return false;
        c.deflaterTaken = true;
    } else if (deflateReset(&c.deflater) != Z_OK) {
        return false;
    }
    z_stream& z = c.deflater;
    const size_t start = out.size();
    out.resize(start + deflateBound(&z, static_cast<uLong>(count)));
    z.next_in = const_cast<Bytef*>(bytes);
    z.avail_in = static_cast<uInt>(count);
    z.next_out = out.data() + start;
    z.avail_out = static_cast<uInt>(out.size() - start);
    const int status = deflate(&z, Z_FINISH);
    if (status != Z_STREAM_END) return false;
    out.resize(start + (out.size() - start - z.avail_out));
    return true;
}

bool lzmaRaw(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out) {
#if VARD_WITH_LZMA
    lzma_options_lzma options{};
    if (lzma_lzma_preset(&options, lzmaPreset)) return false;
    // The dictionary need hold no more than the data: a larger one only
    // takes memory, and the readers' dictionary for the hunk holds this.
    options.dict_size = count > lzmaLeastDictionary ? static_cast<uint32_t>(count) : lzmaLeastDictionary;
    options.lc = lzmaLiteralContext;
    options.lp = lzmaLiteralPosition;
    options.pb = lzmaPositionBits;
    options.ext_flags = 0;  // no end marker: the reader knows the size
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    const size_t start = out.size();
    // LZMA grows incompressible data by a little; such a hunk is stored.
    out.resize(start + count + count / 8 + 64);
    size_t written = 0;
    const lzma_ret status = lzma_raw_buffer_encode(filters, nullptr, bytes, count, out.data() + start, &written,
                                                   out.size() - start);
    if (status != LZMA_OK) return false;
    out.resize(start + written);
    return true;
#else
    (void)bytes;
    (void)count;
    (void)out;
    return false;
#endif
}

bool zstdFrame(ChdCompressor& c, const uint8_t* bytes, size_t count, std::vector<uint8_t>& out) {
#if VARD_WITH_CHD
    if (c.zstd == nullptr) {
        c.zstd = ZSTD_createCCtx();
        if (c.zstd == nullptr) return false;
    }
    ZSTD_CCtx_reset(c.zstd, ZSTD_reset_session_and_parameters);
    if (ZSTD_isError(ZSTD_CCtx_setParameter(c.zstd, ZSTD_c_compressionLevel, zstdLevel))) return false;
    const size_t start = out.size();
    out.resize(start + ZSTD_compressBound(count));
    const size_t written = ZSTD_compress2(c.zstd, out.data() + start, out.size() - start, bytes, count);
    if (ZSTD_isError(written)) return false;
    out.resize(start + written);
    return true;
#else
    (void)c;
    (void)bytes;
    (void)count;
    (void)out;
    return false;
#endif
}

bool squeeze(ChdCompressor& c, Squeeze how, const uint8_t* bytes, size_t count, std::vector<uint8_t>& out) {
    switch (how) {
    case Squeeze::deflate:
        return deflateRaw(c, bytes, count, out);
    case Squeeze::lzma:
        return lzmaRaw(bytes, count, out);
    case Squeeze::zstd:
        return zstdFrame(c, bytes, count, out);
    }
    return false;
}

}  // namespace

ChdCompressor* takeChdCompressor() {
    ChdCompressor* c = new (std::nothrow) ChdCompressor{};
    return c;
}

void giveBackChdCompressor(ChdCompressor*& compressor) {
    if (compressor == nullptr) return;
    if (compressor->deflaterTaken) deflateEnd(&compressor->deflater);
#if VARD_WITH_CHD
    ZSTD_freeCCtx(compressor->zstd);
#endif
    delete compressor;
    compressor = nullptr;
}

bool chdWritesCodec(uint32_t tag) {
    const CdCodec* codec = cdCodec(tag);
    return codec != nullptr && squeezes(codec->sectors) && squeezes(codec->subcode);
}

namespace {

// The split hunk of `hunkBytes` in the layout of `codec`.
bool compressSplit(ChdCompressor& c, const CdCodec& codec, uint32_t hunkBytes, std::vector<uint8_t>& compressed) {
    const uint32_t lengthBytes = hunkBytes < 65536 ? 2 : 3;
    compressed.assign(c.bitmap.begin(), c.bitmap.end());
    compressed.resize(c.bitmap.size() + lengthBytes, 0);
    if (!squeeze(c, codec.sectors, c.sectors.data(), c.sectors.size(), compressed)) return false;
    const size_t sectorBytes = compressed.size() - c.bitmap.size() - lengthBytes;
    if (sectorBytes >= size_t{1} << (8 * lengthBytes)) return false;
    storeBig(compressed.data() + c.bitmap.size(), sectorBytes, static_cast<int32_t>(lengthBytes));
    if (codec.subcode != Squeeze::deflate) return squeeze(c, codec.subcode, c.subcode.data(), c.subcode.size(), compressed);
    // Deflated once for the codecs that share it.
    if (!c.subcodeDeflated) {
        c.deflatedSubcode.clear();
        if (!deflateRaw(c, c.subcode.data(), c.subcode.size(), c.deflatedSubcode)) return false;
        c.subcodeDeflated = true;
    }
    compressed.insert(compressed.end(), c.deflatedSubcode.begin(), c.deflatedSubcode.end());
    return true;
}

bool takesHunk(uint32_t hunkBytes) { return hunkBytes > 0 && hunkBytes % cdFrameBytes == 0; }

}  // namespace

bool compressCdHunk(ChdCompressor& c, uint32_t tag, const uint8_t* hunk, uint32_t hunkBytes,
                    std::vector<uint8_t>& compressed) {
    const CdCodec* codec = cdCodec(tag);
    if (codec == nullptr || !chdWritesCodec(tag) || !takesHunk(hunkBytes)) return false;
    split(c, hunk, hunkBytes);
    return compressSplit(c, *codec, hunkBytes, compressed);
}

int32_t compressChdHunk(ChdCompressor& c, const uint32_t (&compressors)[chdCompressorSlots], const uint8_t* hunk,
                        uint32_t hunkBytes, std::vector<uint8_t>& compressed) {
    int32_t best = -1;
    if (!takesHunk(hunkBytes)) return best;
    split(c, hunk, hunkBytes);
    for (int32_t slot = 0; slot < chdCompressorSlots; ++slot) {
        bool earlier = false;  // a codec named twice is tried once
        for (int32_t s = 0; s < slot; ++s) earlier = earlier || compressors[s] == compressors[slot];
        if (earlier || !chdWritesCodec(compressors[slot])) continue;
        if (!compressSplit(c, *cdCodec(compressors[slot]), hunkBytes, c.trial)) continue;
        const size_t limit = best < 0 ? hunkBytes : compressed.size();
        if (c.trial.size() < limit) {
            compressed.swap(c.trial);
            best = slot;
        }
    }
    return best;
}
