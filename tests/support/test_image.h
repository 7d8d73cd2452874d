// Small disc images built here field by field, for the tests of the image
// reader and of patching images: an ISO 9660 file system of 2,048-byte
// sectors with the three files in OLM, and its raw framings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "image/disc_image.h"
#include "image/iso9660.h"

using Bytes = std::vector<uint8_t>;

inline const char* const filePaths[3] = {"OLM/EVEGRAPH.BIN", "OLM/FGTGRAPH.BIN", "OLM/SD.BIN"};
// Sizes that end inside a sector, on a sector boundary, and inside the first.
inline const int32_t fileSizes[3] = {5000, 4096, 100};

// ECMA-119 "both byte orders": little-endian, then big-endian.
void put32Both(Bytes& b, size_t at, uint32_t v);
void put16Both(Bytes& b, size_t at, uint32_t v);

// What the test disc is made of; each field changes one thing.
struct DiscPlan {
    std::string directoryName = "OLM";
    std::string recordNames[3] = {"EVEGRAPH.BIN;1", "FGTGRAPH.BIN;1", "SD.BIN;1"};
    std::vector<uint8_t> descriptorsBefore;  // types of volume descriptors ahead of the primary one
    int32_t recordsAhead = 0;                // records in OLM before the three files
    Bytes systemUse;                         // on every file record, as Rock Ridge puts it there
    uint8_t xar = 0;                         // sectors of extended attributes ahead of each file's data
};

// A plain image of 2,048-byte sectors: the system area, the volume
// descriptors from sector 16, the root directory, OLM (two sectors), then the
// three files, each followed by filler up to its last sector's end. The
// byte offsets of the records are kept for the damage table.
struct TestDisc {
    Bytes iso;
    Bytes files[3];
    size_t descriptor = 0;  // of the primary volume descriptor
    size_t rootRecord = 0;  // in the primary volume descriptor
    size_t directoryRecord = 0;  // OLM's, in the root directory
    size_t fileRecords[3] = {};
    uint32_t rootSector = 0, directorySector = 0, fileSectors[3] = {};
};
TestDisc makeDisc(const DiscPlan& plan = {});

// The framings of a raw sector. The bytes that hold no user data (EDC, ECC,
// subchannel) are filled with a pattern, so that a reader that takes them
// for data is caught.
struct TestFraming {
    const char* name;
    int32_t sectorBytes;
    int32_t dataOffset;
    uint8_t mode;  // 0 for plain 2,048-byte sectors
    bool headless;
    bool subchannel;
};
extern const TestFraming framings[6];

// The sectors of `iso` in framing `f`, each with the address of its own
// logical sector in its header.
Bytes frame(const Bytes& iso, const TestFraming& f);

// The file at `path` ("OLM/SD.BIN") inside the image at `image`, as the
// reader delivers it; none if it is not found.
Bytes readImageBytes(const std::filesystem::path& image, const char* path);

// An image opened as the tool opens it, closed at the end of the scope;
// `file` and `layout` are the image's, for the tests that look at them.
struct Opened {
    DiscImage image{};
    std::FILE* file = nullptr;
    ImageLayout layout{};
    explicit Opened(const std::filesystem::path& path) {
        openDiscImage(path.string(), image);
        file = image.file;
        layout = image.layout;
    }
    ~Opened() { closeDiscImage(image); }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
};
