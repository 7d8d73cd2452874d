// The writer of patched CHDs on any bytes taken as a CHD: our own reading
// of its header, map and metadata (which the writer copies) must refuse or
// take the input without reading outside a buffer; a compressed map that is
// taken must encode, where its fields fit, to a map that decodes to the same
// entries; and a copy with hunk 0 changed must be a CHD that our reading
// takes again, with the changed hunk written anew and every other entry
// kept.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/chd_map.h"
#include "image/chd_write.h"

namespace {

// The copy is made only of inputs with few hunks, so that a header that
// claims many (each read as zeros here) keeps the run short.
constexpr uint32_t mostCopiedHunks = 256;

bool sameEntry(const ChdMapEntry& a, const ChdMapEntry& b) {
    return a.type == b.type && a.length == b.length && a.offset == b.offset && a.crc == b.crc;
}

// The old hunks as zeros (their bytes enter only the SHA-1s), the changed
// one a pattern.
const uint8_t* hunkBytes(void* size, int32_t, uint32_t, bool changed, uint32_t, const ChdMapEntry&, const uint8_t*,
                         uint8_t* bytes) {
    const uint32_t count = *static_cast<const uint32_t*>(size);
    for (uint32_t i = 0; i < count; ++i) bytes[i] = changed ? static_cast<uint8_t>(i * 7) : 0;
    return bytes;
}

void checkRoundTrip(const ChdSource& source) {
    std::vector<uint8_t> encoded;
    std::string reason;
    if (!encodeChdMap(source.header, source.map, encoded, reason)) return;
    std::vector<ChdMapEntry> back;
    if (!decodeChdMap(source.header, encoded.data(), encoded.data() + chdMapHeaderBytes, encoded.size() - chdMapHeaderBytes,
                      back, reason) ||
        back.size() != source.map.size())
        std::abort();
    for (size_t h = 0; h < back.size(); ++h)
        if (!sameEntry(back[h], source.map[h])) std::abort();
}

void checkCopy(ChdSource& source) {
    if (source.header.hunkCount > mostCopiedHunks) return;
    const std::vector<uint32_t> changed = {0};
    std::FILE* out = std::tmpfile();
    if (out == nullptr) return;
    std::string reason;
    int64_t failed = -1;
    if (writePatchedChd(source, ChdHunkBytes{&source.header.hunkBytes, hunkBytes, 0}, changed, out, reason, failed)) {
        std::fseek(out, 0, SEEK_END);
        const long size = std::ftell(out);
        ChdHeader header{};
        std::vector<ChdMapEntry> map;
        if (!readChdMap(out, size, header, map, reason) || map.size() != source.map.size()) std::abort();
        const ChdHunkType first = map[0].type;
        if (first == ChdHunkType::self || first == ChdHunkType::parent) std::abort();
        for (size_t h = 1; h < map.size(); ++h)
            if (map[h].type != source.map[h].type && source.map[h].type != ChdHunkType::self) std::abort();
    }
    std::fclose(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (file == nullptr) return 0;
    ChdSource source{};
    std::string reason;
    if (openChdSource(file, source, reason)) {
        if (source.header.compressors[0] != 0) checkRoundTrip(source);
        checkCopy(source);
    }
    std::fclose(file);
    return 0;
}
