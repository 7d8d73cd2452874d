/*
 * Builds an ISO 9660 image in memory, wraps its sectors in raw framings, and reads single files
 * back through the image reader. makeDisc first gives every part its sector number, then allocates
 * the image and writes descriptors, directories and file data at those places, so that records can
 * point to sectors filled later. Each directory record comes from directoryRecord, and the offsets
 * where the records land are kept in the TestDisc. frame works on such a finished image and takes
 * it sector by sector.
 */
#include "tests/support/test_image.h"

#include <cstring>
#include <fstream>
#include <random>

namespace {

constexpr int32_t S = imageSectorSize;

void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A directory record of the test disc.
struct RecordPlan {
    std::string name;  // the identifier; "\0" and "\1" for the directory itself and its parent
    uint32_t extent;
    uint32_t size;
    uint8_t flags;
    uint8_t xar = 0;
    Bytes systemUse = {};
};

// Lays out 33 fixed bytes, the name, a padding byte if needed and the system use bytes. "SD.BIN;1"
// has 8 characters, so 33 + 8 = 41 becomes 42; a directory's own one-byte name gives 34 without
// padding.
Bytes directoryRecord(const RecordPlan& r) {
    size_t length = 33 + r.name.size();
    if (length % 2 != 0) ++length;  // the padding byte after an even-length identifier
    length += r.systemUse.size();
    if (length % 2 != 0) ++length;
    Bytes b(length, 0);
    // The length is stored in one byte, so name and system use together must keep the record
    // within 255 bytes.
    b[0] = static_cast<uint8_t>(length);
    b[1] = r.xar;
    put32Both(b, 2, r.extent);
    put32Both(b, 10, r.size);
    b[25] = r.flags;
    put16Both(b, 28, 1);
    b[32] = static_cast<uint8_t>(r.name.size());
    std::memcpy(b.data() + 33, r.name.data(), r.name.size());
    // System use begins after the padding byte, which is there only for a name of even length: at
    // 33 + 8 + 1 = 42 for "SD.BIN;1".
    if (!r.systemUse.empty())
        std::memcpy(b.data() + 33 + r.name.size() + (r.name.size() % 2 == 0 ? 1 : 0), r.systemUse.data(),
                    r.systemUse.size());
    return b;
}

}  // namespace

// ECMA-119 "both byte orders": little-endian, then big-endian.
void put32Both(Bytes& b, size_t at, uint32_t v) {
    // Byte i of the value goes to at + i and to its mirror place at + 7 - i: 0x01020304 becomes 04
    // 03 02 01 01 02 03 04.
    for (size_t i = 0; i < 4; ++i) {
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        b[at + 7 - i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

void put16Both(Bytes& b, size_t at, uint32_t v) {
    put16(b, at, v);
    b[at + 2] = static_cast<uint8_t>(v >> 8);
    b[at + 3] = static_cast<uint8_t>(v);
}

TestDisc makeDisc(const DiscPlan& plan) {
    TestDisc d;
    // The fixed seed gives the same file contents on every run.
    std::mt19937 random(7);
    for (int f = 0; f < 3; ++f) {
        d.files[f].resize(static_cast<size_t>(fileSizes[f]));
        for (uint8_t& b : d.files[f]) b = static_cast<uint8_t>(random());
    }
    // Sectors are handed out in order. With the default plan the primary descriptor gets 16, the
    // terminator 17, the root 18, the directory 19 and 20, and the files begin at 21, 24 and 26,
    // which leaves next at 27, the size of the volume in sectors.
    uint32_t next = 16;
    std::vector<uint32_t> before;
    for (size_t i = 0; i < plan.descriptorsBefore.size(); ++i) before.push_back(next++);
    const uint32_t primary = next++;
    const uint32_t terminator = next++;
    d.rootSector = next++;
    d.directorySector = next;
    next += 2;
    for (int f = 0; f < 3; ++f) {
        d.fileSectors[f] = next;
        next += plan.xar + static_cast<uint32_t>((fileSizes[f] + S - 1) / S);
    }
    d.iso.assign(static_cast<size_t>(next) * S, 0);
    Bytes& iso = d.iso;

    // Writes the header shared by all descriptors and returns the byte offset of its sector, from
    // which the caller fills in the rest.
    auto descriptorAt = [&](uint32_t sector, uint8_t type) {
        const size_t at = static_cast<size_t>(sector) * S;
        iso[at] = type;
        std::memcpy(&iso[at + 1], "CD001", 5);
        iso[at + 6] = 1;
        return at;
    };
    for (size_t i = 0; i < before.size(); ++i) descriptorAt(before[i], plan.descriptorsBefore[i]);
    d.descriptor = descriptorAt(primary, 1);
    put32Both(iso, d.descriptor + 80, next);
    put16Both(iso, d.descriptor + 128, S);
    d.rootRecord = d.descriptor + 156;
    const Bytes root = directoryRecord({std::string(1, '\0'), d.rootSector, S, 0x02});
    std::memcpy(&iso[d.rootRecord], root.data(), root.size());
    descriptorAt(terminator, 255);

    // Records one after another; one that would cross a sector boundary
    // begins the next sector, the rest of the sector left zero.
    auto writeDirectory = [&](uint32_t sector, uint32_t parent, const std::vector<RecordPlan>& records,
                              std::vector<size_t>& offsets) {
        // The records for the directory itself and its parent go first, so the caller's own
        // records start at offsets[2].
        size_t at = static_cast<size_t>(sector) * S;
        std::vector<RecordPlan> all = {{std::string(1, '\0'), sector, S, 0x02}, {std::string(1, '\1'), parent, S, 0x02}};
        all.insert(all.end(), records.begin(), records.end());
        for (const RecordPlan& r : all) {
            const Bytes b = directoryRecord(r);
            // The test uses the record's last byte, so one that ends exactly on the boundary
            // stays: 42 bytes at 2,006 end at 2,047, but at 2,008 they would move to 2,048.
            if (at / S != (at + b.size() - 1) / S) at = (at / S + 1) * S;
            std::memcpy(&iso[at], b.data(), b.size());
            offsets.push_back(at);
            at += b.size();
        }
    };
    std::vector<size_t> offsets;
    writeDirectory(d.rootSector, d.rootSector, {{plan.directoryName, d.directorySector, 2 * S, 0x02}}, offsets);
    d.directoryRecord = offsets[2];

    std::vector<RecordPlan> records;
    // Each of these records takes 48 bytes. With 40 of them and no system use, the first file's
    // record still fits in the first sector and the second file's begins the next. All records
    // must fit in the directory's two sectors, as the file data follows directly.
    for (int32_t i = 0; i < plan.recordsAhead; ++i)
        records.push_back({"OTHER" + std::to_string(1000 + i) + ".DAT;1", 0, 0, 0});
    for (int f = 0; f < 3; ++f)
        records.push_back({plan.recordNames[f], d.fileSectors[f], static_cast<uint32_t>(fileSizes[f]), 0, plan.xar,
                           plan.systemUse});
    offsets.clear();
    writeDirectory(d.directorySector, d.rootSector, records, offsets);
    // The files were added last, so counting from the end finds them whatever recordsAhead is.
    for (int f = 0; f < 3; ++f) d.fileRecords[f] = offsets[offsets.size() - 3 + static_cast<size_t>(f)];

    for (int f = 0; f < 3; ++f) {
        const size_t at = static_cast<size_t>(d.fileSectors[f]) * S;
        std::memset(&iso[at], 0x77, static_cast<size_t>(plan.xar) * S);  // attributes, not data
        const size_t data = at + static_cast<size_t>(plan.xar) * S;
        std::memcpy(&iso[data], d.files[f].data(), d.files[f].size());
        const size_t end = data + static_cast<size_t>((fileSizes[f] + S - 1) / S) * S;
        // For 5,000 bytes in three sectors this fills 6,144 - 5,000 = 1,144 bytes; for 4,096 it
        // fills none.
        std::memset(&iso[data + d.files[f].size()], 0xF1, end - data - d.files[f].size());  // filler
    }
    return d;
}

// frame does not read sectorBytes and dataOffset, so they must agree with what it builds: without
// the 16 bytes of sync and header, 2,352 becomes 2,336 and offset 24 becomes 8; the subchannel
// adds 96 to make 2,448.
const TestFraming framings[6] = {
    {"plain", 2048, 0, 0, false, false},     {"MODE1/2352", 2352, 16, 1, false, false},
    {"MODE2/2352", 2352, 24, 2, false, false}, {"MODE2/2336", 2336, 8, 2, true, false},
    {"MODE1/2448", 2448, 16, 1, false, true}, {"MODE2/2448", 2448, 24, 2, false, true},
};

// Copies whole sectors, so the size of iso must be a multiple of S. Mode 0 returns the image
// unchanged.
Bytes frame(const Bytes& iso, const TestFraming& f) {
    if (f.mode == 0) return iso;
    Bytes out;
    for (size_t lba = 0; lba * S < iso.size(); ++lba) {
        Bytes raw(2352, 0xEE);
        const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        std::memcpy(raw.data(), sync, 12);
        // The address in BCD minutes, seconds and frames, 150 frames after
        // logical sector 0.
        const size_t frameNumber = lba + 150;
        const size_t msf[3] = {frameNumber / 4500, frameNumber / 75 % 60, frameNumber % 75};
        // Logical sector 16 is frame 166, or 0 minutes, 2 seconds and 16 frames, stored as 00 02
        // 16 in hexadecimal.
        for (size_t i = 0; i < 3; ++i) raw[12 + i] = static_cast<uint8_t>(msf[i] / 10 << 4 | msf[i] % 10);
        raw[15] = f.mode;
        size_t data = 16;
        if (f.mode == 2) {
            const uint8_t subheader[8] = {0, 0, 0x08, 0, 0, 0, 0x08, 0};
            std::memcpy(&raw[16], subheader, 8);
            data = 24;
        }
        std::memcpy(&raw[data], &iso[lba * S], S);
        // Cut only now, because the steps above place everything by its offset in the full
        // 2,352-byte sector.
        if (f.headless) raw.erase(raw.begin(), raw.begin() + 16);
        if (f.subchannel) raw.insert(raw.end(), 96, 0x5A);
        out.insert(out.end(), raw.begin(), raw.end());
    }
    return out;
}

Bytes readImageBytes(const std::filesystem::path& image, const char* path) {
    Opened opened(image);
    ImageFile file{};
    if (opened.file == nullptr || !findImageFile(opened.image, path, file)) return {};
    // Room for what the image holds, not for what a damaged record claims.
    const int64_t held = imageFileHeld(opened.image, file);
    Bytes bytes(static_cast<size_t>(held));
    // Shrinks the buffer to the count the reader returned, so a short read shows up as a shorter
    // result.
    bytes.resize(static_cast<size_t>(readImageFile(opened.image, file, bytes.data(), static_cast<int32_t>(held))));
    return bytes;
}
