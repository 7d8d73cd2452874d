#include "image/chd_write.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "common/big_endian.h"
#include "common/sha1.h"
#include "image/cd_sector.h"
#include "host/file_seek.h"
#include "image/sector_ecc.h"

namespace {

// A metadata entry: a 16-byte header (its tag, 4 bytes; its flags, 1; the
// length of its data, 3; the file offset of the next entry, 8, 0 for none),
// then its data. Flag 1 puts the entry into the overall SHA-1.
constexpr int32_t metaHeaderBytes = 16;
constexpr uint8_t metaChecksummed = 0x01;
// More entries than any CD's tracks make: a chain that loops is cut here.
constexpr int32_t mostMetaEntries = 4096;

constexpr int32_t cdFrameBytes = subchannelSectorBytes;  // a hunk's frames: sector bytes, then subcode
constexpr int32_t mode1PAt = 2076;                       // after the EDC and the 8 zero bytes
constexpr int32_t pqBytes = rawSectorBytes - mode1PAt;   // 172 of P, 104 of Q
static_assert(pqBytes == 172 + 104, "P and Q parity end the sector");

struct MetaEntry {
    uint32_t tag;
    uint8_t flags;
    std::vector<uint8_t> data;
};

bool readAt(std::FILE* file, uint64_t offset, uint8_t* bytes, size_t count) {
    return seekFile(file, static_cast<int64_t>(offset)) && std::fread(bytes, 1, count, file) == count;
}

bool readMetadata(const ChdSource& source, std::vector<MetaEntry>& entries) {
    const uint64_t size = static_cast<uint64_t>(source.fileBytes);
    for (uint64_t at = source.header.metaOffset; at != 0;) {
        uint8_t header[metaHeaderBytes];
        if (entries.size() >= mostMetaEntries || at > size || metaHeaderBytes > size - at ||
            !readAt(source.file, at, header, sizeof header))
            return false;
        MetaEntry e{static_cast<uint32_t>(loadBig(header, 4)), header[4], {}};
        e.data.resize(static_cast<size_t>(loadBig(header + 5, 3)));
        if (e.data.size() > size - at - metaHeaderBytes ||
            (!e.data.empty() && std::fread(e.data.data(), 1, e.data.size(), source.file) != e.data.size()))
            return false;
        entries.push_back(std::move(e));
        at = loadBig(header + 8, 8);
    }
    return true;
}

// The overall SHA-1: of the raw SHA-1, then of each checksummed metadata
// entry's tag and the SHA-1 of its data (24 bytes each), those in
// increasing order of their bytes.
void overallSha1(const uint8_t (&raw)[chdSha1Bytes], const std::vector<MetaEntry>& entries, uint8_t (&digest)[chdSha1Bytes]) {
    std::vector<std::vector<uint8_t>> hashes;
    for (const MetaEntry& e : entries) {
        if ((e.flags & metaChecksummed) == 0) continue;
        std::vector<uint8_t> item(4 + sha1Bytes);
        storeBig(item.data(), e.tag, 4);
        Sha1 hash;
        startSha1(hash);
        addSha1(hash, e.data.data(), e.data.size());
        finishSha1(hash, item.data() + 4);
        hashes.push_back(std::move(item));
    }
    std::sort(hashes.begin(), hashes.end());
    Sha1 hash;
    startSha1(hash);
    addSha1(hash, raw, chdSha1Bytes);
    for (const auto& item : hashes) addSha1(hash, item.data(), item.size());
    finishSha1(hash, digest);
}

bool deflateRaw(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    const size_t start = out.size();
    out.resize(start + deflateBound(&z, static_cast<uLong>(count)));
    z.next_in = const_cast<Bytef*>(bytes);
    z.avail_in = static_cast<uInt>(count);
    z.next_out = out.data() + start;
    z.avail_out = static_cast<uInt>(out.size() - start);
    const int status = deflate(&z, Z_FINISH);
    const size_t written = z.total_out;
    deflateEnd(&z);
    if (status != Z_STREAM_END) return false;
    out.resize(start + written);
    return true;
}

// A MODE1 sector whose EDC and parity all check: the CD codecs leave out
// its sync and parity, which the reader makes anew from the rest.
bool parityIsMadeAnew(const uint8_t* sector) {
    if (std::memcmp(sector, syncPattern, sizeof syncPattern) != 0 || sector[sectorModeAt] != 1) return false;
    uint8_t copy[rawSectorBytes];
    std::memcpy(copy, sector, sizeof copy);
    encodeMode1Sector(copy);
    return std::memcmp(copy, sector, sizeof copy) == 0;
}

// Where hunks are written and how far the output has got.
struct Output {
    std::FILE* file;
    uint64_t at;
    std::string& reason;
};

bool put(Output& out, const uint8_t* bytes, size_t count) {
    if (count > 0 && std::fwrite(bytes, 1, count, out.file) != count) {
        out.reason = "cannot write the new CHD";
        return false;
    }
    out.at += count;
    return true;
}

bool copyStored(const ChdSource& source, const ChdMapEntry& e, std::vector<uint8_t>& buffer, Output& out) {
    buffer.resize(e.length);
    if (!readAt(source.file, e.offset, buffer.data(), buffer.size())) {
        out.reason = "cannot read the CHD";
        return false;
    }
    return put(out, buffer.data(), buffer.size());
}

int32_t slotOf(const ChdHeader& header, uint32_t codec) {
    for (int32_t s = 0; s < chdCompressorSlots; ++s)
        if (header.compressors[s] == codec) return s;
    return -1;
}

}  // namespace

bool openChdSource(std::FILE* file, ChdSource& source, std::string& reason) {
    source.file = file;
    source.fileBytes = fileEnd(file);
    if (!readChdMap(file, source.fileBytes, source.header, source.map, reason)) return false;
    const bool parent = std::any_of(std::begin(source.header.parentSha1), std::end(source.header.parentSha1),
                                    [](uint8_t b) { return b != 0; }) ||
                        std::any_of(source.map.begin(), source.map.end(),
                                    [](const ChdMapEntry& e) { return e.type == ChdHunkType::parent; });
    if (parent) {
        reason = "a CHD that needs a parent CHD";
        return false;
    }
    return true;
}

bool compressCdDeflateHunk(const uint8_t* hunk, uint32_t hunkBytes, std::vector<uint8_t>& compressed) {
    if (hunkBytes == 0 || hunkBytes % cdFrameBytes != 0) return false;
    const uint32_t frames = hunkBytes / cdFrameBytes;
    const uint32_t bitmapBytes = (frames + 7) / 8;
    const uint32_t lengthBytes = hunkBytes < 65536 ? 2 : 3;
    std::vector<uint8_t> sectors(size_t{frames} * rawSectorBytes);
    std::vector<uint8_t> subcode(size_t{frames} * subchannelBytes);
    compressed.assign(bitmapBytes + lengthBytes, 0);
    for (uint32_t f = 0; f < frames; ++f) {
        const uint8_t* frame = hunk + size_t{f} * cdFrameBytes;
        uint8_t* sector = sectors.data() + size_t{f} * rawSectorBytes;
        std::memcpy(sector, frame, rawSectorBytes);
        std::memcpy(subcode.data() + size_t{f} * subchannelBytes, frame + rawSectorBytes, subchannelBytes);
        if (parityIsMadeAnew(sector)) {
            compressed[f / 8] = static_cast<uint8_t>(compressed[f / 8] | 1u << (f % 8));
            std::memset(sector, 0, sizeof syncPattern);
            std::memset(sector + mode1PAt, 0, pqBytes);
        }
    }
    if (!deflateRaw(sectors.data(), sectors.size(), compressed)) return false;
    const size_t sectorBytes = compressed.size() - bitmapBytes - lengthBytes;
    if (sectorBytes >= hunkBytes) return false;
    storeBig(compressed.data() + bitmapBytes, sectorBytes, static_cast<int32_t>(lengthBytes));
    return deflateRaw(subcode.data(), subcode.size(), compressed);
}

bool writePatchedChd(ChdSource& source, ChdHunkReader reader, void* context, const std::vector<ChdNewHunk>& changed,
                     std::FILE* to, std::string& reason) {
    const ChdHeader& in = source.header;
    std::vector<MetaEntry> metadata;
    if (!readMetadata(source, metadata)) {
        reason = "a CHD whose metadata is damaged";
        return false;
    }
    std::vector<const ChdNewHunk*> newBytes(in.hunkCount, nullptr);
    for (const ChdNewHunk& c : changed) {
        if (c.hunk >= in.hunkCount || c.bytes.size() != in.hunkBytes) {
            reason = "a new hunk that the CHD does not have";
            return false;
        }
        newBytes[c.hunk] = &c;
    }
    const bool plain = in.compressors[0] == 0;
    const int32_t deflateSlot = slotOf(in, chdCodecCdDeflate);

    ChdHeader outHeader = in;
    std::vector<ChdMapEntry> map(in.hunkCount);
    Output out{to, 0, reason};
    std::vector<uint8_t> header(chdHeaderBytes, 0);
    if (!put(out, header.data(), header.size())) return false;
    // A plain map has its place before the metadata: its size is known.
    const uint64_t plainMapBytes = plain ? uint64_t{in.hunkCount} * chdPlainMapEntryBytes : 0;
    if (plain) {
        outHeader.mapOffset = out.at;
        const std::vector<uint8_t> room(static_cast<size_t>(plainMapBytes), 0);
        if (!put(out, room.data(), room.size())) return false;
    }
    outHeader.metaOffset = metadata.empty() ? 0 : out.at;
    for (size_t m = 0; m < metadata.size(); ++m) {
        uint8_t entry[metaHeaderBytes];
        storeBig(entry, metadata[m].tag, 4);
        entry[4] = metadata[m].flags;
        storeBig(entry + 5, metadata[m].data.size(), 3);
        const uint64_t next = m + 1 < metadata.size() ? out.at + metaHeaderBytes + metadata[m].data.size() : 0;
        storeBig(entry + 8, next, 8);
        if (!put(out, entry, sizeof entry) || !put(out, metadata[m].data.data(), metadata[m].data.size())) return false;
    }
    if (plain) {
        const std::vector<uint8_t> pad(static_cast<size_t>((in.hunkBytes - out.at % in.hunkBytes) % in.hunkBytes), 0);
        if (!put(out, pad.data(), pad.size())) return false;
    }

    std::vector<uint8_t> buffer, compressed, logical(in.hunkBytes);
    Sha1 raw;
    startSha1(raw);
    for (uint32_t h = 0; h < in.hunkCount; ++h) {
        const ChdMapEntry& old = source.map[h];
        ChdMapEntry& e = map[h];
        const uint8_t* bytes = nullptr;
        if (newBytes[h] != nullptr) {
            bytes = newBytes[h]->bytes.data();
            e = {ChdHunkType::stored, in.hunkBytes, out.at, chdCrc16(bytes, in.hunkBytes)};
            const uint8_t* stored = bytes;
            if (!plain && deflateSlot >= 0 && compressCdDeflateHunk(bytes, in.hunkBytes, compressed) &&
                compressed.size() < in.hunkBytes) {
                e.type = static_cast<ChdHunkType>(deflateSlot);
                e.length = static_cast<uint32_t>(compressed.size());
                stored = compressed.data();
            }
            if (!put(out, stored, e.length)) return false;
        } else {
            if (!reader(context, h, logical.data())) {
                reason = "cannot read hunk " + std::to_string(h) + " of the CHD";
                return false;
            }
            bytes = logical.data();
            if (old.type == ChdHunkType::self && newBytes[static_cast<size_t>(old.offset)] == nullptr) {
                e = old;
            } else if (plain && old.length == 0) {
                e = old;  // a hunk of zeros, which a plain map holds nowhere
            } else {
                // Its own stored bytes, or those of the changed hunk it named.
                const ChdMapEntry& from = old.type == ChdHunkType::self ? source.map[static_cast<size_t>(old.offset)] : old;
                e = {from.type, from.length, out.at, from.crc};
                if (!copyStored(source, from, buffer, out)) return false;
            }
        }
        const uint64_t start = uint64_t{h} * in.hunkBytes;
        addSha1(raw, bytes, static_cast<size_t>(std::min<uint64_t>(in.hunkBytes, in.logicalBytes - start)));
    }
    finishSha1(raw, outHeader.rawSha1);
    overallSha1(outHeader.rawSha1, metadata, outHeader.sha1);

    if (plain) {
        std::vector<uint8_t> entries(static_cast<size_t>(plainMapBytes));
        for (uint32_t h = 0; h < in.hunkCount; ++h)
            storeBig(entries.data() + size_t{h} * chdPlainMapEntryBytes, map[h].length == 0 ? 0 : map[h].offset / in.hunkBytes, 4);
        if (!seekFile(to, static_cast<int64_t>(outHeader.mapOffset)) || !put(out, entries.data(), entries.size())) return false;
    } else {
        std::vector<uint8_t> encoded;
        if (!encodeChdMap(in, map, encoded, reason)) return false;
        outHeader.mapOffset = out.at;
        if (!put(out, encoded.data(), encoded.size())) return false;
    }
    storeChdHeader(outHeader, header.data());
    if (!seekFile(to, 0) || !put(out, header.data(), header.size()) || std::fflush(to) != 0) {
        reason = "cannot write the new CHD";
        return false;
    }
    return true;
}
