#include "image/chd_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/big_endian.h"
#include "image/cd_sector.h"
#include "host/file_seek.h"
#include "host/ordered_work.h"

#if VARD_WITH_CHD
#include <libchdr/chd.h>
#endif

namespace {

// The CHD header as it lies at the start of the file, big-endian. Every
// version has the tag, the header's length and the version at the same
// places; version 5's header is 124 bytes.
constexpr char chdTag[8] = {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'};
constexpr int32_t headerLengthAt = 8;
constexpr int32_t versionAt = 12;
constexpr int32_t compressorsAt = 16;
constexpr int32_t logicalBytesAt = 32;
constexpr int32_t mapOffsetAt = 40;
constexpr int32_t metaOffsetAt = 48;
constexpr int32_t hunkBytesAt = 56;
constexpr int32_t unitBytesAt = 60;
constexpr int32_t parentSha1At = 104;
constexpr int32_t sha1Bytes = 20;
constexpr int32_t version5HeaderBytes = 124;
constexpr uint32_t readVersion = 5;
static_assert(parentSha1At + sha1Bytes == version5HeaderBytes, "the parent's SHA-1 ends the header");

// A compressed map begins with 16 bytes of its own (its stream's length,
// the first hunk's offset, its CRC and bit widths), then its bit stream.
// libchdr sizes the map by the header's hunk count (12 bytes a hunk) and
// reads the whole stream into memory, so both are bounded here first: the
// hunks by what a CD holds (chdCdHunkCount), the stream by what that many
// hunks can take (chdMostMapStreamBytes). A map of runs and repeats takes
// far less than a bit a hunk, so no bound by the map's own bytes holds.
constexpr int64_t mapHeaderBytes = 16;
constexpr int32_t mapBitsAt = 12;  // the widths of the length, self and parent fields
constexpr uint8_t mostMapFieldBits = 32;


// The checks of the header that come before libchdr reads it: the
// refusals by version, parent and unit, and the bounds that keep a damaged
// header from making libchdr allocate or read without end.
ChdRefusal checkHeader(std::FILE* file, int64_t fileBytes, ChdReader& facts) {
    uint8_t header[version5HeaderBytes];
    if (!seekFile(file, 0)) return ChdRefusal::damaged;
    const size_t got = std::fread(header, 1, sizeof header, file);
    if (got < sizeof chdTag || std::memcmp(header, chdTag, sizeof chdTag) != 0) return ChdRefusal::notChd;
    if (got < static_cast<size_t>(versionAt + 4)) return ChdRefusal::damaged;
    if (loadBig32(header + versionAt) != readVersion) return ChdRefusal::version;
    if (got != sizeof header || loadBig32(header + headerLengthAt) != version5HeaderBytes) return ChdRefusal::damaged;
    for (int32_t b = 0; b < sha1Bytes; ++b) {
        if (header[parentSha1At + b] != 0) return ChdRefusal::parent;
    }
    for (int32_t c = 0; c < 4; ++c) facts.compressors[c] = loadBig32(header + compressorsAt + 4 * c);
    facts.logicalBytes = loadBig64(header + logicalBytesAt);
    const uint64_t mapOffset = loadBig64(header + mapOffsetAt);
    const uint64_t metaOffset = loadBig64(header + metaOffsetAt);
    facts.hunkBytes = loadBig32(header + hunkBytesAt);
    facts.unitBytes = loadBig32(header + unitBytesAt);
    if (facts.unitBytes != static_cast<uint32_t>(chdFrameBytes)) return ChdRefusal::notCd;
    facts.hunkCount = chdCdHunkCount(facts.logicalBytes, facts.hunkBytes);
    if (facts.hunkCount == 0) return ChdRefusal::damaged;
    const uint64_t end = static_cast<uint64_t>(fileBytes);
    if (mapOffset < version5HeaderBytes || mapOffset > end || mapHeaderBytes > end - mapOffset || metaOffset >= end)
        return ChdRefusal::damaged;
    // A compressed map (a CHD with a first codec) gives in its own header
    // its stream's length and the bits of each entry's length, self and
    // parent fields; libchdr reads fields of those widths from a 32-bit
    // buffer, so a width over 32 is damage that must not reach it.
    if (facts.compressors[0] != 0) {
        uint8_t map[mapHeaderBytes];
        if (!seekFile(file, static_cast<int64_t>(mapOffset)) || std::fread(map, 1, sizeof map, file) != sizeof map)
            return ChdRefusal::damaged;
        if (loadBig32(map) > chdMostMapStreamBytes(facts.hunkCount)) return ChdRefusal::damaged;
        for (int32_t at = mapBitsAt; at < mapBitsAt + 3; ++at) {
            if (map[at] > mostMapFieldBits) return ChdRefusal::damaged;
        }
    }
    return ChdRefusal::none;
}

#if VARD_WITH_CHD

// The metadata's text is short ("TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE
// FRAMES:14474 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0").
constexpr uint32_t metadataTextBytes = 256;
// A CD has at most 99 tracks.
constexpr uint32_t mostTracks = chdMostTracks;

// The entries of the map as libchdr holds it decompressed (12 bytes each):
// the type, then a 48-bit offset at byte 4, which for a hunk that repeats
// another one of the same CHD is that hunk's number.
constexpr uint32_t mapEntryBytes = 12;
constexpr uint8_t mapTypeSelf = 5;
constexpr int32_t mapOffsetInEntry = 4;

// libchdr reads the file through these: our own FILE, opened by our host
// procedures (wide paths on Windows). The file stays ours to close.
uint64_t coreSize(void* file) {
    const int64_t end = fileEnd(static_cast<std::FILE*>(file));
    return end > 0 ? static_cast<uint64_t>(end) : static_cast<uint64_t>(-1);
}

size_t coreRead(void* buffer, size_t size, size_t count, void* file) {
    return std::fread(buffer, size, count, static_cast<std::FILE*>(file));
}

int coreClose(void*) { return 0; }

int coreSeek(void* file, int64_t offset, int whence) {
    return seekFileFrom(static_cast<std::FILE*>(file), offset, whence) ? 0 : -1;
}

const core_file_callbacks coreCallbacks = {coreSize, coreRead, coreClose, coreSeek};

// A track of the CD metadata.
struct ChdTrack {
    char type[32];
    char pregapType[32];
    int64_t frames;
    int64_t pregap;
};

// Parses a CHT2 entry ("TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:14474
// PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0") or a CHTR one (the first
// four fields alone).
bool parseTrack(const char* text, bool second, ChdTrack& track) {
    int number = 0;
    int frames = 0;
    int pregap = 0;
    int postgap = 0;
    char subtype[32];
    char pregapSub[32];
    track = ChdTrack{};
    if (second) {
        if (std::sscanf(text, "TRACK:%d TYPE:%31s SUBTYPE:%31s FRAMES:%d PREGAP:%d PGTYPE:%31s PGSUB:%31s POSTGAP:%d",
                        &number, track.type, subtype, &frames, &pregap, track.pregapType, pregapSub, &postgap) != 8)
            return false;
    } else {
        if (std::sscanf(text, "TRACK:%d TYPE:%31s SUBTYPE:%31s FRAMES:%d", &number, track.type, subtype, &frames) != 4)
            return false;
    }
    if (frames < 0 || pregap < 0 || pregap > frames) return false;
    track.frames = frames;
    track.pregap = pregap;
    return true;
}

// Where the user data lies in a frame of a data track of `type`, and the
// framing of the sectors that its frames hold; false for an audio track or
// a type that holds no 2,048-byte user data (MODE2 form 2).
bool dataTrackLayout(const char* type, ChdReader& reader) {
    struct Layout {
        const char* type;
        int32_t dataOffset;
        Framing sectorFraming;
    };
    // The types of 2,048 and 2,336 bytes keep only those bytes of the
    // sector, at the frame's start: the user data alone, or a MODE2 sector
    // without sync and header (its subheader, EDC and parity kept).
    static const Layout layouts[] = {
        {"MODE1", 0, Framing::plain},
        {"MODE1_RAW", sectorHeaderEnd, Framing::mode1},
        {"MODE2_FORM1", 0, Framing::plain},
        {"MODE2", mode2SubheaderBytes, Framing::headless},
        {"MODE2_FORM_MIX", mode2SubheaderBytes, Framing::headless},
        {"MODE2_RAW", sectorHeaderEnd + mode2SubheaderBytes, Framing::mode2},
    };
    for (const Layout& layout : layouts) {
        if (std::strcmp(type, layout.type) == 0) {
            reader.dataOffset = layout.dataOffset;
            reader.sectorFraming = layout.sectorFraming;
            return true;
        }
    }
    return false;
}

// Finds the first data track in the CD metadata: where its user data
// starts in the logical data (after the tracks before it, each padded to
// a multiple of 4 frames, and after its own pregap where the CHD holds the
// pregap's frames: a pregap type beginning with 'V') and its frames.
ChdRefusal findDataTrack(ChdReader& reader) {
    const uint32_t tags[2] = {CDROM_TRACK_METADATA2_TAG, CDROM_TRACK_METADATA_TAG};
    for (int32_t t = 0; t < 2; ++t) {
        int64_t frame = 0;
        for (uint32_t index = 0; index < mostTracks; ++index) {
            char text[metadataTextBytes + 1];
            uint32_t length = 0;
            if (chd_get_metadata(reader.chd, tags[t], index, text, metadataTextBytes, &length, nullptr, nullptr) !=
                CHDERR_NONE) {
                if (index == 0) break;  // none of this tag: try the older one
                return ChdRefusal::noDataTrack;
            }
            text[length < metadataTextBytes ? length : metadataTextBytes] = '\0';
            ChdTrack track{};
            if (!parseTrack(text, t == 0, track)) return ChdRefusal::damaged;
            const bool pregapHeld = t == 0 && track.pregapType[0] == 'V';
            if (dataTrackLayout(track.type, reader)) {
                const int64_t skipped = pregapHeld ? track.pregap : 0;
                reader.trackFrame = frame + skipped;
                reader.trackFrames = track.frames - skipped;
                const uint64_t end = static_cast<uint64_t>(reader.trackFrame + reader.trackFrames) * chdFrameBytes;
                return end <= reader.logicalBytes ? ChdRefusal::none : ChdRefusal::damaged;
            }
            frame += (track.frames + chdTrackPadFrames - 1) / chdTrackPadFrames * chdTrackPadFrames;
        }
    }
    // No track metadata at all: a hard disk's CHD, or a GD-ROM's (whose
    // tracks have a tag of their own).
    return ChdRefusal::notCd;
}

// The hunk whose data `hunk` has: itself, or the hunk it repeats (a map
// entry of the same CHD's earlier hunk, followed while it is one).
uint32_t sourceHunk(const ChdReader& reader, uint32_t hunk) {
    const chd_header* header = chd_get_header(reader.chd);
    if (header == nullptr || header->rawmap == nullptr || header->mapentrybytes != mapEntryBytes) return hunk;
    for (uint32_t step = 0; step < reader.hunkCount; ++step) {
        const uint8_t* entry = header->rawmap + uint64_t{hunk} * mapEntryBytes;
        if (entry[0] != mapTypeSelf) return hunk;
        const uint64_t other = loadBig48(entry + mapOffsetInEntry);
        if (other >= hunk) return hunk;  // only earlier hunks are repeated; libchdr refuses the rest
        hunk = static_cast<uint32_t>(other);
    }
    return hunk;
}

#endif  // VARD_WITH_CHD

}  // namespace

const char* chdRefusalText(ChdRefusal refusal) {
    switch (refusal) {
    case ChdRefusal::none:
        return "is a CHD image";
    case ChdRefusal::notChd:
        return "is not a CHD image";
    case ChdRefusal::noReader:
        return "is a CHD image, and this build reads none (built without libchdr)";
    case ChdRefusal::version:
        return "is a CHD image of a version other than 5, which is not read";
    case ChdRefusal::parent:
        return "is a CHD image that needs its parent CHD, which is not read";
    case ChdRefusal::notCd:
        return "is a CHD image of no CD";
    case ChdRefusal::noDataTrack:
        return "is a CHD image of a CD without a data track";
    case ChdRefusal::damaged:
        return "is a damaged CHD image";
    }
    return "is a CHD image";
}

bool isChdFile(std::FILE* file) {
    char tag[sizeof chdTag];
    return seekFile(file, 0) && std::fread(tag, 1, sizeof tag, file) == sizeof tag &&
           std::memcmp(tag, chdTag, sizeof tag) == 0;
}

ChdRefusal openChd(std::FILE* file, ChdReader*& reader) {
    reader = nullptr;
    ChdReader* opened = new (std::nothrow) ChdReader;
    if (opened == nullptr) {
        std::fclose(file);
        return ChdRefusal::damaged;
    }
    opened->file = file;
    opened->fileBytes = fileEnd(file);
    ChdRefusal refusal = checkHeader(file, opened->fileBytes, *opened);
#if VARD_WITH_CHD
    if (refusal == ChdRefusal::none) {
        chd_file* chd = nullptr;
        const chd_error error = chd_open_core_file_callbacks(&coreCallbacks, file, CHD_OPEN_READ, nullptr, &chd);
        if (error == CHDERR_REQUIRES_PARENT) refusal = ChdRefusal::parent;
        else if (error == CHDERR_UNSUPPORTED_VERSION) refusal = ChdRefusal::version;
        else if (error != CHDERR_NONE) refusal = ChdRefusal::damaged;
        opened->chd = chd;
    }
    if (refusal == ChdRefusal::none) {
        const chd_header* header = chd_get_header(opened->chd);
        if (header == nullptr || header->hunkbytes != opened->hunkBytes || header->totalhunks != opened->hunkCount)
            refusal = ChdRefusal::damaged;
    }
    if (refusal == ChdRefusal::none) refusal = findDataTrack(*opened);
    if (refusal == ChdRefusal::none) {
        opened->cache = static_cast<uint8_t*>(std::malloc(size_t{opened->hunkBytes} * chdCachedHunks));
        if (opened->cache == nullptr) refusal = ChdRefusal::damaged;
    }
#else
    // Whatever else is true of it, this build reads no CHD.
    if (refusal != ChdRefusal::notChd) refusal = ChdRefusal::noReader;
#endif
    if (refusal != ChdRefusal::none) {
        closeChd(opened);
        return refusal;
    }
    reader = opened;
    return ChdRefusal::none;
}

namespace {

// The cached hunk that holds logical byte `offset`, decompressed if it is
// not cached; null if it cannot be read. Reads of a few bytes need no copy
// of the whole hunk.
const uint8_t* hunkHolding(ChdReader& reader, uint64_t offset) {
#if VARD_WITH_CHD
    if (reader.chd == nullptr || offset >= reader.logicalBytes) return nullptr;
    const uint32_t hunk = sourceHunk(reader, static_cast<uint32_t>(offset / reader.hunkBytes));
    if (!reader.keptState.empty() && reader.keptState[hunk] != chdHunkNotKept)
        return reader.keptState[hunk] == chdHunkKept ? reader.kept[hunk] : nullptr;
    for (int32_t i = 0; i < chdCachedHunks; ++i) {
        if (reader.cacheHunk[i] == hunk) {
            reader.cacheUse[i] = ++reader.useClock;
            return reader.cache + size_t{reader.hunkBytes} * static_cast<size_t>(i);
        }
    }
    int32_t slot = 0;
    for (int32_t i = 1; i < chdCachedHunks; ++i) {
        if (reader.cacheUse[i] < reader.cacheUse[slot]) slot = i;
    }
    uint8_t* buffer = reader.cache + size_t{reader.hunkBytes} * static_cast<size_t>(slot);
    reader.cacheHunk[slot] = -1;
    ++reader.hunksDecompressed;
    if (chd_read(reader.chd, hunk, buffer) != CHDERR_NONE) return nullptr;
    reader.cacheHunk[slot] = hunk;
    reader.cacheUse[slot] = ++reader.useClock;
    return buffer;
#else
    (void)reader;
    (void)offset;
    return nullptr;
#endif
}

}  // namespace

bool readChdHunk(ChdReader& reader, uint32_t hunk, uint8_t* destination) {
    if (hunk >= reader.hunkCount) return false;
    const uint8_t* data = hunkHolding(reader, uint64_t{hunk} * reader.hunkBytes);
    if (data == nullptr) return false;
    std::memcpy(destination, data, reader.hunkBytes);
    return true;
}

int64_t readChdLogical(ChdReader& reader, uint64_t offset, uint8_t* destination, int64_t count) {
    int64_t done = 0;
    while (done < count && offset < reader.logicalBytes) {
        const uint8_t* hunk = hunkHolding(reader, offset);
        if (hunk == nullptr) break;
        const uint64_t within = offset % reader.hunkBytes;
        uint64_t part = reader.hunkBytes - within;
        if (part > reader.logicalBytes - offset) part = reader.logicalBytes - offset;
        if (part > static_cast<uint64_t>(count - done)) part = static_cast<uint64_t>(count - done);
        std::memcpy(destination + done, hunk + within, static_cast<size_t>(part));
        done += static_cast<int64_t>(part);
        offset += part;
    }
    return done;
}

#if VARD_WITH_CHD

// A worker's CHD: libchdr's own over the reader's file, which reads the
// file (its header and map) only while it opens, on the thread that opens
// it; from then on its reads are served from `stored`, the stored bytes
// of the hunk being decoded, which the caller read. So no two threads
// ever share the file or a libchdr CHD.
struct ChdDecoder {
    ChdReader* reader;
    chd_file* chd;
    bool opening;
    uint64_t position;
    const uint8_t* stored;  // the bytes at file offset storedAt
    uint64_t storedAt;
    uint32_t storedBytes;
    uint64_t decompressed;
};

namespace {

uint64_t decoderSize(void* file) { return static_cast<uint64_t>(static_cast<ChdDecoder*>(file)->reader->fileBytes); }

size_t decoderRead(void* buffer, size_t size, size_t count, void* file) {
    ChdDecoder& d = *static_cast<ChdDecoder*>(file);
    const uint64_t wanted = uint64_t{size} * count;
    if (size == 0 || wanted == 0) return 0;
    if (d.opening) {
        if (!seekFile(d.reader->file, static_cast<int64_t>(d.position))) return 0;
        const size_t got = std::fread(buffer, size, count, d.reader->file);
        d.position += uint64_t{got} * size;
        return got;
    }
    if (d.stored == nullptr || d.position < d.storedAt || d.position - d.storedAt > d.storedBytes ||
        wanted > d.storedBytes - (d.position - d.storedAt))
        return 0;
    std::memcpy(buffer, d.stored + (d.position - d.storedAt), static_cast<size_t>(wanted));
    d.position += wanted;
    return count;
}

int decoderClose(void*) { return 0; }

int decoderSeek(void* file, int64_t offset, int whence) {
    ChdDecoder& d = *static_cast<ChdDecoder*>(file);
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(d.position) : d.reader->fileBytes;
    if (offset < -base) return -1;
    d.position = static_cast<uint64_t>(base + offset);
    return 0;
}

const core_file_callbacks decoderCallbacks = {decoderSize, decoderRead, decoderClose, decoderSeek};

void closeDecoder(ChdDecoder* decoder) {
    if (decoder == nullptr) return;
    if (decoder->chd != nullptr) chd_close(decoder->chd);
    delete decoder;
}

// The map entry of hunk `hunk` as libchdr holds it decompressed.
const uint8_t* mapEntry(const ChdReader& reader, uint32_t hunk) {
    const chd_header* header = chd_get_header(reader.chd);
    if (header == nullptr || header->rawmap == nullptr || hunk >= reader.hunkCount) return nullptr;
    return header->rawmap + uint64_t{hunk} * header->mapentrybytes;
}

// The compressed map's types of entry: a codec's slot (0 to 3), stored as
// it is (4).
constexpr uint8_t mapTypeStored = 4;
constexpr uint32_t plainMapEntryBytes = 4;

// What a read-ahead does with its hunks, chdHunksAtOnce of them an item:
// this thread reads an item's stored bytes (each run of them that lies so
// in the file in one read), a worker decompresses each hunk into its place
// in `block`, which the pass takes whole beforehand and touches there.
struct AheadPass {
    ChdReader* reader;
    const std::vector<uint32_t>* hunks;
    uint32_t atOnce;
    uint8_t* block;                                // hunk k of the list at k * hunkBytes
    std::vector<std::vector<uint8_t>> itemStored;  // of each item's slot: its hunks' stored bytes
    std::vector<const uint8_t*> storedAt;          // each hunk of a slot: its stored bytes there
    std::vector<uint64_t> offset;                  // and their extent in the file
    std::vector<uint32_t> bytes;
    std::vector<char> decoded;                     // each hunk of a slot: its work succeeded
};

// The hunks of item `item`: [first, end) of the pass's list.
void itemHunks(const AheadPass& p, int64_t item, size_t& first, size_t& end) {
    first = static_cast<size_t>(item) * p.atOnce;
    end = std::min(p.hunks->size(), first + p.atOnce);
}

bool prepareAhead(void* context, int64_t item, int32_t slot) {
    AheadPass& p = *static_cast<AheadPass*>(context);
    ChdReader& reader = *p.reader;
    size_t first = 0, end = 0;
    itemHunks(p, item, first, end);
    const size_t base = static_cast<size_t>(slot) * p.atOnce;
    size_t total = 0;
    for (size_t k = first; k < end; ++k) {
        const size_t at = base + (k - first);
        p.decoded[at] = 0;
        p.storedAt[at] = nullptr;
        uint32_t source = 0;
        if (reader.decoders.empty() || !chdStoredExtent(reader, (*p.hunks)[k], source, p.offset[at], p.bytes[at])) {
            p.bytes[at] = 0;  // read by the work itself on this thread, or none to read (the work then fails)
            p.offset[at] = UINT64_MAX;
        }
        total += p.bytes[at];
    }
    std::vector<uint8_t>& buffer = p.itemStored[static_cast<size_t>(slot)];
    buffer.resize(total);
    size_t into = 0;
    for (size_t k = first; k < end;) {
        const size_t at = base + (k - first);
        size_t run = p.bytes[at];
        size_t next = k + 1;
        for (; next < end && p.offset[at] != UINT64_MAX; ++next) {
            const size_t n = base + (next - first);
            if (p.offset[n] != p.offset[at] + run || p.bytes[n] == 0) break;
            run += p.bytes[n];
        }
        // A hunk of zeros of a plain map has no bytes to read.
        const bool read = p.offset[at] != UINT64_MAX &&
                          (run == 0 || (seekFile(reader.file, static_cast<int64_t>(p.offset[at])) &&
                                        std::fread(buffer.data() + into, 1, run, reader.file) == run));
        for (; k < next; ++k) {
            const size_t n = base + (k - first);
            if (read) p.storedAt[n] = buffer.data() + into;
            into += p.bytes[n];
        }
    }
    return true;
}

void workAhead(void* context, int64_t item, int32_t slot, int32_t worker) {
    AheadPass& p = *static_cast<AheadPass*>(context);
    ChdReader& reader = *p.reader;
    size_t first = 0, end = 0;
    itemHunks(p, item, first, end);
    for (size_t k = first; k < end; ++k) {
        const uint32_t hunk = (*p.hunks)[k];
        const size_t at = static_cast<size_t>(slot) * p.atOnce + (k - first);
        uint8_t* destination = p.block + k * reader.hunkBytes;
        bool decoded = false;
        if (reader.decoders.empty()) {
            decoded = chd_read(reader.chd, hunk, destination) == CHDERR_NONE;
            ++reader.hunksDecompressed;
        } else {
            decoded = p.storedAt[at] != nullptr &&
                      decodeChdStored(reader, worker, hunk, p.offset[at], p.storedAt[at], p.bytes[at], destination);
        }
        p.decoded[at] = decoded ? 1 : 0;
    }
}

bool finishAhead(void* context, int64_t item, int32_t slot) {
    AheadPass& p = *static_cast<AheadPass*>(context);
    ChdReader& reader = *p.reader;
    size_t first = 0, end = 0;
    itemHunks(p, item, first, end);
    for (size_t k = first; k < end; ++k) {
        const uint32_t hunk = (*p.hunks)[k];
        const bool decoded = p.decoded[static_cast<size_t>(slot) * p.atOnce + (k - first)] != 0;
        reader.keptState[hunk] = decoded ? chdHunkKept : chdHunkDamaged;
        reader.kept[hunk] = decoded ? p.block + k * reader.hunkBytes : nullptr;
    }
    return true;
}

}  // namespace

#endif  // VARD_WITH_CHD

bool chdStoredExtent(const ChdReader& reader, uint32_t hunk, uint32_t& source, uint64_t& offset, uint32_t& bytes) {
#if VARD_WITH_CHD
    if (hunk >= reader.hunkCount) return false;
    source = sourceHunk(reader, hunk);
    const uint8_t* entry = mapEntry(reader, source);
    const chd_header* header = chd_get_header(reader.chd);
    if (entry == nullptr) return false;
    if (reader.compressors[0] == 0) {
        if (header->mapentrybytes != plainMapEntryBytes) return false;
        const uint64_t at = uint64_t{loadBig32(entry)} * reader.hunkBytes;
        offset = at;
        bytes = at == 0 ? 0 : reader.hunkBytes;
        return true;
    }
    if (header->mapentrybytes != mapEntryBytes || entry[0] > mapTypeStored) return false;
    offset = loadBig48(entry + mapOffsetInEntry);
    bytes = static_cast<uint32_t>(loadBig(entry + 1, 3));
    return true;
#else
    (void)reader;
    (void)hunk;
    (void)source;
    (void)offset;
    (void)bytes;
    return false;
#endif
}

int32_t openChdDecoders(ChdReader& reader, int32_t count) {
#if VARD_WITH_CHD
    while (static_cast<int32_t>(reader.decoders.size()) < count) {
        ChdDecoder* decoder = new (std::nothrow) ChdDecoder{&reader, nullptr, true, 0, nullptr, 0, 0, 0};
        if (decoder == nullptr) break;
        const chd_error error = chd_open_core_file_callbacks(&decoderCallbacks, decoder, CHD_OPEN_READ, nullptr, &decoder->chd);
        decoder->opening = false;
        const chd_header* header = error == CHDERR_NONE ? chd_get_header(decoder->chd) : nullptr;
        if (header == nullptr || header->hunkbytes != reader.hunkBytes || header->totalhunks != reader.hunkCount) {
            closeDecoder(decoder);
            break;
        }
        try {
            reader.decoders.push_back(decoder);
        } catch (const std::bad_alloc&) {
            closeDecoder(decoder);
            break;
        }
    }
    return std::min(count, static_cast<int32_t>(reader.decoders.size()));
#else
    (void)reader;
    (void)count;
    return 0;
#endif
}

bool decodeChdStored(ChdReader& reader, int32_t worker, uint32_t hunk, uint64_t offset, const uint8_t* stored,
                     uint32_t bytes, uint8_t* destination) {
#if VARD_WITH_CHD
    if (worker < 0 || static_cast<size_t>(worker) >= reader.decoders.size()) return false;
    ChdDecoder& d = *reader.decoders[static_cast<size_t>(worker)];
    d.stored = stored;
    d.storedAt = offset;
    d.storedBytes = bytes;
    ++d.decompressed;
    const bool decoded = chd_read(d.chd, hunk, destination) == CHDERR_NONE;
    d.stored = nullptr;
    return decoded;
#else
    (void)reader;
    (void)worker;
    (void)hunk;
    (void)offset;
    (void)stored;
    (void)bytes;
    (void)destination;
    return false;
#endif
}

uint64_t chdHunksDecompressed(const ChdReader& reader) {
    uint64_t count = reader.hunksDecompressed;
#if VARD_WITH_CHD
    for (const ChdDecoder* decoder : reader.decoders) count += decoder->decompressed;
#endif
    return count;
}

bool readChdAhead(ChdReader& reader, uint64_t from, uint64_t to) {
#if VARD_WITH_CHD
    if (reader.chd == nullptr) return true;
    to = std::min(to, reader.logicalBytes);
    if (from >= to) return true;
    std::vector<uint32_t> hunks;
    AheadPass pass{&reader, &hunks, chdHunksAtOnce(reader.hunkBytes), nullptr, {}, {}, {}, {}, {}};
    int32_t workers = orderedWorkers();
    try {
        if (reader.keptState.empty()) {
            reader.kept.assign(reader.hunkCount, nullptr);
            reader.keptState.assign(reader.hunkCount, chdHunkNotKept);
        }
        // The hunks decompressed already (those of the image's directory,
        // in the cache) are kept as they are: none is decompressed twice.
        for (int32_t i = 0; i < chdCachedHunks; ++i) {
            if (reader.cacheHunk[i] < 0) continue;
            const size_t hunk = static_cast<size_t>(reader.cacheHunk[i]);
            if (reader.keptState[hunk] != chdHunkNotKept) continue;
            const uint8_t* cached = reader.cache + size_t{reader.hunkBytes} * static_cast<size_t>(i);
            reader.keptBlocks.emplace_back(new uint8_t[reader.hunkBytes]);
            std::memcpy(reader.keptBlocks.back().get(), cached, reader.hunkBytes);
            reader.kept[hunk] = reader.keptBlocks.back().get();
            reader.keptState[hunk] = chdHunkKept;
        }
        // Each hunk whose data the range needs, once: a self reference
        // reads the hunk it names.
        const uint32_t first = static_cast<uint32_t>(from / reader.hunkBytes);
        const uint32_t last = static_cast<uint32_t>((to - 1) / reader.hunkBytes);
        std::vector<char> named(reader.hunkCount, 0);
        for (uint32_t h = first; h <= last; ++h) named[sourceHunk(reader, h)] = 1;
        for (uint32_t h = 0; h <= last; ++h)
            if (named[h] != 0 && reader.keptState[h] == chdHunkNotKept) hunks.push_back(h);
        if (hunks.empty()) return true;
        // Taken whole, untouched until the workers decompress into it.
        reader.keptBlocks.emplace_back(new uint8_t[hunks.size() * reader.hunkBytes]);
        pass.block = reader.keptBlocks.back().get();
        workers = workers > 0 ? openChdDecoders(reader, workers) : 0;
        const size_t window = static_cast<size_t>(orderedWindow(workers));
        pass.itemStored.resize(window);
        pass.storedAt.assign(window * pass.atOnce, nullptr);
        pass.offset.assign(window * pass.atOnce, 0);
        pass.bytes.assign(window * pass.atOnce, 0);
        pass.decoded.assign(window * pass.atOnce, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    OrderedWork work;
    work.context = &pass;
    work.prepare = prepareAhead;
    work.work = workAhead;
    work.finish = finishAhead;
    const int64_t items = static_cast<int64_t>((hunks.size() + pass.atOnce - 1) / pass.atOnce);
    runOrderedWork(work, items, workers, orderedWindow(workers));
    return true;
#else
    (void)reader;
    (void)from;
    (void)to;
    return true;
#endif
}

const uint8_t* keptChdHunk(const ChdReader& reader, uint32_t hunk, bool& damaged) {
    damaged = false;
    if (reader.keptState.empty() || hunk >= reader.hunkCount) return nullptr;
#if VARD_WITH_CHD
    hunk = sourceHunk(reader, hunk);
#endif
    damaged = reader.keptState[hunk] == chdHunkDamaged;
    return reader.keptState[hunk] == chdHunkKept ? reader.kept[hunk] : nullptr;
}

int64_t chdSectorDataAt(const ChdReader& reader, int64_t sector) {
    return (reader.trackFrame + sector) * chdFrameBytes + reader.dataOffset;
}

int32_t readChdSector(ChdReader& reader, int64_t sector, int32_t offset, uint8_t* destination, int32_t count) {
    if (sector < 0 || sector >= reader.trackFrames || offset < 0 || count <= 0 || offset + count > imageSectorSize)
        return 0;
    const int64_t at = chdSectorDataAt(reader, sector) + offset;
    return static_cast<int32_t>(readChdLogical(reader, static_cast<uint64_t>(at), destination, count));
}

int64_t chdDataEnd(const ChdReader& reader) { return reader.trackFrames * imageSectorSize; }

void closeChd(ChdReader*& reader) {
    if (reader == nullptr) return;
#if VARD_WITH_CHD
    for (ChdDecoder* decoder : reader->decoders) closeDecoder(decoder);
    if (reader->chd != nullptr) chd_close(reader->chd);
#endif
    if (reader->file != nullptr) std::fclose(reader->file);
    std::free(reader->cache);
    delete reader;
    reader = nullptr;
}
