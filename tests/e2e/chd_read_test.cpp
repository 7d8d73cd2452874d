// CHD images read by the real vard and vardpack binaries: CHDs that chdman
// makes of the sample disc's ISO image and of its MODE1/2352 and
// MODE2/2352 raw images (raw_image.py, with real EDC and parity), with
// chdman's mix of codecs and with one codec alone, must give exactly what
// the image they were made from gives; damaged and refused CHDs give the
// open or the data error, never a crash or a run that succeeds. The
// reader's logical bytes are checked against what chdman extracts, and its
// laziness by the hunks it decompresses.
//
// Each CHD is made once for the whole test binary: the sample disc, its
// images and chdman's runs are the slow part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver/disc_layout.h"
#include "image/chd_image.h"
#include "image/disc_image.h"
#include "tests/support/binaries.h"
#include "tests/support/folders.h"
#include "tests/support/pictures.h"
#include "tests/support/run_process.h"
#include "tests/support/sample_disc_copy.h"
#include "tests/support/traced_child.h"

#ifndef RAW_IMAGE_SCRIPT
#error "RAW_IMAGE_SCRIPT must name raw_image.py"
#endif

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// A CHD of the fixture: made by chdman from `source` (an image or sheet in
// the fixture's folder), with chdman's own mix of codecs or the one named.
struct Chd {
    const char* name;
    const char* source;
    const char* codec;      // chdman's -c, or nullptr for its default mix
    const char* codecName;  // how `chdman info -v` names that codec's hunks
};

const Chd chds[] = {
    {"iso.chd", "disc.iso", nullptr, nullptr},
    {"mode1.chd", "mode1.cue", nullptr, nullptr},
    {"mode2.chd", "mode2.cue", nullptr, nullptr},
    {"mode2-2336.chd", "mode2-2336.cue", nullptr, nullptr},
    {"cdzl.chd", "mode1.cue", "cdzl", "CD Deflate"},
    {"cdlz.chd", "mode2.cue", "cdlz", "CD LZMA"},
    {"cdfl.chd", "disc.iso", "cdfl", "CD FLAC"},
};
const Chd zstandard = {"cdzs.chd", "mode2.cue", "cdzs", "CD Zstandard"};

// A number of chdman's report ("Total Hunks:  1,810"), without its commas;
// -1 if the line is not there.
long long reportNumber(const std::string& report, const std::string& label) {
    const size_t at = report.find(label);
    if (at == std::string::npos) return -1;
    std::string digits;
    size_t i = at + label.size();
    while (i < report.size() && report[i] == ' ') ++i;
    for (; i < report.size() && ((report[i] >= '0' && report[i] <= '9') || report[i] == ','); ++i) {
        if (report[i] != ',') digits += report[i];
    }
    return digits.empty() ? -1 : std::stoll(digits);
}

class ChdRead : public ::testing::Test {
protected:
    static fs::path* root;
    static std::map<std::string, ProcessResult>* sourceRuns;  // vard over each source image
    static std::map<std::string, PictureFiles>* sourcePictures;
    static std::string* chdman;
    static std::string* newerChdman;  // one that writes cdzs, or empty
    static bool made;

    static void SetUpTestSuite() {
        root = new fs::path(freshFolder("chd-read"));
        sourceRuns = new std::map<std::string, ProcessResult>;
        sourcePictures = new std::map<std::string, PictureFiles>;
        chdman = new std::string(onPath("chdman").value_or(""));
        const char* newer = std::getenv("VARD_CHDMAN_ZSTD");
        newerChdman = new std::string(newer != nullptr && fs::exists(newer) ? newer : "");
        if (!VARD_WITH_CHD || chdman->empty()) return;

        const ProcessResult disc = copySampleDisc(*root / "disc");
        ASSERT_EQ(disc.status, 0) << disc.out << disc.err;
        runTool("xorriso", {"-as", "mkisofs", "-quiet", "-V", "VARD_SAMPLE", "-iso-level", "1", "-o", "disc.iso", "disc"},
                *root);
        if (::testing::Test::HasFatalFailure()) return;
        for (const char* kind : {"mode1", "mode2", "mode2-2336"}) {
            const std::string rawKind = std::strchr(kind, '-') != nullptr ? kind : std::string(kind) + "-2352";
            runTool("python3", {RAW_IMAGE_SCRIPT, "disc.iso", std::string(kind) + ".bin", rawKind, "--ecc", "--cue",
                                std::string(kind) + ".cue"}, *root);
            if (::testing::Test::HasFatalFailure()) return;
        }
        for (const Chd& chd : chds) {
            std::vector<std::string> arguments = {"createcd", "-i", chd.source, "-o", chd.name};
            if (chd.codec != nullptr) arguments.insert(arguments.end(), {"-c", chd.codec});
            runTool("chdman", arguments, *root);
            if (::testing::Test::HasFatalFailure()) return;
        }
        if (!newerChdman->empty()) {
            const ProcessResult r = runProcess(*newerChdman, {"createcd", "-i", zstandard.source, "-o", zstandard.name,
                                                              "-c", zstandard.codec}, root->string());
            ASSERT_EQ(r.status, 0) << r.out << r.err;
        }
        // vard over each image that a CHD was made from: what the CHD must give.
        for (const char* source : {"disc.iso", "mode1.cue", "mode2.cue", "mode2-2336.cue"}) {
            const fs::path out = freshFolder(std::string("chd-read-") + source);
            (*sourceRuns)[source] = runProcess(vard, {"q"}, out.string(), {{"VARD_DRIVE_Q", (*root / source).string()}});
            ASSERT_EQ((*sourceRuns)[source].status, 0) << source << ": " << (*sourceRuns)[source].out;
            (*sourcePictures)[source] = readFolder(out);
            ASSERT_EQ((*sourcePictures)[source].size(), 670u) << source;
            fs::remove_all(out);
        }
        made = true;
    }

    static void TearDownTestSuite() {
        fs::remove_all(*root);
        delete root;
        delete sourceRuns;
        delete sourcePictures;
        delete chdman;
        delete newerChdman;
    }

    void SetUp() override {
        if (!VARD_WITH_CHD) GTEST_SKIP() << "this build has no libchdr (scripts/deps.sh --sources fetches it)";
        if (chdman->empty()) {
            if (std::getenv("CI") != nullptr) FAIL() << "chdman (mame-tools) is missing; scripts/test.sh installs it";
            GTEST_SKIP() << "needs chdman (Debian's mame-tools; scripts/test.sh installs it)";
        }
        ASSERT_TRUE(made) << "the sample disc, its images or chdman's CHDs could not be made";
    }

    static ProcessResult runVard(const fs::path& image, const fs::path& out) {
        return runProcess(vard, {"q"}, out.string(), {{"VARD_DRIVE_Q", image.string()}});
    }

    static Bytes archive(const fs::path& disc, int32_t f) { return readBytes(disc / "OLM" / sourceFileName(f)); }

    // vard over the CHD: the console bytes, the status and every picture of
    // vard over the image it was made from.
    static void expectVardAsTheSource(const Chd& chd) {
        SCOPED_TRACE(chd.name);
        const fs::path out = freshFolder("chd-vard");
        const ProcessResult r = runVard(*root / chd.name, out);
        const ProcessResult& expected = sourceRuns->at(chd.source);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.out, expected.out);
        EXPECT_EQ(r.err, "");
        const PictureFiles pictures = readFolder(out);
        EXPECT_EQ(pictures.size(), 670u);
        EXPECT_TRUE(pictures == sourcePictures->at(chd.source));
        fs::remove_all(out);
    }

    // vardpack over the CHD with nothing edited: the disc's own archives.
    static void expectVardpackUnchanged(const Chd& chd) {
        SCOPED_TRACE(chd.name);
        const fs::path none = freshFolder("chd-none");
        const std::string out = std::string("out-") + chd.name;
        const ProcessResult r = runProcess(vardpack, {chd.name, none.string(), out}, root->string());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "0 pictures changed, 670 kept\nwritten: " + out + "/OLM\n");
        EXPECT_EQ(r.err, "");
        for (int32_t f = 0; f < sourceFileCount; ++f)
            EXPECT_TRUE(archive(*root / out, f) == archive(*root / "disc", f)) << sourceFileName(f);
        fs::remove_all(*root / out);
    }

    // The header names the codec alone and hunks of it are in the CHD
    // (`chdman info -v`'s table: "     1,784    98.6%  CD LZMA"); a CHD
    // of chdman's default mix names more than one.
    static void expectCodec(const Chd& chd, const std::string& tool) {
        SCOPED_TRACE(chd.name);
        const ProcessResult r = runProcess(tool, {"info", "-v", "-i", chd.name}, root->string());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const size_t line = r.out.find("Compression:");
        ASSERT_NE(line, std::string::npos) << r.out;
        const std::string compression = r.out.substr(line, r.out.find('\n', line) - line);
        if (chd.codec == nullptr) {
            EXPECT_NE(compression.find(','), std::string::npos) << compression;
            return;
        }
        EXPECT_EQ(compression, std::string("Compression:  ") + chd.codec + " (" + chd.codecName + ")");
        bool found = false;
        for (size_t at = r.out.find(chd.codecName); at != std::string::npos; at = r.out.find(chd.codecName, at + 1)) {
            const size_t start = r.out.rfind('\n', at);
            const std::string row = r.out.substr(start + 1, at - start - 1);
            if (row.find('%') != std::string::npos && reportNumber(row, "") > 0) found = true;
        }
        EXPECT_TRUE(found) << r.out;
    }
};

fs::path* ChdRead::root = nullptr;
std::map<std::string, ProcessResult>* ChdRead::sourceRuns = nullptr;
std::map<std::string, PictureFiles>* ChdRead::sourcePictures = nullptr;
std::string* ChdRead::chdman = nullptr;
std::string* ChdRead::newerChdman = nullptr;
bool ChdRead::made = false;

TEST_F(ChdRead, VardGivesEveryPictureOfTheImageTheChdWasMadeFrom) {
    for (const Chd& chd : chds) expectVardAsTheSource(chd);
}

TEST_F(ChdRead, VardpackWithNothingEditedGivesTheDiscsOwnArchives) {
    for (const Chd& chd : chds) expectVardpackUnchanged(chd);
}

// The CHDs of one codec hold hunks of that codec and name no other in
// their header, so that each codec is read above; chdman's default mix
// holds more than one.
TEST_F(ChdRead, EachCodecsChdHoldsHunksOfThatCodec) {
    for (const Chd& chd : chds) expectCodec(chd, *chdman);
}

// Zstandard hunks, which chdman 0.251 cannot write: made by the newer
// chdman that scripts/test.sh puts in the dependency cache (the npm package
// of its static build) and names in VARD_CHDMAN_ZSTD.
TEST_F(ChdRead, ZstandardHunksReadAsTheImage) {
    if (newerChdman->empty())
        GTEST_SKIP() << "no chdman that writes cdzs: VARD_CHDMAN_ZSTD names none (scripts/test.sh installs one "
                        "with npm where npm is there)";
    ASSERT_TRUE(fs::exists(*root / zstandard.name)) << "the newer chdman made no " << zstandard.name;
    expectCodec(zstandard, *newerChdman);
    expectVardAsTheSource(zstandard);
    expectVardpackUnchanged(zstandard);
}

// The reader's logical data is the CHD's frames as chdman extracts them:
// for the raw tracks the whole 2,352-byte sector of each frame; for the
// track made from an ISO image the 2,048 bytes of user data at the
// frame's start and zeros after them up to 2,352; for 2,336-byte MODE2
// sectors those bytes at the start and zeros after them. A hunk read whole is the
// same bytes, and the header's facts are chdman's.
TEST_F(ChdRead, LogicalBytesAreTheSectorsThatChdmanExtracts) {
    struct Case {
        const char* chd;
        int32_t sectorBytes;  // of chdman's extracted image
        int32_t dataOffset;   // of the user data within a frame
    } cases[] = {{"iso.chd", 2048, 0}, {"mode1.chd", 2352, 16}, {"mode2.chd", 2352, 24}, {"mode2-2336.chd", 2336, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chd);
        const std::string extracted = std::string(c.chd) + ".bin";
        runTool("chdman", {"extractcd", "-f", "-i", c.chd, "-o", std::string(c.chd) + ".cue", "-ob", extracted}, *root);
        ASSERT_FALSE(HasFatalFailure());
        const Bytes sectors = readBytes(*root / extracted);
        const std::string report = runProcess(*chdman, {"info", "-i", c.chd}, root->string()).out;

        DiscImage image{};
        ASSERT_TRUE(openDiscImage(*root / c.chd, image));
        ASSERT_EQ(image.kind, &chdImageKind);
        ChdReader& reader = *image.chd;
        EXPECT_EQ(reader.unitBytes, 2448u);
        EXPECT_EQ(reader.hunkBytes, static_cast<uint32_t>(reportNumber(report, "Hunk Size:")));
        EXPECT_EQ(reader.hunkCount, static_cast<uint32_t>(reportNumber(report, "Total Hunks:")));
        EXPECT_EQ(static_cast<long long>(reader.logicalBytes), reportNumber(report, "Logical size:"));
        EXPECT_EQ(reader.trackFrame, 0);
        EXPECT_EQ(reader.trackFrames, reportNumber(report, "FRAMES:"));
        EXPECT_EQ(reader.dataOffset, c.dataOffset);
        ASSERT_EQ(static_cast<int64_t>(sectors.size()), reader.trackFrames * c.sectorBytes);

        Bytes frame(chdFrameBytes);
        int64_t wrong = 0;
        for (int64_t f = 0; f < reader.trackFrames; ++f) {
            ASSERT_EQ(readChdLogical(reader, static_cast<uint64_t>(f) * chdFrameBytes, frame.data(), chdFrameBytes),
                      chdFrameBytes);
            const uint8_t* sector = sectors.data() + f * c.sectorBytes;
            bool same = std::memcmp(frame.data(), sector, static_cast<size_t>(c.sectorBytes)) == 0;
            same = same && std::all_of(frame.begin() + c.sectorBytes, frame.begin() + 2352, [](uint8_t b) { return b == 0; });
            // The user data that the image reader gives is at dataOffset.
            uint8_t user[2048];
            same = same && readImageSector(image, f, 0, user, 2048) == 2048 &&
                   std::memcmp(user, frame.data() + c.dataOffset, 2048) == 0;
            wrong += same ? 0 : 1;
        }
        EXPECT_EQ(wrong, 0);
        // Past the track nothing is read.
        uint8_t past[16];
        EXPECT_EQ(readImageSector(image, reader.trackFrames, 0, past, 16), 0);
        EXPECT_EQ(imageDataEnd(image), reader.trackFrames * 2048);

        // Hunks whole: the logical bytes of their range; none past the last.
        Bytes hunk(reader.hunkBytes);
        Bytes logical(reader.hunkBytes);
        for (uint32_t h : {0u, 1u, reader.hunkCount / 2, reader.hunkCount - 1}) {
            ASSERT_TRUE(readChdHunk(reader, h, hunk.data())) << h;
            const int64_t got = readChdLogical(reader, uint64_t{h} * reader.hunkBytes, logical.data(), reader.hunkBytes);
            EXPECT_EQ(got, static_cast<int64_t>(std::min<uint64_t>(reader.hunkBytes,
                                                                   reader.logicalBytes - uint64_t{h} * reader.hunkBytes)));
            EXPECT_TRUE(std::equal(logical.begin(), logical.begin() + got, hunk.begin())) << h;
        }
        EXPECT_FALSE(readChdHunk(reader, reader.hunkCount, hunk.data()));
        closeDiscImage(image);
    }
}

// Only the hunks that hold a sector read are decompressed, and reading
// the disc in order decompresses no hunk twice.
TEST_F(ChdRead, HunksAreDecompressedWhenReadAndOnce) {
    DiscImage image{};
    ASSERT_TRUE(openDiscImage(*root / "mode1.chd", image));
    ChdReader& reader = *image.chd;
    EXPECT_EQ(reader.hunksDecompressed, 0u);
    uint8_t data[2048];
    ASSERT_EQ(readImageSector(image, 16, 0, data, 2048), 2048);
    EXPECT_EQ(reader.hunksDecompressed, 1u);
    ASSERT_EQ(readImageSector(image, 17, 0, data, 2048), 2048);  // the same hunk
    EXPECT_EQ(reader.hunksDecompressed, 1u);
    for (int64_t s = 0; s < reader.trackFrames; ++s) ASSERT_EQ(readImageSector(image, s, 0, data, 2048), 2048) << s;
    const uint32_t framesPerHunk = reader.hunkBytes / chdFrameBytes;
    const uint64_t hunksOfTrack = static_cast<uint64_t>((reader.trackFrames + framesPerHunk - 1) / framesPerHunk);
    EXPECT_LE(reader.hunksDecompressed, hunksOfTrack);
    closeDiscImage(image);
}

// The data track after an audio track: it starts after the audio track's
// frames padded to a multiple of 4, and after its own pregap where the CHD
// holds the pregap's frames (INDEX 00 in the file); a PREGAP that the
// sheet only names takes no frames. vard gives the disc's pictures from
// each.
TEST_F(ChdRead, TheDataTrackStartsAfterThePaddedTracksBeforeIt) {
    constexpr int32_t audioFrames = 153;  // padded to 156
    constexpr int32_t pregapFrames = 150;
    Bytes audio(static_cast<size_t>(audioFrames) * 2352);
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<uint8_t>(i * 7);
    writeFile(*root / "audio.bin", audio);
    Bytes withPregap(audio.begin(), audio.begin() + pregapFrames * 2352);
    const Bytes mode1 = readBytes(*root / "mode1.bin");
    withPregap.insert(withPregap.end(), mode1.begin(), mode1.end());
    writeFile(*root / "pregap.bin", withPregap);
    const std::string audioTrack = "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    const struct {
        const char* name;
        std::string sheet;
        int64_t trackFrame;
    } cases[] = {
        {"after-audio", audioTrack + "FILE \"mode1.bin\" BINARY\n  TRACK 02 MODE1/2352\n    INDEX 01 00:00:00\n", 156},
        {"pregap-named", audioTrack + "FILE \"mode1.bin\" BINARY\n  TRACK 02 MODE1/2352\n    PREGAP 00:02:00\n"
                                      "    INDEX 01 00:00:00\n", 156},
        {"pregap-held", audioTrack + "FILE \"pregap.bin\" BINARY\n  TRACK 02 MODE1/2352\n    INDEX 00 00:00:00\n"
                                     "    INDEX 01 00:02:00\n", 156 + pregapFrames},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sheet = std::string(c.name) + ".cue";
        const std::string chd = std::string(c.name) + ".chd";
        writeFile(*root / sheet, Bytes(c.sheet.begin(), c.sheet.end()));
        runTool("chdman", {"createcd", "-f", "-i", sheet, "-o", chd}, *root);
        ASSERT_FALSE(HasFatalFailure());
        DiscImage image{};
        ASSERT_TRUE(openDiscImage(*root / chd, image));
        EXPECT_EQ(image.chd->trackFrame, c.trackFrame);
        EXPECT_EQ(image.chd->trackFrames, static_cast<int64_t>(mode1.size() / 2352));
        closeDiscImage(image);
        const fs::path out = freshFolder("chd-tracks");
        const ProcessResult r = runVard(*root / chd, out);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, sourceRuns->at("mode1.cue").out);
        EXPECT_TRUE(readFolder(out) == sourcePictures->at("mode1.cue"));
        fs::remove_all(out);
        fs::remove(*root / chd);
    }
}

// The track metadata as the CHD's first metadata entry holds it (its tag,
// flags, 24-bit length, the next entry's offset, then the text) rewritten
// in place, the text padded with NULs to the entry's length: an older
// CHTR entry reads as CHT2 does; a CD of an audio track alone, and a
// GD-ROM's track tag, are refused.
TEST_F(ChdRead, TrackMetadataOfEachTagAndType) {
    const Bytes good = readBytes(*root / "mode1.chd");
    const size_t meta = 124;  // chdman writes the metadata right after the header
    ASSERT_EQ(std::string(good.begin() + static_cast<long>(meta), good.begin() + static_cast<long>(meta) + 4), "CHT2");
    const size_t length = size_t{good[meta + 5]} << 16 | size_t{good[meta + 6]} << 8 | good[meta + 7];
    const std::string text(good.begin() + static_cast<long>(meta) + 16, good.begin() + static_cast<long>(meta + 16 + length));
    ASSERT_EQ(text.rfind("TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:", 0), 0u) << text;
    const std::string frames = text.substr(43, text.find(' ', 43) - 43);
    auto rewritten = [&](const char* tag, const std::string& newText) {
        Bytes bytes = good;
        std::memcpy(bytes.data() + meta, tag, 4);
        EXPECT_LE(newText.size(), length);
        std::fill(bytes.begin() + static_cast<long>(meta + 16), bytes.begin() + static_cast<long>(meta + 16 + length), 0);
        std::memcpy(bytes.data() + meta + 16, newText.data(), newText.size());
        return bytes;
    };
    const struct {
        const char* name;
        Bytes bytes;
        const char* refusal;  // vardpack's words, or nullptr: read as the image
    } cases[] = {
        {"chtr.chd", rewritten("CHTR", "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:" + frames), nullptr},
        {"audio.chd", rewritten("CHT2", "TRACK:1 TYPE:AUDIO SUBTYPE:NONE FRAMES:" + frames + " PREGAP:0 PGTYPE:AUDIO "
                                        "PGSUB:NONE POSTGAP:0"),
         "is a CHD image of a CD without a data track"},
        {"gdrom.chd", rewritten("CHGD", text), "is a CHD image of no CD"},
    };
    const fs::path none = freshFolder("chd-metadata-none");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(*root / c.name, c.bytes);
        const fs::path out = freshFolder("chd-metadata");
        const ProcessResult r = runVard(*root / c.name, out);
        const ProcessResult p = runProcess(vardpack, {c.name, none.string(), "packed"}, root->string());
        if (c.refusal == nullptr) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(r.out, sourceRuns->at("mode1.cue").out);
            EXPECT_TRUE(readFolder(out) == sourcePictures->at("mode1.cue"));
            EXPECT_EQ(p.status, 0) << p.err;
            for (int32_t f = 0; f < sourceFileCount; ++f)
                EXPECT_TRUE(archive(*root / "packed", f) == archive(*root / "disc", f)) << sourceFileName(f);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "file open error.[" + (*root / c.name).string() + "/OLM/EVEGRAPH.BIN]\n");
            EXPECT_EQ(p.status, 1);
            EXPECT_EQ(p.err, "vardpack: " + std::string(c.name) + ": " + c.refusal + "\n");
            EXPECT_FALSE(fs::exists(*root / "packed"));
        }
        fs::remove_all(out);
        fs::remove_all(*root / "packed");
        fs::remove(*root / c.name);
    }
}

// A damaged or refused CHD: vard gives the open error naming the file it
// tried, or the data error at the first picture whose data is damaged,
// after writing the pictures before it as they are; vardpack says what is
// wrong and writes nothing. Never a signal, never status 0.
TEST_F(ChdRead, DamagedAndRefusedChdsGiveTheOpenOrTheDataError) {
    const Bytes good = readBytes(*root / "mode1.chd");
    ASSERT_GT(good.size(), 1000u);
    auto big32 = [&](size_t at) {
        return uint32_t{good[at]} << 24 | uint32_t{good[at + 1]} << 16 | uint32_t{good[at + 2]} << 8 | good[at + 3];
    };
    const uint64_t mapOffset = uint64_t{big32(40)} << 32 | big32(44);
    ASSERT_LT(mapOffset + 16, good.size());

    Bytes hunkChanged = good;
    hunkChanged[good.size() / 2] ^= 0x55;  // inside the compressed hunks, which lie before the map
    ASSERT_LT(good.size() / 2, mapOffset);
    const Bytes mapCut(good.begin(), good.begin() + static_cast<long>(mapOffset + 30));
    Bytes wrongTag = good;
    wrongTag[7] = 'X';
    Bytes version4 = good;
    version4[15] = 4;
    Bytes withParent = good;
    withParent[104] = 0x5A;  // the parent's SHA-1: not all zero
    // A CHD of no CD: chdman's raw CHD of some bytes.
    writeFile(*root / "raw.bin", Bytes(512 * 1024, 0x42));
    runTool("chdman", {"createraw", "-f", "-i", "raw.bin", "-o", "raw.chd", "-hs", "4096", "-us", "512"}, *root);
    ASSERT_FALSE(HasFatalFailure());

    const std::string evegraph = "/OLM/EVEGRAPH.BIN";
    struct Case {
        const char* name;
        const Bytes* bytes;   // nullptr: the file is there already
        bool dataError;       // vard: the data error (else the open error)
        std::string packErr;  // vardpack's standard error
    } cases[] = {
        {"hunk.chd", &hunkChanged, true, ""},
        {"cut.chd", &mapCut, false, "vardpack: cut.chd: is a damaged CHD image\n"},
        {"tag.chd", &wrongTag, false,
         "vardpack: tag.chd/OLM/EVEGRAPH.BIN: cannot be opened\nvardpack: tag.chd/OLM/FGTGRAPH.BIN: cannot be opened\n"
         "vardpack: tag.chd/OLM/SD.BIN: cannot be opened\n"},
        {"v4.chd", &version4, false, "vardpack: v4.chd: is a CHD image of a version other than 5, which is not read\n"},
        {"parent.chd", &withParent, false,
         "vardpack: parent.chd: is a CHD image that needs its parent CHD, which is not read\n"},
        {"raw.chd", nullptr, false, "vardpack: raw.chd: is a CHD image of no CD\n"},
    };
    const PictureFiles& expected = sourcePictures->at("mode1.cue");
    const fs::path none = freshFolder("chd-damaged-none");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bytes != nullptr) writeFile(*root / c.name, *c.bytes);
        const fs::path out = freshFolder("chd-damaged");
        const ProcessResult r = runVard(*root / c.name, out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.signal, 0);
        const PictureFiles written = readFolder(out);
        if (c.dataError) {
            // The count-down, then the error at the first damaged picture;
            // every picture before it as it is.
            const size_t at = r.out.find("file data error.[");
            ASSERT_NE(at, std::string::npos) << r.out;
            EXPECT_EQ(r.out.back(), '\n');
            EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one message line, at the end";
            EXPECT_LT(written.size(), 670u);
            for (const auto& [name, bytes] : written) {
                if (r.out.find("[" + name + "]") == std::string::npos) {
                    EXPECT_TRUE(bytes == expected.at(name)) << name;
                }
            }
        } else {
            EXPECT_EQ(r.out, "file open error.[" + (*root / c.name).string() + evegraph + "]\n");
            EXPECT_TRUE(written.empty());
        }
        fs::remove_all(out);

        const ProcessResult p = runProcess(vardpack, {c.name, none.string(), "packed"}, root->string());
        EXPECT_EQ(p.status, 1) << p.out << p.err;
        EXPECT_EQ(p.signal, 0);
        EXPECT_EQ(p.out, "");
        if (c.dataError) {
            EXPECT_EQ(p.err.rfind("vardpack: " + std::string(c.name) + "/OLM/", 0), 0u) << p.err;
            EXPECT_NE(p.err.find(": cannot be read: the image's data is damaged after "), std::string::npos) << p.err;
        } else {
            EXPECT_EQ(p.err, c.packErr);
        }
        EXPECT_FALSE(fs::exists(*root / "packed"));
    }
}

// CHDs of a blank disc, as chdman makes them, are read: their maps are a
// run of repeats of one hunk and take far less than a bit a hunk (28 bytes
// for the 250 hunks of 2,000 blank sectors), which no bound by the map's
// bytes may refuse. chdman verifies them; the reader opens them and reads
// zeros; vardpack finds no archives on them, as on the ISO image itself,
// instead of calling them damaged.
TEST_F(ChdRead, ChdsOfABlankDiscAreRead) {
    for (const int64_t sectors : {int64_t{2000}, int64_t{32000}}) {
        SCOPED_TRACE(sectors);
        const std::string iso = "blank-" + std::to_string(sectors) + ".iso";
        const std::string chd = "blank-" + std::to_string(sectors) + ".chd";
        writeFile(*root / iso, Bytes());
        fs::resize_file(*root / iso, static_cast<uintmax_t>(sectors) * 2048);
        runTool("chdman", {"createcd", "-f", "-i", iso, "-o", chd}, *root);
        ASSERT_FALSE(HasFatalFailure());
        runTool("chdman", {"verify", "-i", chd}, *root);
        ASSERT_FALSE(HasFatalFailure());
        const std::string report = runProcess(*chdman, {"info", "-i", chd}, root->string()).out;
        const Bytes bytes = readBytes(*root / chd);
        uint64_t mapOffset = 0;
        for (size_t at = 40; at < 48; ++at) mapOffset = mapOffset << 8 | bytes[at];
        ASSERT_LT((bytes.size() - mapOffset) * 8, static_cast<uint64_t>(reportNumber(report, "Total Hunks:")))
            << "fewer bits in the map than hunks";

        DiscImage image{};
        const bool opened = openDiscImage(*root / chd, image) && image.kind == &chdImageKind;
        EXPECT_TRUE(opened);
        if (opened) {
            EXPECT_EQ(image.chd->hunkCount, static_cast<uint32_t>(reportNumber(report, "Total Hunks:")));
            EXPECT_EQ(imageDataEnd(image), sectors * 2048);
            uint8_t data[2048];
            bool zeros = true;
            for (int64_t s = 0; s < sectors; s += 997) {
                zeros = zeros && readImageSector(image, s, 0, data, 2048) == 2048 &&
                        std::all_of(data, data + 2048, [](uint8_t b) { return b == 0; });
            }
            EXPECT_TRUE(zeros);
        }
        closeDiscImage(image);

        const fs::path none = freshFolder("chd-blank-none");
        const ProcessResult fromIso = runProcess(vardpack, {iso, none.string(), "packed"}, root->string());
        const ProcessResult fromChd = runProcess(vardpack, {chd, none.string(), "packed"}, root->string());
        EXPECT_EQ(fromChd.status, 1);
        std::string expected = fromIso.err;
        for (size_t at = expected.find(iso); at != std::string::npos; at = expected.find(iso, at + 1))
            expected.replace(at, iso.size(), chd);
        EXPECT_EQ(fromChd.err, expected);
        EXPECT_NE(fromChd.err.find("/OLM/EVEGRAPH.BIN: cannot be opened\n"), std::string::npos) << fromChd.err;
        fs::remove(*root / iso);
        fs::remove(*root / chd);
    }
}

}  // namespace

// Whether the build reads CHD images, as vard --help says; without the
// reader a CHD is the open error and vardpack says that this build reads
// none. Runs without chdman: the CHD here is a header alone.
TEST(ChdBuild, HelpSaysWhetherChdImagesAreRead) {
    const fs::path folder = freshFolder("chd-build");
    const ProcessResult help = runProcess(vard, {"--help"}, folder.string());
    EXPECT_EQ(help.status, 0);
    const std::string in = "CHD images (version 5, of a CD) are read too: this build has libchdr.\n";
    const std::string out = "CHD images are not read: this build has no libchdr.\n";
    EXPECT_NE(help.out.find(VARD_WITH_CHD ? in : out), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find(VARD_WITH_CHD ? out : in), std::string::npos) << help.out;

    // A version 5 header of a CD, with its map and metadata past the end:
    // damaged where CHD is in, and no CHD that this build reads where it
    // is not.
    Bytes header(124, 0);
    std::memcpy(header.data(), "MComprHD", 8);
    header[11] = 124;
    header[15] = 5;
    header[39] = 0x40;             // logical bytes
    header[47] = 200;              // the map's offset
    header[55] = 124;              // the metadata's offset
    header[58] = 0x4C;             // hunk bytes: 19,584
    header[59] = 0x80;
    header[62] = 0x09;             // unit bytes: 2,448
    header[63] = 0x90;
    writeFile(folder / "header.chd", header);
    const ProcessResult r = runProcess(vard, {"q"}, folder.string(), {{"VARD_DRIVE_Q", (folder / "header.chd").string()}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "file open error.[" + (folder / "header.chd").string() + "/OLM/EVEGRAPH.BIN]\n");
    const ProcessResult p = runProcess(vardpack, {"header.chd", ".", "packed"}, folder.string());
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.err, VARD_WITH_CHD ? "vardpack: header.chd: is a damaged CHD image\n"
                                   : "vardpack: header.chd: is a CHD image, and this build reads none (built without "
                                     "libchdr)\n");
}

namespace {

// The CRC-16 (CCITT, started at 0xFFFF) of `count` zero bytes.
uint16_t crcOfZeros(uint64_t count) {
    uint32_t crc = 0xFFFF;
    for (uint64_t i = 0; i < count; ++i) {
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000u) != 0 ? (crc << 1 ^ 0x1021u) & 0xFFFFu : crc << 1;
    }
    return static_cast<uint16_t>(crc);
}

// A CHD of a CD, with chdman's three codecs, whose header claims `hunks`
// hunks of one frame each and whose compressed map decodes every hunk's
// type: its bit stream's table has one code, of one bit, for the longest
// run (so each three bits of zeros are a run of 155 hunks of codec 0, of
// no bytes at offset 0: entries of 12 zero bytes), then enough zeros for
// every hunk. The map's CRC is theirs where `mapHolds`, else one that
// differs; there is no metadata. The stream is `streamBytes` long (0: as
// long as the runs need), the file `fileBytes` (0: as long as the map),
// zeros to its end, held sparse.
void writeCraftedChd(const fs::path& path, uint64_t hunks, uint64_t streamBytes, uint64_t fileBytes, bool mapHolds) {
    constexpr uint64_t mapOffset = 124;
    const uint8_t table[] = {0x10, 0x51, 0x11, 0x04};  // lengths 0 (x8), 1, 0 (x7)
    if (streamBytes == 0) streamBytes = sizeof table + ((hunks + 154) / 155 * 3 + 7) / 8 + 1;
    Bytes head(mapOffset + 16 + sizeof table, 0);
    auto big = [&](size_t at, uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) head[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
    };
    std::memcpy(head.data(), "MComprHD", 8);
    big(8, 124, 4);
    big(12, 5, 4);
    std::memcpy(head.data() + 16, "cdlzcdzlcdfl", 12);
    big(32, hunks * 2448, 8);  // logical bytes
    big(40, mapOffset, 8);
    big(56, 2448, 4);  // hunk bytes: one frame
    big(60, 2448, 4);  // unit bytes
    big(mapOffset, streamBytes, 4);
    const uint16_t crc = crcOfZeros(hunks * 12);
    big(mapOffset + 10, mapHolds ? crc : crc ^ 1u, 2);
    std::memcpy(head.data() + mapOffset + 16, table, sizeof table);
    writeFile(path, head);
    const uint64_t mapEnd = mapOffset + 16 + streamBytes;
    fs::resize_file(path, std::max(fileBytes, mapEnd + 1));
}

// The peak resident memory of any refused CHD is at most 64 MiB, in vard,
// vardpack's folder output and its --image alike: a header that claims the
// most hunks that a CD has (100 minutes and each of 99 tracks padded by 3
// frames, 450,297 frames, in hunks of one frame) with a map that fails
// after all its types are decoded, which libchdr's map of 12 bytes a hunk
// takes 5.2 MiB of, and with a map that holds, which has the codecs made
// as well before the missing metadata refuses it; a header that claims almost 8 hunks for each byte
// after the map's offset, beyond a CD (92 MiB of map entries were it
// taken); and a map whose stream is longer than a CD's hunks need (80 MiB
// were it read).
// Resident memory is measured, not address space: libchdr's LZMA decoder
// reserves far more than it touches.
TEST(ChdBound, ARefusedChdTakesAtMost64MiB) {
    if (!VARD_WITH_CHD) GTEST_SKIP() << "this build has no libchdr";
#if !defined(__linux__)
    GTEST_SKIP() << "reads the peak resident memory from /proc";
#endif
    const fs::path folder = freshFolder("chd-bound");
    fs::create_directories(folder / "none");
    constexpr uint64_t cdFrames = 450000 + 99 * 3;
    constexpr uint64_t oneMiB = 1 << 20;
    const struct {
        const char* name;
        uint64_t hunks;
        uint64_t streamBytes;  // 0: as the runs need
        uint64_t fileBytes;    // 0: as the map needs
        bool mapHolds;
        const char* refusal;
    } cases[] = {
        {"most-hunks.chd", cdFrames, 0, 0, false, "is a damaged CHD image"},
        {"most-hunks-held.chd", cdFrames, 0, 0, true, "is a CHD image of no CD"},
        {"beyond-a-cd.chd", 8000000, 0, oneMiB, false, "is a damaged CHD image"},
        {"long-stream.chd", cdFrames, 80 * oneMiB, 0, false, "is a damaged CHD image"},
    };
    constexpr long long mostKib = 64 * 1024;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeCraftedChd(folder / c.name, c.hunks, c.streamBytes, c.fileBytes, c.mapHolds);
        const std::string chd = (folder / c.name).string();
        const struct {
            const char* what;
            std::vector<std::string> argv;
            std::vector<std::pair<std::string, std::string>> environment;
        } runs[] = {
            {"vard", {vard, "q"}, {{"VARD_DRIVE_Q", chd}}},
            {"vardpack to a folder", {vardpack, c.name, "none", "packed"}, {}},
            {"vardpack --image", {vardpack, c.name, "none", "--image", "new.chd"}, {}},
        };
        for (const auto& run : runs) {
            SCOPED_TRACE(run.what);
            const TracedEnd end = runTracedToExit(run.argv, folder, run.environment);
            EXPECT_EQ(end.status, 1);
            ASSERT_GT(end.peakResidentKib, 0) << "no VmHWM read";
            EXPECT_LE(end.peakResidentKib, mostKib);
        }
        const ProcessResult p = runProcess(vardpack, {c.name, "none", "packed"}, folder.string());
        EXPECT_EQ(p.status, 1);
        EXPECT_EQ(p.err, "vardpack: " + std::string(c.name) + ": " + c.refusal + "\n");
        EXPECT_FALSE(fs::exists(folder / "packed"));
        EXPECT_FALSE(fs::exists(folder / "new.chd"));
        fs::remove(folder / c.name);
    }
    fs::remove_all(folder);
}

}  // namespace
