#include "image/chd_write.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "common/big_endian.h"
#include "common/sha1.h"
#include "host/file_seek.h"
#include "host/ordered_work.h"
#include "image/chd_codecs.h"
#include "image/chd_image.h"

namespace {

// A metadata entry: a 16-byte header (its tag, 4 bytes; its flags, 1; the
// length of its data, 3; the file offset of the next entry, 8, 0 for none),
// then its data. Flag 1 puts the entry into the overall SHA-1.
constexpr int32_t metaHeaderBytes = 16;
constexpr uint8_t metaChecksummed = 0x01;
// More entries than any CD's tracks make: a chain that loops is cut here.
constexpr int32_t mostMetaEntries = 4096;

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
        // The order matters: once `at > size` is ruled out, `size - at` cannot wrap, however large
        // the offset in the file is. The same check keeps the subtraction for the data length
        // below from wrapping.
        if (entries.size() >= mostMetaEntries || at > size || metaHeaderBytes > size - at ||
            !readAt(source.file, at, header, sizeof header))
            return false;
        MetaEntry e{static_cast<uint32_t>(loadBig(header, 4)), header[4], {}};
        // The length field has 3 bytes, so a damaged entry can ask for less than 16 MiB before its
        // length is checked against the file.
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
    // Vectors of bytes compare as unsigned bytes from the front, so items sort by tag first
    // (stored big-endian) and by data hash where tags are equal. The order of the entries in the
    // file has no effect on the digest.
    std::sort(hashes.begin(), hashes.end());
    Sha1 hash;
    startSha1(hash);
    addSha1(hash, raw, chdSha1Bytes);
    for (const auto& item : hashes) addSha1(hash, item.data(), item.size());
    finishSha1(hash, digest);
}

// Where hunks are written and how far the output has got.
struct Output {
    std::FILE* file;
    // Counts the bytes put, which equals the file position only while writing runs forward. The
    // seeks back for the plain map and the header do not change it, so no offset may be taken from
    // it after them.
    uint64_t at;
    std::string& reason;
};

bool put(Output& out, const uint8_t* bytes, size_t count) {
    // An empty vector's data() may be null, so a count of 0 (metadata without data, no padding)
    // never reaches fwrite.
    if (count > 0 && std::fwrite(bytes, 1, count, out.file) != count) {
        out.reason = "cannot write the new CHD";
        return false;
    }
    out.at += count;
    return true;
}


// What a hunk of the new CHD is made of.
enum class HunkMade {
    copied,     // the stored bytes of the source (its own, or those of the changed hunk its reference names)
    reference,  // a self reference, as in the source
    fresh,      // new bytes, compressed anew or stored
};

// A slot of the pass over the hunks: what its hunk's prepare read, what
// its work made.
struct HunkSlot {
    HunkMade made;
    ChdMapEntry entry;            // of the new CHD, its offset set when it is written
    uint32_t dataHunk;            // the source's hunk whose stored bytes `stored` holds
    const uint8_t* stored;        // those bytes, read by the prepare into its item's buffer
    std::vector<uint8_t> bytes;   // room for the hunk's bytes: logical, or new
    const uint8_t* at;            // where they are (`bytes`, or the source's own memory); null if not had
    std::vector<uint8_t> compressed;
};

// The pass over the source's hunks in hunk order.
struct HunkPass {
    ChdSource* source;
    const ChdHunkBytes* hunks;
    const std::vector<char>* isChanged;
    bool plain;
    uint32_t atOnce;  // hunks an item
    std::vector<HunkSlot> slots;
    std::vector<std::vector<uint8_t>> itemStored;  // of each item's slot: its hunks' stored bytes
    std::vector<ChdCompressor*> compressors;  // one a worker
    std::vector<ChdMapEntry>* map;            // of the new CHD
    Output* out;
    Sha1* raw;
    int64_t failedHunk;
    // The SHA-1 runs over the items in order on whichever worker has just
    // finished the next one (one worker at a time), beside this thread's
    // reads and writes: slotItem and worked tell each slot's item and
    // whether its work is done; an item's finish waits until it is hashed.
    int32_t window;
    std::vector<int64_t> slotItem;
    std::vector<char> worked;
    int64_t hashNext;
    bool hashing;
    std::mutex hashLock;
    std::condition_variable hashed;
};

void prepareHunk(HunkPass& p, uint32_t h, HunkSlot& slot) {
    const ChdSource& source = *p.source;
    const ChdMapEntry& old = source.map[h];
    const bool selfReference = old.type == ChdHunkType::self;
    slot.dataHunk = selfReference ? static_cast<uint32_t>(old.offset) : h;
    const ChdMapEntry& from = source.map[slot.dataHunk];
    if ((*p.isChanged)[h] != 0) {
        slot.made = HunkMade::fresh;
    } else if (selfReference && (*p.isChanged)[slot.dataHunk] == 0) {
        slot.made = HunkMade::reference;
        slot.entry = old;
    } else {
        // Its own stored bytes, or those of the changed hunk it named; a
        // plain map's hunk of zeros stays one, stored nowhere.
        slot.made = HunkMade::copied;
        slot.entry = {from.type, from.length, 0, from.crc};
    }
}

// Reads the stored bytes of the hunks of an item into `buffer`, one after
// another, each run of them that lies so in the file (as a CHD's hunks
// mostly do) in one read; false if a read fails.
bool readStored(const HunkPass& p, HunkSlot* slots, uint32_t count, std::vector<uint8_t>& buffer) {
    const std::vector<ChdMapEntry>& map = p.source->map;
    size_t total = 0;
    for (uint32_t k = 0; k < count; ++k) total += map[slots[k].dataHunk].length;
    buffer.resize(total);
    size_t at = 0;
    for (uint32_t k = 0; k < count;) {
        const ChdMapEntry& first = map[slots[k].dataHunk];
        size_t run = first.length;
        uint32_t next = k + 1;
        for (; next < count; ++next) {
            const ChdMapEntry& e = map[slots[next].dataHunk];
            if (e.length != 0 && e.offset != first.offset + run) break;
            run += e.length;
        }
        if (run > 0 && (!seekFile(p.source->file, static_cast<int64_t>(first.offset)) ||
                        std::fread(buffer.data() + at, 1, run, p.source->file) != run))
            return false;
        for (; k < next; ++k) {
            slots[k].stored = buffer.data() + at;
            at += map[slots[k].dataHunk].length;
        }
    }
    return true;
}

void workHunk(HunkPass& p, uint32_t h, HunkSlot& slot, int32_t worker) {
    const ChdSource& source = *p.source;
    const uint32_t hunkBytes = source.header.hunkBytes;
    slot.bytes.resize(hunkBytes);
    const bool fresh = slot.made == HunkMade::fresh;
    slot.at = p.hunks->bytes(p.hunks->context, worker, h, fresh, slot.dataHunk, source.map[slot.dataHunk],
                             slot.stored, slot.bytes.data());
    if (slot.at == nullptr || !fresh) return;
    const uint8_t* bytes = slot.at;
    slot.entry = {ChdHunkType::stored, hunkBytes, 0, chdCrc16(bytes, hunkBytes)};
    ChdCompressor* compressor = p.compressors[static_cast<size_t>(worker)];
    if (p.plain || compressor == nullptr) return;
    const int32_t codec = compressChdHunk(*compressor, source.header.compressors, bytes, hunkBytes, slot.compressed);
    if (codec < 0) return;
    slot.entry.type = static_cast<ChdHunkType>(codec);
    slot.entry.length = static_cast<uint32_t>(slot.compressed.size());
}

bool finishHunk(HunkPass& p, uint32_t h, HunkSlot& slot) {
    if (slot.at == nullptr) {
        p.failedHunk = h;
        p.out->reason = "cannot read hunk " + std::to_string(h) + " of the CHD";
        return false;
    }
    ChdMapEntry& e = (*p.map)[h];
    e = slot.entry;
    if (slot.made != HunkMade::reference && !(p.plain && e.length == 0)) {
        e.offset = p.out->at;
        const uint8_t* stored = slot.made == HunkMade::copied     ? slot.stored
                                : e.type == ChdHunkType::stored ? slot.at
                                                                  : slot.compressed.data();
        if (!put(*p.out, stored, e.length)) return false;
    }
    return true;
}

// An item of the pass is chdHunksAtOnce hunks, and a slot as many hunks'
// slots: the hunks [first, end) and their first slot.
void itemHunks(HunkPass& p, int64_t item, int32_t slot, uint32_t& first, uint32_t& end, HunkSlot*& slots) {
    first = static_cast<uint32_t>(static_cast<uint64_t>(item) * p.atOnce);
    end = static_cast<uint32_t>(std::min<uint64_t>(p.source->header.hunkCount, uint64_t{first} + p.atOnce));
    slots = p.slots.data() + static_cast<size_t>(slot) * p.atOnce;
}

// Hashes the items whose work is done, in order, from the next one on,
// unless another worker is at it. Called by each worker after its work.
void hashInOrder(HunkPass& p, int32_t slot) {
    std::unique_lock<std::mutex> lock(p.hashLock);
    p.worked[static_cast<size_t>(slot)] = 1;
    if (p.hashing) return;
    p.hashing = true;
    const ChdHeader& in = p.source->header;
    for (;;) {
        const int32_t next = static_cast<int32_t>(p.hashNext % p.window);
        if (p.worked[static_cast<size_t>(next)] == 0 || p.slotItem[static_cast<size_t>(next)] != p.hashNext) break;
        const int64_t item = p.hashNext;
        lock.unlock();
        uint32_t first = 0, end = 0;
        HunkSlot* slots = nullptr;
        itemHunks(p, item, next, first, end, slots);
        for (uint32_t h = first; h < end; ++h) {
            const uint8_t* bytes = slots[h - first].at;
            const uint64_t start = uint64_t{h} * in.hunkBytes;
            if (bytes != nullptr)
                addSha1(*p.raw, bytes, static_cast<size_t>(std::min<uint64_t>(in.hunkBytes, in.logicalBytes - start)));
        }
        lock.lock();
        p.worked[static_cast<size_t>(next)] = 0;
        ++p.hashNext;
        p.hashed.notify_all();
    }
    p.hashing = false;
}

bool prepareHunks(void* context, int64_t item, int32_t slot) {
    HunkPass& p = *static_cast<HunkPass*>(context);
    {
        std::lock_guard<std::mutex> lock(p.hashLock);
        p.slotItem[static_cast<size_t>(slot)] = item;
    }
    uint32_t first = 0, end = 0;
    HunkSlot* slots = nullptr;
    itemHunks(p, item, slot, first, end, slots);
    for (uint32_t h = first; h < end; ++h) prepareHunk(p, h, slots[h - first]);
    if (readStored(p, slots, end - first, p.itemStored[static_cast<size_t>(slot)])) return true;
    p.out->reason = "cannot read the CHD";
    return false;
}

void workHunks(void* context, int64_t item, int32_t slot, int32_t worker) {
    HunkPass& p = *static_cast<HunkPass*>(context);
    uint32_t first = 0, end = 0;
    HunkSlot* slots = nullptr;
    itemHunks(p, item, slot, first, end, slots);
    for (uint32_t h = first; h < end; ++h) workHunk(p, h, slots[h - first], worker);
    hashInOrder(p, slot);
}

bool finishHunks(void* context, int64_t item, int32_t slot) {
    HunkPass& p = *static_cast<HunkPass*>(context);
    {
        // Its slot is prepared again only once it is hashed.
        std::unique_lock<std::mutex> lock(p.hashLock);
        p.hashed.wait(lock, [&] { return p.hashNext > item; });
    }
    uint32_t first = 0, end = 0;
    HunkSlot* slots = nullptr;
    itemHunks(p, item, slot, first, end, slots);
    for (uint32_t h = first; h < end; ++h)
        if (!finishHunk(p, h, slots[h - first])) return false;
    return true;
}

// Runs the pass with its slots and compressors taken; false with the
// reason in `out` where they cannot be had.
bool runHunkPass(HunkPass& p, int32_t workers) {
    const int32_t window = orderedWindow(workers);
    bool taken = true;
    try {
        p.slots.resize(static_cast<size_t>(window) * p.atOnce);
        p.itemStored.resize(static_cast<size_t>(window));
        p.window = window;
        p.slotItem.assign(static_cast<size_t>(window), -1);
        p.worked.assign(static_cast<size_t>(window), 0);
        p.compressors.assign(static_cast<size_t>(workers > 0 ? workers : 1), nullptr);
        // A plain map's CHD has no compressors: its hunks are stored.
        if (!p.plain) {
            for (ChdCompressor*& c : p.compressors) {
                c = takeChdCompressor();
                taken = taken && c != nullptr;
            }
        }
    } catch (const std::bad_alloc&) {
        taken = false;
    }
    bool ran = false;
    if (taken) {
        OrderedWork work;
        work.context = &p;
        work.prepare = prepareHunks;
        work.work = workHunks;
        work.finish = finishHunks;
        ran = runOrderedWork(work, (p.source->header.hunkCount + p.atOnce - 1) / p.atOnce, workers, window);
    } else {
        p.out->reason = "not enough memory";
    }
    for (ChdCompressor*& c : p.compressors) giveBackChdCompressor(c);
    return ran;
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


bool writePatchedChd(ChdSource& source, const ChdHunkBytes& hunks, const std::vector<uint32_t>& changed,
                     std::FILE* to, std::string& reason, int64_t& failedHunk) {
    failedHunk = -1;
    const ChdHeader& in = source.header;
    std::vector<MetaEntry> metadata;
    if (!readMetadata(source, metadata)) {
        reason = "a CHD whose metadata is damaged";
        return false;
    }
    std::vector<char> isChanged(in.hunkCount, 0);
    for (uint32_t h : changed) {
        if (h >= in.hunkCount) {
            reason = "a new hunk that the CHD does not have";
            return false;
        }
        isChanged[h] = 1;
    }
    const bool plain = in.compressors[0] == 0;

    ChdHeader outHeader = in;
    std::vector<ChdMapEntry> map(in.hunkCount);
    // Hunk after hunk of a few KiB: written through a buffer of 1 MiB.
    std::setvbuf(to, nullptr, _IOFBF, size_t{1} << 20);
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

    Sha1 raw;
    startSha1(raw);
    HunkPass pass{&source, &hunks, &isChanged, plain, chdHunksAtOnce(in.hunkBytes), {}, {}, {}, &map, &out, &raw, -1,
                  0, {}, {}, 0, false, {}, {}};
    const bool passed = runHunkPass(pass, hunks.workers);
    failedHunk = pass.failedHunk;
    if (!passed) return false;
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
