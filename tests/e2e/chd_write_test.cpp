// Writing patched CHD images: SHA-1 against the published examples of FIPS
// 180-4, the CRC-16 against its check value, the compressed hunk map
// decoded from chdman's files of each codec and encoded again, and maps
// made field by field for the runs and references that chdman's files
// seldom have; then CHDs that chdman makes of the sample disc's raw images
// copied by the writer, with nothing changed and with sectors changed,
// checked by chdman's own verify and extract, hunk by hunk against the
// source.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/sha1.h"
#include "common/thousands.h"
#include "image/cd_sector.h"
#include "common/file_overlay.h"
#include "image/chd_codecs.h"
#include "image/chd_copy.h"
#include "image/chd_image.h"
#include "image/chd_map.h"
#include "image/chd_write.h"
#include "image/disc_image.h"
#include "image/image_patch.h"
#include "image/iso9660.h"
#include "tests/support/folders.h"
#include "tests/support/pictures.h"
#include "tests/support/run_process.h"
#include "tests/support/sample_disc_copy.h"
#include "tests/support/sector_check.h"

#ifndef RAW_IMAGE_SCRIPT
#error "RAW_IMAGE_SCRIPT must name raw_image.py"
#endif

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// A hunk's new bytes, as a test changes it.
struct ChdNewHunk {
    uint32_t hunk;
    Bytes bytes;
};

std::string hex(const uint8_t* bytes, size_t count) {
    std::string text;
    char pair[3];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

std::string sha1Of(const std::string& message, size_t piece, bool portable = false) {
    Sha1 hash;
    startSha1(hash, portable);
    const auto* bytes = reinterpret_cast<const uint8_t*>(message.data());
    if (piece == 0) piece = message.size() + 1;
    for (size_t at = 0; at < message.size(); at += piece) addSha1(hash, bytes + at, std::min(piece, message.size() - at));
    uint8_t digest[sha1Bytes];
    finishSha1(hash, digest);
    return hex(digest, sizeof digest);
}

TEST(Sha1, PublishedVectors) {
    const struct {
        std::string message;
        const char* digest;
    } vectors[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        // 448 bits: the padding needs a second block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "a49b2446a02c645bf419f995b67091253a04a259"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    // Both ways of compressing a block: the processor's SHA extensions
    // (where it has them) and the plain code.
    std::printf("SHA extensions: %s\n", sha1HasExtensions() ? "used" : "none");
    for (bool portable : {false, true}) {
        for (const auto& v : vectors) {
            SCOPED_TRACE(v.message.size());
            SCOPED_TRACE(portable);
            EXPECT_EQ(sha1Of(v.message, 0, portable), v.digest);
            EXPECT_EQ(sha1Of(v.message, 7, portable), v.digest);
        }
    }
}

// Every way of cutting a message into pieces gives the same digest, across
// the block boundaries and the point where the length no longer fits the
// last block (55 and 56 bytes).
TEST(Sha1, PiecesOfEverySizeGiveTheSameDigest) {
    for (size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 200u}) {
        std::string message;
        for (size_t i = 0; i < length; ++i) message += static_cast<char>('a' + (i * 7) % 26);
        const std::string whole = sha1Of(message, 0);
        for (size_t piece = 1; piece <= 70; ++piece) {
            ASSERT_EQ(sha1Of(message, piece), whole) << length << " " << piece;
            ASSERT_EQ(sha1Of(message, piece, true), whole) << length << " " << piece;
        }
    }
    EXPECT_NE(sha1Of(std::string(55, 'a'), 0), sha1Of(std::string(56, 'a'), 0));
}

TEST(ChdCrc16, CheckValue) {
    const char* text = "123456789";
    EXPECT_EQ(chdCrc16(reinterpret_cast<const uint8_t*>(text), 9), 0x29B1);
    EXPECT_EQ(chdCrc16(nullptr, 0), 0xFFFF);
}

// A header for `hunks` hunks of 8 frames with subcode, compressed.
ChdHeader headerOf(uint32_t hunks) {
    ChdHeader h{};
    h.compressors[0] = chdCodecCdLzma;
    h.compressors[1] = chdCodecCdDeflate;
    h.hunkBytes = 8 * 2448;
    h.unitBytes = 2448;
    h.hunkCount = hunks;
    h.logicalBytes = uint64_t{hunks} * h.hunkBytes;
    return h;
}

// Encodes `map` and decodes the result: the same map must come back.
void expectRoundTrip(const ChdHeader& header, const std::vector<ChdMapEntry>& map) {
    Bytes encoded;
    std::string reason;
    ASSERT_TRUE(encodeChdMap(header, map, encoded, reason)) << reason;
    ASSERT_GE(encoded.size(), size_t{chdMapHeaderBytes});
    std::vector<ChdMapEntry> back;
    ASSERT_TRUE(decodeChdMap(header, encoded.data(), encoded.data() + chdMapHeaderBytes, encoded.size() - chdMapHeaderBytes,
                             back, reason))
        << reason;
    ASSERT_EQ(back.size(), map.size());
    for (size_t h = 0; h < map.size(); ++h) {
        ASSERT_EQ(back[h].type, map[h].type) << "hunk " << h;
        ASSERT_EQ(back[h].length, map[h].length) << "hunk " << h;
        ASSERT_EQ(back[h].offset, map[h].offset) << "hunk " << h;
        ASSERT_EQ(back[h].crc, map[h].crc) << "hunk " << h;
    }
}

// Maps made field by field: runs of one type of every length around the
// run codes' bounds (1, 2, 3, 18, 19, 274, 275 and more), a map of one
// type, references to the hunk before and after the last one named, to
// far hunks, parent references of each kind, stored hunks among compressed
// ones, and lengths that need the full 24 bits.
TEST(ChdMap, MapsOfEveryRunAndReferenceComeBack) {
    const uint32_t hunkBytes = 8 * 2448;
    struct Case {
        const char* what;
        std::vector<std::pair<ChdHunkType, uint32_t>> runs;  // a type and how many hunks of it
    };
    const Case cases[] = {
        {"one hunk", {{ChdHunkType::codec0, 1}}},
        {"runs of every length", {{ChdHunkType::codec0, 1}, {ChdHunkType::codec1, 2}, {ChdHunkType::codec0, 3},
                                  {ChdHunkType::codec1, 18}, {ChdHunkType::codec2, 19}, {ChdHunkType::stored, 274},
                                  {ChdHunkType::codec3, 275}, {ChdHunkType::codec0, 1000}}},
        {"a map of one type", {{ChdHunkType::codec1, 5000}}},
        {"runs of the first type from the start", {{ChdHunkType::codec0, 20}, {ChdHunkType::codec1, 4}}},
        {"self references", {{ChdHunkType::codec0, 4}, {ChdHunkType::self, 40}, {ChdHunkType::codec1, 3},
                             {ChdHunkType::self, 2}}},
        {"parent references", {{ChdHunkType::parent, 30}, {ChdHunkType::codec0, 2}, {ChdHunkType::parent, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t hunks = 0;
        for (const auto& run : c.runs) hunks += run.second;
        const ChdHeader header = headerOf(hunks);
        std::vector<ChdMapEntry> map;
        uint64_t offset = 4096;
        uint64_t lastParent = 0;
        uint32_t state = 7;
        for (const auto& run : c.runs) {
            for (uint32_t i = 0; i < run.second; ++i) {
                state = state * 1664525u + 1013904223u;
                const uint32_t h = static_cast<uint32_t>(map.size());
                ChdMapEntry e{run.first, 0, 0, 0};
                if (run.first == ChdHunkType::self) {
                    // Among the first four hunks: the same as the last one
                    // named, the next, and others before and after it.
                    const uint64_t targets[] = {0, 0, 1, 2, 3, 3, 0, 2, 1};
                    e.offset = targets[i % 9];
                } else if (run.first == ChdHunkType::parent) {
                    // Its own place, the last unit named, the hunk after it, a far one.
                    const uint64_t choices[] = {uint64_t{h} * 8, lastParent, lastParent + 8, state % 100000};
                    e.offset = lastParent = choices[i % 4];
                } else {
                    e.length = run.first == ChdHunkType::stored ? hunkBytes : (h == 7 ? 0xFFFFFFu : 1 + state % hunkBytes);
                    e.offset = offset;
                    e.crc = static_cast<uint16_t>(state >> 16);
                    offset += e.length;
                }
                map.push_back(e);
            }
        }
        expectRoundTrip(header, map);
    }
}

TEST(ChdMap, HunksOutOfOrderAreRefused) {
    const ChdHeader header = headerOf(3);
    std::vector<ChdMapEntry> map = {{ChdHunkType::codec0, 100, 500, 1}, {ChdHunkType::codec1, 50, 700, 2},
                                    {ChdHunkType::stored, header.hunkBytes, 750, 3}};
    Bytes encoded;
    std::string reason;
    EXPECT_FALSE(encodeChdMap(header, map, encoded, reason));
    EXPECT_EQ(reason, "hunk 1 is not where the one before it ends");
    map[1].offset = 600;
    EXPECT_FALSE(encodeChdMap(header, map, encoded, reason));
    map[2].offset = 650;
    EXPECT_TRUE(encodeChdMap(header, map, encoded, reason)) << reason;
    map[2].length = 100;  // a stored hunk is a whole hunk
    EXPECT_FALSE(encodeChdMap(header, map, encoded, reason));
}

// The map reader bounds a CHD as the reader does, by what a CD holds: a
// header of the most hunks a CD has (450,297 frames, 100 minutes and each
// of 99 tracks padded by 3, in hunks of one frame) is taken, its map of one
// stored hunk and repeats of it a few hundred bytes; one of a frame more
// is refused before its map is read, and so is a map whose stream claims
// more bytes than that many hunks can take (though the file holds them).
TEST(ChdMap, TheMostHunksOfACdAreTakenAndNoMore) {
    const fs::path folder = freshFolder("chd-map-bound");
    constexpr uint32_t cdFrames = 450000 + 99 * 3;
    const struct {
        const char* what;
        uint32_t hunks;
        uint64_t streamBytes;  // written in the map's header; 0: its own
        const char* reason;    // nullptr: taken
    } cases[] = {
        {"the most", cdFrames, 0, nullptr},
        {"a frame more", cdFrames + 1, 0, "a CHD of more frames than a CD holds"},
        {"a longer stream", cdFrames, 16 + uint64_t{cdFrames} * 7 + 1, "a CHD whose map is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChdHeader header{};
        header.compressors[0] = chdCodecCdLzma;
        header.hunkBytes = 2448;
        header.unitBytes = 2448;
        header.hunkCount = c.hunks;
        header.logicalBytes = uint64_t{c.hunks} * header.hunkBytes;
        header.mapOffset = chdHeaderBytes + header.hunkBytes;  // after the header and the stored hunk
        const Bytes zeros(header.hunkBytes, 0);
        std::vector<ChdMapEntry> map(c.hunks, ChdMapEntry{ChdHunkType::self, 0, 0, 0});
        map[0] = {ChdHunkType::stored, header.hunkBytes, chdHeaderBytes, chdCrc16(zeros.data(), zeros.size())};
        Bytes encoded;
        std::string reason;
        ASSERT_TRUE(encodeChdMap(header, map, encoded, reason)) << reason;
        EXPECT_LT(encoded.size(), 1000u);
        if (c.streamBytes != 0)
            for (int i = 0; i < 4; ++i) encoded[static_cast<size_t>(i)] = static_cast<uint8_t>(c.streamBytes >> (24 - 8 * i));
        Bytes file(chdHeaderBytes);
        storeChdHeader(header, file.data());
        file.insert(file.end(), zeros.begin(), zeros.end());
        file.insert(file.end(), encoded.begin(), encoded.end());
        const fs::path path = writeFile(folder / "bound.chd", file);
        const uint64_t fileBytes = std::max<uint64_t>(file.size(), header.mapOffset + chdMapHeaderBytes + c.streamBytes);
        fs::resize_file(path, fileBytes);

        std::FILE* in = std::fopen(path.string().c_str(), "rb");
        ASSERT_NE(in, nullptr);
        ChdHeader read{};
        std::vector<ChdMapEntry> readMap;
        const bool taken = readChdMap(in, static_cast<int64_t>(fileBytes), read, readMap, reason);
        std::fclose(in);
        if (c.reason == nullptr) {
            EXPECT_TRUE(taken) << reason;
            EXPECT_EQ(readMap.size(), size_t{c.hunks});
            EXPECT_EQ(read.hunkCount, c.hunks);
        } else {
            EXPECT_FALSE(taken);
            EXPECT_EQ(reason, c.reason);
        }
    }
    fs::remove_all(folder);
}

// ---------------------------------------------------------------------------
// CHDs that chdman makes of the sample disc's raw images.

std::string chdman() {
    const auto found = onPath("chdman");
    return found ? *found : std::string();
}

struct Source {
    const char* name;      // of the CHD, in the fixture's folder
    const char* image;     // the image it is made of: disc.iso or a raw image m1.bin (MODE1), m2.bin (MODE2)
    const char* codecs;    // chdman's -c, or nullptr for its default
};

const Source sources[] = {
    {"m1-default.chd", "m1.bin", nullptr}, {"m1-cdzl.chd", "m1.bin", "cdzl"}, {"m1-cdlz.chd", "m1.bin", "cdlz"},
    {"m1-cdfl.chd", "m1.bin", "cdfl"},     {"m1-none.chd", "m1.bin", "none"}, {"m2-default.chd", "m2.bin", nullptr},
    {"iso-default.chd", "disc.iso", nullptr},
};

bool isIso(const Source& s) {
    return std::strcmp(s.image, "disc.iso") == 0;
}

constexpr int64_t frameBytes = 2448;

class ChdWrite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (chdman().empty()) return;
        root = new fs::path(freshFolder("chd-write"));
        const ProcessResult made = copySampleDisc(*root / "disc");
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        runTool("xorriso", {"-as", "mkisofs", "-quiet", "-V", "VARD_SAMPLE", "-iso-level", "1", "--norock", "-o",
                            "disc.iso", "disc"}, *root);
        runTool("python3", {RAW_IMAGE_SCRIPT, "disc.iso", "m1.bin", "mode1-2352", "--ecc", "--cue", "m1.cue"}, *root);
        runTool("python3", {RAW_IMAGE_SCRIPT, "disc.iso", "m2.bin", "mode2-2352", "--ecc", "--cue", "m2.cue"}, *root);
        // MODE2 sectors of 2,336 bytes (a MODE2 track as chdman records it).
        runTool("python3", {RAW_IMAGE_SCRIPT, "disc.iso", "m2h.bin", "mode2-2336", "--ecc", "--cue", "m2h.cue"}, *root);
        // vard's pictures of the disc and two of them edited (a tiled one
        // and a sheet, in two archives), the pictures that a patched disc
        // must give.
        expected = new PictureFiles(extractPictures(VARD_BINARY, *root / "disc"));
        ASSERT_EQ(expected->size(), 670u);
        fs::create_directories(*root / "edits");
        fs::create_directories(*root / "none");
        for (const char* name : {"EVEGR_1A.BMP", "SDDAT_04.BMP"}) {
            const Bytes edited = withBand(expected->at(name), 20, 59);
            writeFile(*root / "edits" / name, edited);
            (*expected)[name] = edited;
        }
        for (const Source& s : sources) {
            const std::string input = isIso(s) ? std::string(s.image) : std::string(s.image, 2) + ".cue";
            std::vector<std::string> arguments = {"createcd", "-i", input, "-o", s.name};
            if (s.codecs != nullptr) arguments.insert(arguments.end(), {"-c", s.codecs});
            runTool("chdman", arguments, *root);
        }
        runTool("chdman", {"createcd", "-i", "m2h.cue", "-o", "m2h-default.chd"}, *root);
    }
    static void TearDownTestSuite() {
        if (root != nullptr) fs::remove_all(*root);
        delete root;
        root = nullptr;
        delete expected;
        expected = nullptr;
    }
    void SetUp() override {
        if (chdman().empty()) GTEST_SKIP() << "needs chdman (mame-tools; scripts/test.sh installs it)";
        ASSERT_TRUE(root != nullptr && fs::exists(*root / "m2-default.chd")) << "the sample disc or its CHDs failed";
    }

    // The logical bytes of hunk `hunk` of a CHD that chdman made of the
    // image `image` of sectors of `sectorBytes`: its frames, each a sector
    // and zeros to 2,448 bytes (a raw sector's 96 bytes of subcode, a
    // 2,048-byte sector's 400), zeros after the track's last sector.
    static Bytes hunkOf(const Bytes& image, int64_t sectorBytes, uint32_t hunk, uint32_t hunkBytes) {
        Bytes bytes(hunkBytes, 0);
        const int64_t frames = hunkBytes / frameBytes;
        for (int64_t f = 0; f < frames; ++f) {
            const int64_t sector = int64_t{hunk} * frames + f;
            if ((sector + 1) * sectorBytes <= static_cast<int64_t>(image.size()))
                std::memcpy(bytes.data() + f * frameBytes, image.data() + sector * sectorBytes, static_cast<size_t>(sectorBytes));
        }
        return bytes;
    }

    // True if the images `a` and `b` (of one size) hold the same sectors
    // in hunk `hunk`.
    static bool sameSectors(const Bytes& a, const Bytes& b, int64_t sectorBytes, uint32_t hunk, uint32_t hunkBytes) {
        const size_t bytes = static_cast<size_t>(hunkBytes / frameBytes * sectorBytes);
        const size_t from = std::min(a.size(), size_t{hunk} * bytes);
        const size_t to = std::min(a.size(), from + bytes);
        return std::equal(a.begin() + static_cast<long>(from), a.begin() + static_cast<long>(to),
                          b.begin() + static_cast<long>(from));
    }

    // The hunks' bytes as the images before and after the change hold
    // them, for the writer's threads.
    struct ImageReader {
        const Bytes* image;
        int64_t sectorBytes;
        uint32_t hunkBytes;
        const std::vector<ChdNewHunk>* changed;
    };
    static const uint8_t* readFromImage(void* context, int32_t, uint32_t hunk, bool changed, uint32_t,
                                        const ChdMapEntry&, const uint8_t*, uint8_t* bytes) {
        const auto* r = static_cast<const ImageReader*>(context);
        if (changed) {
            const auto found = std::find_if(r->changed->begin(), r->changed->end(),
                                            [hunk](const ChdNewHunk& c) { return c.hunk == hunk; });
            if (found == r->changed->end()) return nullptr;
            std::memcpy(bytes, found->bytes.data(), found->bytes.size());
            return bytes;
        }
        const Bytes h = hunkOf(*r->image, r->sectorBytes, hunk, r->hunkBytes);
        std::memcpy(bytes, h.data(), h.size());
        return bytes;
    }

    // Writes `from` anew as `to` with the hunks of `changed` replaced,
    // reading the source's hunks from `image`, on `workers` threads.
    static void rewrite(const fs::path& from, const fs::path& to, const Bytes& image, int64_t sectorBytes,
                        const std::vector<ChdNewHunk>& changed, ChdSource& source, int32_t workers = 4) {
        std::FILE* in = std::fopen(from.string().c_str(), "rb");
        ASSERT_NE(in, nullptr);
        std::string reason;
        ASSERT_TRUE(openChdSource(in, source, reason)) << reason;
        std::FILE* out = std::fopen(to.string().c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ImageReader reader{&image, sectorBytes, source.header.hunkBytes, &changed};
        std::vector<uint32_t> hunks;
        for (const ChdNewHunk& c : changed) hunks.push_back(c.hunk);
        int64_t failed = -1;
        const bool written = writePatchedChd(source, ChdHunkBytes{&reader, readFromImage, workers}, hunks, out, reason, failed);
        std::fclose(out);
        std::fclose(in);
        ASSERT_TRUE(written) << reason;
    }

    static void openMap(const fs::path& path, ChdSource& source) {
        std::FILE* in = std::fopen(path.string().c_str(), "rb");
        ASSERT_NE(in, nullptr);
        std::string reason;
        const bool opened = openChdSource(in, source, reason);
        std::fclose(in);
        ASSERT_TRUE(opened) << reason;
    }

    // chdman's verify of `chd` passes, and its extraction gives `bin`; the
    // extraction into `extraction` where it is given.
    static void expectChdmanAccepts(const fs::path& chd, const Bytes& bin, Bytes* extraction = nullptr) {
        const ProcessResult verified = runProcess(chdman(), {"verify", "-i", chd.string()}, root->string());
        EXPECT_EQ(verified.status, 0) << chd << ":\n" << verified.out << verified.err;
        const fs::path cue = *root / "extracted.cue", data = *root / "extracted.bin";
        const ProcessResult extracted =
            runProcess(chdman(), {"extractcd", "-f", "-i", chd.string(), "-o", cue.string(), "-ob", data.string()},
                       root->string());
        ASSERT_EQ(extracted.status, 0) << extracted.out << extracted.err;
        const Bytes sectors = readBytes(data);
        EXPECT_TRUE(sectors == bin) << chd << " does not extract to its raw image";
        if (extraction != nullptr) *extraction = sectors;
        fs::remove(cue);
        fs::remove(data);
    }

    // The SHA-1 of the logical bytes of a CHD of `header` made of `bin`.
    static std::string rawSha1Of(const Bytes& image, int64_t sectorBytes, const ChdHeader& header) {
        Sha1 hash;
        startSha1(hash);
        for (uint32_t h = 0; h < header.hunkCount; ++h) {
            const Bytes bytes = hunkOf(image, sectorBytes, h, header.hunkBytes);
            addSha1(hash, bytes.data(), std::min<uint64_t>(header.hunkBytes, header.logicalBytes - uint64_t{h} * header.hunkBytes));
        }
        uint8_t digest[sha1Bytes];
        finishSha1(hash, digest);
        return hex(digest, sizeof digest);
    }

    static Bytes storedBytes(const Bytes& file, const ChdMapEntry& e) {
        return Bytes(file.begin() + static_cast<long>(e.offset), file.begin() + static_cast<long>(e.offset + e.length));
    }

    static ProcessResult pack(const std::vector<std::string>& arguments) {
        return runProcess(VARDPACK_BINARY, arguments, root->string());
    }

    static fs::path* root;
    static PictureFiles* expected;
};

fs::path* ChdWrite::root = nullptr;
PictureFiles* ChdWrite::expected = nullptr;

// The maps of chdman's files of each codec decode, and encode to maps that
// decode to the same entries.
TEST_F(ChdWrite, ChdmansMapsOfEachCodecComeBack) {
    for (const Source& s : sources) {
        SCOPED_TRACE(s.name);
        ChdSource source{};
        ASSERT_NO_FATAL_FAILURE(openMap(*root / s.name, source));
        EXPECT_EQ(source.map.size(), source.header.hunkCount);
        if (source.header.compressors[0] == 0) {
            EXPECT_TRUE(std::all_of(source.map.begin(), source.map.end(),
                                    [](const ChdMapEntry& e) { return e.type == ChdHunkType::stored; }));
            continue;
        }
        expectRoundTrip(source.header, source.map);
    }
}

// With nothing changed, every CHD is written again with every hunk's bytes
// where chdman put them (header, metadata and hunks keep their places),
// and chdman's verify and extraction accept it.
TEST_F(ChdWrite, NothingChangedGivesTheSameHunksAndData) {
    for (const Source& s : sources) {
        SCOPED_TRACE(s.name);
        const Bytes image = readBytes(*root / s.image);
        const int64_t sectorBytes = isIso(s) ? imageSectorSize : rawSectorBytes;
        const fs::path out = *root / "same.chd";
        ChdSource source{};
        ASSERT_NO_FATAL_FAILURE(rewrite(*root / s.name, out, image, sectorBytes, {}, source));
        ChdSource written{};
        ASSERT_NO_FATAL_FAILURE(openMap(out, written));
        ASSERT_EQ(written.map.size(), source.map.size());
        for (size_t h = 0; h < source.map.size(); ++h) {
            ASSERT_EQ(written.map[h].type, source.map[h].type) << "hunk " << h;
            ASSERT_EQ(written.map[h].offset, source.map[h].offset) << "hunk " << h;
            ASSERT_EQ(written.map[h].length, source.map[h].length) << "hunk " << h;
            ASSERT_EQ(written.map[h].crc, source.map[h].crc) << "hunk " << h;
        }
        EXPECT_EQ(hex(written.header.rawSha1, 20), rawSha1Of(image, sectorBytes, source.header));
        // chdman leaves both SHA-1s zero in a CHD without compressors.
        if (source.header.compressors[0] != 0) {
            EXPECT_EQ(hex(written.header.rawSha1, 20), hex(source.header.rawSha1, 20));
            EXPECT_EQ(hex(written.header.sha1, 20), hex(source.header.sha1, 20));
        }
        expectChdmanAccepts(out, image);
        fs::remove(out);
    }
}

// Sectors changed: two in one hunk, one alone, the last of the track (in
// the last hunk, inside which the logical bytes end), the first of a hunk
// that self references of the ISO's CHD name and one of a hunk that is such
// a reference. The raw images of the changed ISO come from raw_image.py with
// their EDC and parity. Each CHD written with the changed hunks passes
// chdman's verify and extracts to the changed image; every hunk that keeps
// its bytes keeps its stored bytes, codec and CRC; a reference to a changed
// hunk holds the bytes that hunk had; a changed hunk is in the layout of
// the header's codec that gives the fewest bytes of those the writer
// writes (CD FLAC it does not), else stored.
TEST_F(ChdWrite, ChangedHunksAreWrittenAnewAndTheRestCopied) {
    ChdSource isoChd{};
    ASSERT_NO_FATAL_FAILURE(openMap(*root / "iso-default.chd", isoChd));
    std::vector<uint32_t> references;
    for (uint32_t h = 0; h < isoChd.map.size(); ++h)
        if (isoChd.map[h].type == ChdHunkType::self) references.push_back(h);
    ASSERT_GE(references.size(), 2u) << "the ISO's CHD has no hunks that repeat another";
    const int64_t framesPerHunk = isoChd.header.hunkBytes / frameBytes;
    const int64_t target = static_cast<int64_t>(isoChd.map[references.front()].offset);
    const int64_t sectors = static_cast<int64_t>(readBytes(*root / "disc.iso").size() / imageSectorSize);
    const int64_t changedSectors[] = {20, 21, 1000, sectors - 1, target * framesPerHunk,
                                      int64_t{references.back()} * framesPerHunk + 1};

    Bytes iso = readBytes(*root / "disc.iso");
    for (int64_t sector : changedSectors)
        for (int32_t i = 0; i < imageSectorSize; ++i)
            iso[static_cast<size_t>(sector * imageSectorSize + i)] = static_cast<uint8_t>(sector * 31 + i * 7 + 1);
    writeFile(*root / "changed.iso", iso);
    runTool("python3", {RAW_IMAGE_SCRIPT, "changed.iso", "changed-m1.bin", "mode1-2352", "--ecc"}, *root);
    runTool("python3", {RAW_IMAGE_SCRIPT, "changed.iso", "changed-m2.bin", "mode2-2352", "--ecc"}, *root);

    for (const Source& s : sources) {
        SCOPED_TRACE(s.name);
        const std::string changedName = isIso(s) ? "changed.iso" : "changed-" + std::string(s.image);
        const Bytes before = readBytes(*root / s.image);
        const Bytes after = readBytes(*root / changedName);
        const int64_t sectorBytes = isIso(s) ? imageSectorSize : rawSectorBytes;
        ChdSource source{};
        ASSERT_NO_FATAL_FAILURE(openMap(*root / s.name, source));
        const ChdHeader& header = source.header;
        std::vector<ChdNewHunk> changed;
        std::vector<bool> isChanged(header.hunkCount, false);
        for (uint32_t h = 0; h < header.hunkCount; ++h) {
            Bytes now = hunkOf(after, sectorBytes, h, header.hunkBytes);
            if (now == hunkOf(before, sectorBytes, h, header.hunkBytes)) continue;
            isChanged[h] = true;
            changed.push_back({h, std::move(now)});
        }
        ASSERT_EQ(changed.size(), 5u);  // sectors 20 and 21 share a hunk

        const fs::path out = *root / "changed.chd";
        ASSERT_NO_FATAL_FAILURE(rewrite(*root / s.name, out, before, sectorBytes, changed, source));
        expectChdmanAccepts(out, after);
        ChdSource written{};
        ASSERT_NO_FATAL_FAILURE(openMap(out, written));
        EXPECT_EQ(hex(written.header.rawSha1, 20), rawSha1Of(after, sectorBytes, header));
        for (int32_t slot = 0; slot < chdCompressorSlots; ++slot)
            EXPECT_EQ(written.header.compressors[slot], header.compressors[slot]);
        ChdCompressor* compressor = takeChdCompressor();
        ASSERT_NE(compressor, nullptr);
        int32_t referencesWrittenOut = 0;
        const Bytes sourceFile = readBytes(*root / s.name), writtenFile = readBytes(out);
        for (uint32_t h = 0; h < header.hunkCount; ++h) {
            SCOPED_TRACE(h);
            const ChdMapEntry& old = source.map[h];
            const ChdMapEntry& now = written.map[h];
            if (isChanged[h]) {
                // No codec that the writer writes does better.
                const Bytes bytes = hunkOf(after, sectorBytes, h, header.hunkBytes);
                const uint32_t length = now.type == ChdHunkType::stored ? header.hunkBytes : now.length;
                EXPECT_TRUE(now.type == ChdHunkType::stored ||
                            (now.type <= ChdHunkType::codec3 && header.compressors[static_cast<int>(now.type)] != 0));
                for (uint32_t codec : header.compressors) {
                    Bytes compressed;
                    if (codec != 0 && compressCdHunk(*compressor, codec, bytes.data(), header.hunkBytes, compressed)) {
                        EXPECT_LE(length, compressed.size()) << std::hex << codec;
                    }
                }
                // Stored only where the header has no codec that is written
                // (none, or CD FLAC alone): the sample's sectors compress.
                const bool writable = std::any_of(std::begin(header.compressors), std::end(header.compressors), chdWritesCodec);
                EXPECT_EQ(!writable, now.type == ChdHunkType::stored);
                continue;
            }
            const bool repeatsChanged = old.type == ChdHunkType::self && isChanged[old.offset];
            if (old.type == ChdHunkType::self && !repeatsChanged) {
                EXPECT_EQ(now.type, ChdHunkType::self);
                EXPECT_EQ(now.offset, old.offset);
                continue;
            }
            const ChdMapEntry& from = repeatsChanged ? source.map[old.offset] : old;
            referencesWrittenOut += repeatsChanged ? 1 : 0;
            ASSERT_EQ(now.type, from.type);
            ASSERT_EQ(now.crc, from.crc);
            if (source.header.compressors[0] != 0 || from.length != 0) {
                ASSERT_TRUE(storedBytes(writtenFile, now) == storedBytes(sourceFile, from));
            }
        }
        EXPECT_EQ(referencesWrittenOut > 0, isIso(s));
        giveBackChdCompressor(compressor);
        fs::remove(out);
    }
}

// vardpack with two pictures edited, on CHDs (chdman's default codecs) of
// each kind of track that chdman records: MODE1_RAW and MODE2_RAW of
// 2,352-byte images, MODE2 of a 2,336-byte one, and MODE1 of the ISO image
// (with hunks that repeat others). The new CHD passes chdman's verify and
// extracts to exactly the image that vardpack writes for the same edit of
// the raw or ISO image itself, and every changed sector of both has the EDC
// and parity of its form by a check of their own; vard reads the edited
// pictures from it; its report is that of the image's run; every hunk
// without a changed sector keeps its stored bytes, codec and CRC; and
// --in-place on a copy of the CHD gives the very file that --image wrote.
TEST_F(ChdWrite, VardpackWritesAPatchedChd) {
    const struct {
        const char* chd;
        const char* image;    // given to vardpack as DISC for the same edit
        int32_t sectorBytes;  // of the image, and of chdman's extraction of the CHD
        bool coded;           // its sectors carry EDC and parity, of `form`
        SectorForm form;
    } cases[] = {
        {"m1-default.chd", "m1.bin", rawSectorBytes, true, SectorForm::mode1},
        {"m2-default.chd", "m2.bin", rawSectorBytes, true, SectorForm::mode2Form1},
        {"m2h-default.chd", "m2h.bin", headlessSectorBytes, true, SectorForm::headlessForm1},
        {"iso-default.chd", "disc.iso", imageSectorSize, false, SectorForm::mode1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chd);
        const std::string imageOut = std::string("new-") + c.image;
        const ProcessResult image = pack({c.image, "edits", "--image", imageOut});
        ASSERT_EQ(image.status, 0) << image.out << image.err;
        const ProcessResult chd = pack({c.chd, "edits", "--image", "new.chd"});
        ASSERT_EQ(chd.status, 0) << chd.out << chd.err;
        EXPECT_EQ(chd.err, "");
        const std::string imageTail = "written: " + imageOut + "\n";
        ASSERT_GE(image.out.size(), imageTail.size());
        EXPECT_EQ(chd.out, image.out.substr(0, image.out.size() - imageTail.size()) + "written: new.chd\n");
        EXPECT_NE(chd.out.find("2 pictures changed, 668 kept\n"), std::string::npos) << chd.out;

        const Bytes patched = readBytes(*root / imageOut);
        const Bytes original = readBytes(*root / c.image);
        ASSERT_NE(patched, original);
        Bytes extracted;
        expectChdmanAccepts(*root / "new.chd", patched, &extracted);
        ASSERT_EQ(extracted.size(), original.size());
        ASSERT_EQ(patched.size(), original.size());
        const size_t sectorBytes = static_cast<size_t>(c.sectorBytes);
        int64_t changedSectors = 0, wrongInImage = 0, wrongInChd = 0;
        for (size_t at = 0; at < original.size(); at += sectorBytes) {
            if (std::equal(original.begin() + static_cast<long>(at), original.begin() + static_cast<long>(at + sectorBytes),
                           patched.begin() + static_cast<long>(at)))
                continue;
            ++changedSectors;
            if (!c.coded) continue;
            wrongInImage += sectorChecks(patched.data() + at, c.form) ? 0 : 1;
            wrongInChd += sectorChecks(extracted.data() + at, c.form) ? 0 : 1;
        }
        EXPECT_GT(changedSectors, 0);
        EXPECT_EQ(wrongInImage, 0) << "of " << changedSectors << " changed sectors of " << imageOut;
        EXPECT_EQ(wrongInChd, 0) << "of " << changedSectors << " changed sectors of the new CHD";
        EXPECT_TRUE(extractPictures(VARD_BINARY, *root / "new.chd") == *expected) << "vard on the new CHD";

        ChdSource source{}, written{};
        ASSERT_NO_FATAL_FAILURE(openMap(*root / c.chd, source));
        ASSERT_NO_FATAL_FAILURE(openMap(*root / "new.chd", written));
        const Bytes sourceFile = readBytes(*root / c.chd), writtenFile = readBytes(*root / "new.chd");
        int32_t changedHunks = 0;
        for (uint32_t h = 0; h < source.header.hunkCount; ++h) {
            SCOPED_TRACE(h);
            const bool same = sameSectors(original, patched, c.sectorBytes, h, source.header.hunkBytes);
            changedHunks += same ? 0 : 1;
            const ChdMapEntry& old = source.map[h];
            const ChdMapEntry& now = written.map[h];
            if (!same) continue;
            ASSERT_EQ(now.type, old.type);
            ASSERT_EQ(now.crc, old.crc);
            if (old.type == ChdHunkType::self) {
                ASSERT_EQ(now.offset, old.offset);
            } else {
                ASSERT_TRUE(storedBytes(writtenFile, now) == storedBytes(sourceFile, old));
            }
        }
        EXPECT_GT(changedHunks, 0);

        fs::copy_file(*root / c.chd, *root / "in-place.chd", fs::copy_options::overwrite_existing);
        const ProcessResult inPlace = pack({"in-place.chd", "edits", "--in-place"});
        ASSERT_EQ(inPlace.status, 0) << inPlace.out << inPlace.err;
        EXPECT_TRUE(readBytes(*root / "in-place.chd") == writtenFile) << "--in-place and --image differ";
        for (const char* name : {"new.chd", "in-place.chd"}) fs::remove(*root / name);
        fs::remove(*root / imageOut);
    }
}

// The steps of vardpack's run on a CHD in one process, as it runs them:
// the three archives read ahead (on the worker threads) and read whole, a
// change in two of them planned, the copy written. Every hunk is
// decompressed once in all: a hunk that holds an archive's sectors for
// the reading, which the plan and the copy take from memory, every other
// one for the copy's SHA-1s, the hunks of the image's directory once for
// its walk. The copy passes chdman's verify.
TEST_F(ChdWrite, EveryHunkIsDecompressedOnceForTheArchivesThePlanAndTheCopy) {
    const fs::path chd = *root / "m1-cdzl.chd";
    DiscImage image{};
    ASSERT_TRUE(openDiscImage(chd, image));
    ImagePatch patch;
    std::vector<Bytes> files(3), changes(3);
    std::vector<FileOverlay> overlays(3);
    const char* names[3] = {"OLM/EVEGRAPH.BIN", "OLM/FGTGRAPH.BIN", "OLM/SD.BIN"};
    for (size_t f = 0; f < 3; ++f) {
        ImageFile file{};
        ASSERT_TRUE(findImageFile(image, names[f], file)) << names[f];
        ASSERT_TRUE(readImageFileAhead(image, file));
        files[f].resize(static_cast<size_t>(file.size));
        ASSERT_EQ(readImageFile(image, file, files[f].data(), static_cast<int32_t>(file.size)), file.size);
        overlays[f] = FileOverlay{files[f].data(), file.size, {}};
        if (f < 2) {
            // 5,000 bytes from the middle on, each one more.
            const int64_t at = file.size / 2;
            changes[f].assign(files[f].begin() + static_cast<long>(at), files[f].begin() + static_cast<long>(at) + 5000);
            for (uint8_t& b : changes[f]) b = static_cast<uint8_t>(b + 1);
            overlays[f].ranges.push_back({at, 5000, changes[f].data()});
        }
        file.position = 0;
        std::string reason;
        EXPECT_GT(planImagePatch(image, file, names[f], overlays[f], patch, reason), f < 2 ? 2 : -1) << reason;
    }
    const fs::path out = *root / "once.chd";
    std::FILE* to = std::fopen(out.string().c_str(), "wb");
    ASSERT_NE(to, nullptr);
    CopyFailure failure;
    EXPECT_TRUE(writeChdCopy(image, patch, to, failure)) << failure.reason;
    std::fclose(to);
    const uint64_t decompressed = chdHunksDecompressed(*image.chd);
    // Each hunk with data of its own once; a self reference through the
    // hunk it names, which the copy decompresses again where no read kept it.
    ChdSource source{};
    ASSERT_NO_FATAL_FAILURE(openMap(chd, source));
    uint64_t once = 0;
    for (uint32_t h = 0; h < source.header.hunkCount; ++h) {
        bool damaged = false;
        const bool selfReference = source.map[h].type == ChdHunkType::self;
        if (!selfReference || keptChdHunk(*image.chd, h, damaged) == nullptr) ++once;
    }
    closeDiscImage(image);
    EXPECT_EQ(decompressed, once) << "of " << source.header.hunkCount << " hunks";
    const ProcessResult verified = runProcess(chdman(), {"verify", "-i", out.string()}, root->string());
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    fs::remove(out);
}

// vardpack on CHDs of each codec that it writes: CD LZMA alone, CD Deflate
// alone, CD Zstandard alone (made by the newer chdman: Debian's cannot) and
// chdman's mix of a MODE2 image. Every hunk with a changed sector is
// compressed, in the one codec where the header has one (none stored), and
// the new CHD passes the verify of the chdman that made the source and
// extracts to the image that vardpack writes for the same edit of the raw
// image. The bytes do not depend on the threads: vardpack kept to one CPU
// (no worker threads) writes the very same file.
TEST_F(ChdWrite, ChangedHunksAreWrittenInTheChdsOwnCodecs) {
    const char* newer = std::getenv("VARD_CHDMAN_ZSTD");
    const std::string zstdChdman = newer != nullptr && fs::exists(newer) ? newer : "";
    const auto taskset = onPath("taskset");
    const struct {
        const char* chd;
        const char* image;
        uint32_t codec;  // of every changed hunk; 0: one of the header's that is written
    } cases[] = {
        {"m1-cdlz.chd", "m1.bin", chdCodecCdLzma},
        {"m1-cdzl.chd", "m1.bin", chdCodecCdDeflate},
        {"m1-cdzs.chd", "m1.bin", chdCodecCdZstd},
        {"m2-default.chd", "m2.bin", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chd);
        const bool zstd = c.codec == chdCodecCdZstd;
        if (zstd && zstdChdman.empty()) {
            std::printf("no chdman that writes cdzs (VARD_CHDMAN_ZSTD): %s skipped\n", c.chd);
            continue;
        }
        const std::string tool = zstd ? zstdChdman : chdman();
        if (zstd) {
            const ProcessResult made = runProcess(tool, {"createcd", "-f", "-i", "m1.cue", "-o", c.chd, "-c", "cdzs"},
                                                  root->string());
            ASSERT_EQ(made.status, 0) << made.out << made.err;
        }
        const std::string imageOut = std::string("new-") + c.image;
        const ProcessResult image = pack({c.image, "edits", "--image", imageOut});
        ASSERT_EQ(image.status, 0) << image.out << image.err;
        const ProcessResult chd = pack({c.chd, "edits", "--image", "new.chd"});
        ASSERT_EQ(chd.status, 0) << chd.out << chd.err;

        const ProcessResult verified = runProcess(tool, {"verify", "-i", "new.chd"}, root->string());
        EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
        const ProcessResult extracted =
            runProcess(tool, {"extractcd", "-f", "-i", "new.chd", "-o", "x.cue", "-ob", "x.bin"}, root->string());
        ASSERT_EQ(extracted.status, 0) << extracted.out << extracted.err;
        const Bytes original = readBytes(*root / c.image), patched = readBytes(*root / imageOut);
        EXPECT_TRUE(readBytes(*root / "x.bin") == patched) << "new.chd does not extract to " << imageOut;

        ChdSource written{};
        ASSERT_NO_FATAL_FAILURE(openMap(*root / "new.chd", written));
        const ChdHeader& header = written.header;
        int32_t changedHunks = 0;
        for (uint32_t h = 0; h < header.hunkCount; ++h) {
            if (sameSectors(original, patched, rawSectorBytes, h, header.hunkBytes)) continue;
            ++changedHunks;
            const ChdHunkType type = written.map[h].type;
            ASSERT_LE(type, ChdHunkType::codec3) << "hunk " << h;
            const uint32_t codec = header.compressors[static_cast<int>(type)];
            if (c.codec != 0) {
                EXPECT_EQ(codec, c.codec) << "hunk " << h;
            } else {
                EXPECT_TRUE(chdWritesCodec(codec)) << "hunk " << h;
            }
        }
        EXPECT_GT(changedHunks, 0);

        if (taskset) {
            const Bytes threads = readBytes(*root / "new.chd");
            const ProcessResult one =
                runProcess(*taskset, {"-c", "0", VARDPACK_BINARY, c.chd, "edits", "--image", "one.chd"}, root->string());
            ASSERT_EQ(one.status, 0) << one.out << one.err;
            EXPECT_TRUE(readBytes(*root / "one.chd") == threads) << "one CPU and all CPUs give other bytes";
        }
        for (const char* name : {"new.chd", "one.chd", "x.cue", "x.bin"}) fs::remove(*root / name);
        fs::remove(*root / imageOut);
        if (zstd) fs::remove(*root / c.chd);
    }
}

// Hunks of every size that chdman makes, up to 1,047,744 bytes (428
// frames; it refuses 429): vard reads a CHD of them as the image it was
// made of, and vardpack --image patches it to a CHD of the same hunks that
// chdman verifies and extracts to the patched image; vard reads the edits
// from the largest (of Deflate hunks, which are quick to read).
TEST_F(ChdWrite, LargeHunksAreReadAndPatched) {
    const ProcessResult refused = runProcess(chdman(), {"createcd", "-f", "-i", "m1.cue", "-o", "refused.chd", "-hs", "1050192"},
                                             root->string());
    EXPECT_NE(refused.status, 0) << "chdman makes hunks of 429 frames";
    const PictureFiles image = extractPictures(VARD_BINARY, *root / "m1.bin");
    const ProcessResult patched = pack({"m1.bin", "edits", "--image", "new-m1.bin"});
    ASSERT_EQ(patched.status, 0) << patched.out << patched.err;
    const struct {
        const char* hunkBytes;
        const char* codecs;  // chdman's -c, or nullptr for its default
    } cases[] = {{"979200", nullptr}, {"1047744", "cdzl"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hunkBytes);
        std::vector<std::string> arguments = {"createcd", "-f", "-i", "m1.cue", "-o", "large.chd", "-hs", c.hunkBytes};
        if (c.codecs != nullptr) arguments.insert(arguments.end(), {"-c", c.codecs});
        runTool("chdman", arguments, *root);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(extractPictures(VARD_BINARY, *root / "large.chd") == image) << "vard on the CHD";
        const ProcessResult chd = pack({"large.chd", "edits", "--image", "new.chd"});
        ASSERT_EQ(chd.status, 0) << chd.out << chd.err;
        EXPECT_NE(chd.out.find("2 pictures changed, 668 kept\n"), std::string::npos) << chd.out;
        expectChdmanAccepts(*root / "new.chd", readBytes(*root / "new-m1.bin"));
        if (c.codecs != nullptr) {
            EXPECT_TRUE(extractPictures(VARD_BINARY, *root / "new.chd") == *expected) << "vard on the new CHD";
        }
        ChdSource written{};
        ASSERT_NO_FATAL_FAILURE(openMap(*root / "new.chd", written));
        EXPECT_EQ(written.header.hunkBytes, static_cast<uint32_t>(std::stoul(c.hunkBytes)));
        for (const char* name : {"large.chd", "new.chd"}) fs::remove(*root / name);
    }
    fs::remove(*root / "new-m1.bin");
}

// With nothing edited, --image writes a CHD that chdman verifies and that
// extracts to the raw image the CHD was made of, and --in-place writes
// nothing: the CHD keeps its bytes and its modification time, and no file
// is left beside it.
TEST_F(ChdWrite, NothingEditedImageCopiesAndInPlaceWritesNothing) {
    const ProcessResult copy = pack({"m1-default.chd", "none", "--image", "same.chd"});
    ASSERT_EQ(copy.status, 0) << copy.out << copy.err;
    EXPECT_NE(copy.out.find("0 pictures changed, 670 kept\n"), std::string::npos) << copy.out;
    expectChdmanAccepts(*root / "same.chd", readBytes(*root / "m1.bin"));
    fs::remove(*root / "same.chd");

    const fs::path folder = freshFolder("chd-write-in-place");
    fs::copy_file(*root / "m1-default.chd", folder / "disc.chd");
    const auto time = fs::last_write_time(folder / "disc.chd") - std::chrono::hours(24);
    fs::last_write_time(folder / "disc.chd", time);
    const ProcessResult none = runProcess(VARDPACK_BINARY, {"disc.chd", (*root / "none").string(), "--in-place"},
                                          folder.string());
    ASSERT_EQ(none.status, 0) << none.out << none.err;
    EXPECT_EQ(none.out.substr(none.out.size() - std::string("no sector changed\n").size()), "no sector changed\n");
    EXPECT_TRUE(readBytes(folder / "disc.chd") == readBytes(*root / "m1-default.chd"));
    EXPECT_TRUE(fs::last_write_time(folder / "disc.chd") == time);
    EXPECT_EQ(listFiles(folder), "disc.chd\n");
    fs::remove_all(folder);
}

// A patch file describes a BIN or ISO image: with a CHD DISC, --patch is a
// usage error that says so and names what writes a patched CHD, alone or
// beside --image, and nothing is written.
TEST_F(ChdWrite, APatchOfAChdIsAUsageError) {
    const std::string refusal =
        "vardpack: disc.chd: is a CHD image; a patch applies to a BIN or ISO image, and --image NEW.chd writes a "
        "patched CHD\n";
    const fs::path folder = freshFolder("chd-write-patch");
    fs::copy_file(*root / "m1-default.chd", folder / "disc.chd");
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"--patch", "new.ppf"}, {"--patch", "new.xdelta", "--image", "new.chd"},
          {"--in-place", "--patch", "new.bps"}}) {
        std::vector<std::string> arguments = {"disc.chd", (*root / "edits").string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const ProcessResult run = runProcess(VARDPACK_BINARY, arguments, folder.string());
        EXPECT_EQ(run.status, 2) << extra[1];
        EXPECT_EQ(run.out, "") << extra[1];
        EXPECT_EQ(run.err.substr(0, refusal.size()), refusal) << extra[1];
        EXPECT_EQ(listFiles(folder), "disc.chd\n") << extra[1];
        EXPECT_TRUE(readBytes(folder / "disc.chd") == readBytes(*root / "m1-default.chd")) << extra[1];
    }
    fs::remove_all(folder);
}

// A CHD whose last hunk (of no archive: vardpack's reading never reaches
// it) is damaged: the new SHA-1s need every hunk, so --image stops there
// with the hunk named and writes nothing, and --in-place leaves the CHD as
// it was; no temporary file is left behind either way.
TEST_F(ChdWrite, ADamagedHunkStopsTheCopy) {
    ChdSource source{};
    ASSERT_NO_FATAL_FAILURE(openMap(*root / "m1-default.chd", source));
    const uint32_t last = source.header.hunkCount - 1;
    const ChdMapEntry& e = source.map[last];
    ASSERT_NE(e.type, ChdHunkType::self);
    Bytes damaged = readBytes(*root / "m1-default.chd");
    damaged[static_cast<size_t>(e.offset + e.length / 2)] ^= 0x5A;
    const fs::path folder = freshFolder("chd-write-damaged");
    writeFile(folder / "disc.chd", damaged);
    const std::string hunk = "hunk " + withThousands(last);
    const std::string edits = (*root / "edits").string();

    const ProcessResult copy = runProcess(VARDPACK_BINARY, {"disc.chd", edits, "--image", "new.chd"}, folder.string());
    EXPECT_EQ(copy.status, 1);
    EXPECT_EQ(copy.err, "vardpack: disc.chd: " + hunk + " cannot be read (its data or CRC is damaged); new.chd was not written\n");
    const ProcessResult inPlace = runProcess(VARDPACK_BINARY, {"disc.chd", edits, "--in-place"}, folder.string());
    EXPECT_EQ(inPlace.status, 1);
    EXPECT_EQ(inPlace.err, "vardpack: disc.chd: " + hunk + " cannot be read (its data or CRC is damaged); it is left as it was\n");
    EXPECT_TRUE(readBytes(folder / "disc.chd") == damaged);
    std::string names;
    for (const auto& entry : fs::directory_iterator(folder)) names += entry.path().filename().string() + "\n";
    EXPECT_EQ(names, "disc.chd\n");
    fs::remove_all(folder);
}

// The sectors of an archive in a CHD's track are checked as in the image
// it was made of, changed or not: a sector without sync, with an address
// that is none, or of MODE2 form 2 (in a 2,352 or a 2,336-byte track)
// stops the run before anything is written, with the sector named, as the
// same image as a BIN is refused.
TEST_F(ChdWrite, AnArchivesSectorThatIsNoSectorOfTheTrackIsRefused) {
    DiscImage iso{};
    ASSERT_TRUE(openDiscImage(*root / "disc.iso", iso));
    ImageFile file{};
    const bool found = findImageFile(iso, "OLM/EVEGRAPH.BIN", file);
    closeDiscImage(iso);
    ASSERT_TRUE(found);
    const int64_t sector = file.firstSector + 3;
    const auto bcd = [](int64_t v) { return static_cast<uint8_t>(v / 10 << 4 | v % 10); };
    const int64_t address = sector + 150;
    char named[16];
    std::snprintf(named, sizeof named, "%02X:%02X:7A", bcd(address / 75 / 60), bcd(address / 75 % 60));
    const std::string number = withThousands(sector);
    const struct {
        const char* image;
        int32_t sectorBytes;
        const char* mode;  // of the cue sheet's track
        size_t at;         // within the sector
        uint8_t value;
        std::string fault;
    } cases[] = {
        {"m1.bin", rawSectorBytes, "MODE1/2352", 0, 0x01, "sector " + number + " has no sync pattern"},
        {"m1.bin", rawSectorBytes, "MODE1/2352", 14, 0x7A,
         "the header of sector " + number + " names " + named + ", which is no address"},
        // The submode of the subheader, after sync and header or at the
        // sector's start.
        {"m2.bin", rawSectorBytes, "MODE2/2352", 18, 0x20, "sector " + number + " is MODE2 form 2"},
        {"m2h.bin", headlessSectorBytes, "MODE2/2336", 2, 0x20, "sector " + number + " is MODE2 form 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode + (" " + c.fault));
        const fs::path folder = freshFolder("chd-write-refused");
        Bytes image = readBytes(*root / c.image);
        image[static_cast<size_t>(sector) * static_cast<size_t>(c.sectorBytes) + c.at] = c.value;
        writeFile(folder / "disc.bin", image);
        std::FILE* sheet = std::fopen((folder / "disc.cue").string().c_str(), "wb");
        ASSERT_NE(sheet, nullptr);
        std::fprintf(sheet, "FILE \"disc.bin\" BINARY\n  TRACK 01 %s\n    INDEX 01 00:00:00\n", c.mode);
        std::fclose(sheet);
        const ProcessResult bin =
            runProcess(VARDPACK_BINARY, {"disc.cue", (*root / "edits").string(), "--image", "new.cue"}, folder.string());
        EXPECT_EQ(bin.status, 1);
        EXPECT_EQ(bin.err, "vardpack: disc.bin: OLM/EVEGRAPH.BIN: " + c.fault + "\n");
        runTool("chdman", {"createcd", "-i", "disc.cue", "-o", "disc.chd"}, folder);
        fs::remove(folder / "disc.bin");
        fs::remove(folder / "disc.cue");
        const Bytes chd = readBytes(folder / "disc.chd");
        for (const char* output : {"--image", "--in-place"}) {
            SCOPED_TRACE(output);
            std::vector<std::string> arguments = {"disc.chd", (*root / "edits").string(), output};
            if (std::strcmp(output, "--image") == 0) arguments.push_back("new.chd");
            const ProcessResult r = runProcess(VARDPACK_BINARY, arguments, folder.string());
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "vardpack: disc.chd: OLM/EVEGRAPH.BIN: " + c.fault + "\n");
            EXPECT_EQ(listFiles(folder), "disc.chd\n");
            EXPECT_TRUE(readBytes(folder / "disc.chd") == chd);
        }
        fs::remove_all(folder);
    }
}

// A CHD of two tracks, an audio track and then the data track (two
// metadata entries, both in the overall SHA-1; the data track's frames
// after the audio track's, padded to a multiple of 4): the new CHD passes
// chdman's verify, and its extraction is the old one's with the data track
// replaced by the image that vardpack writes for the raw image alone.
TEST_F(ChdWrite, ADataTrackAfterAnAudioTrackIsPatched) {
    constexpr size_t audioBytes = 153 * 2352;
    Bytes audio(audioBytes);
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<uint8_t>(i * 7);
    writeFile(*root / "audio.bin", audio);
    const std::string sheet = "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                              "FILE \"m1.bin\" BINARY\n  TRACK 02 MODE1/2352\n    INDEX 01 00:00:00\n";
    writeFile(*root / "two.cue", Bytes(sheet.begin(), sheet.end()));
    runTool("chdman", {"createcd", "-f", "-i", "two.cue", "-o", "two.chd"}, *root);
    ASSERT_FALSE(HasFatalFailure());

    const ProcessResult image = pack({"m1.bin", "edits", "--image", "two-m1.bin"});
    ASSERT_EQ(image.status, 0) << image.out << image.err;
    const ProcessResult chd = pack({"two.chd", "edits", "--image", "two-new.chd"});
    ASSERT_EQ(chd.status, 0) << chd.out << chd.err;
    const ProcessResult verified = runProcess(chdman(), {"verify", "-i", "two-new.chd"}, root->string());
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    for (const char* name : {"two.chd", "two-new.chd"}) {
        const std::string stem = std::string(name).substr(0, std::string(name).size() - 4);
        runTool("chdman", {"extractcd", "-f", "-i", name, "-o", stem + "-x.cue", "-ob", stem + "-x.bin"}, *root);
    }
    const Bytes before = readBytes(*root / "two-x.bin");
    const Bytes after = readBytes(*root / "two-new-x.bin");
    const Bytes patched = readBytes(*root / "two-m1.bin");
    ASSERT_EQ(after.size(), audioBytes + patched.size());
    ASSERT_EQ(before.size(), after.size());
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + audioBytes, after.begin())) << "the audio track changed";
    EXPECT_TRUE(std::equal(patched.begin(), patched.end(), after.begin() + audioBytes)) << "the data track";
    for (const char* name : {"audio.bin", "two.cue", "two.chd", "two-new.chd", "two-m1.bin", "two-x.bin", "two-x.cue",
                             "two-new-x.bin", "two-new-x.cue"})
        fs::remove(*root / name);
}

}  // namespace
