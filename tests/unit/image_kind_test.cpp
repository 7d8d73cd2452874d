// The seam between the kinds of disc image and what reads and patches
// them: an image opened as its kind, told from the content; the user data
// of logical sector N through readImageSector; how much of it the image
// holds through imageDataEnd; and a patch as ranges of the image file. The
// ISO 9660 walk sees only these, so what they give for each kind is pinned
// here against the small images of tests/support/test_image.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "image/disc_image.h"
#include "image/image_patch.h"
#include "image/iso9660.h"
#include "tests/support/folders.h"
#include "tests/support/test_image.h"

namespace {

constexpr int32_t S = imageSectorSize;

// The kind and the framing that each of the test framings must open as, in
// the order of `framings`.
const struct {
    const ImageKind* kind;
    Framing framing;
} framingKinds[6] = {
    {&isoImageKind, Framing::plain},       {&framedImageKind, Framing::mode1},
    {&framedImageKind, Framing::mode2},    {&framedImageKind, Framing::headless},
    {&framedImageKind, Framing::subchannelMode1}, {&framedImageKind, Framing::subchannelMode2},
};

// Every framing, whole and cut short at places that end a sector's user
// data early or not at all: the kind comes from the content; each sector
// reads as the ISO's sector, in pieces at any offset, as far as the image
// holds it; and imageDataEnd says exactly how far that is.
TEST(ImageKind, EveryKindReadsItsSectorsAndSaysHowMuchItHolds) {
    const TestDisc disc = makeDisc();
    const int64_t sectors = static_cast<int64_t>(disc.iso.size()) / S;
    const std::filesystem::path folder = freshFolder("image-kind-read");
    for (size_t k = 0; k < 6; ++k) {
        const TestFraming& f = framings[k];
        const Bytes whole = frame(disc.iso, f);
        const int64_t last = (sectors - 1) * f.sectorBytes;  // where the last sector begins
        const struct {
            const char* name;
            int64_t size;
            int64_t held;  // bytes of user data from sector 0 on
        } cuts[] = {
            {"whole", static_cast<int64_t>(whole.size()), sectors * S},
            {"before the last sector's data", last + f.dataOffset, (sectors - 1) * S},
            {"inside the last sector's data", last + f.dataOffset + 1000, (sectors - 1) * S + 1000},
            {"after the last sector's data", last + f.dataOffset + S + (f.sectorBytes > S ? 1 : 0), sectors * S},
        };
        for (const auto& cut : cuts) {
            SCOPED_TRACE(std::string(f.name) + ", " + cut.name);
            const Bytes bytes(whole.begin(), whole.begin() + cut.size);
            Opened opened(writeFile(folder / "disc.img", bytes));
            DiscImage& image = opened.image;
            ASSERT_EQ(image.kind, framingKinds[k].kind);
            EXPECT_EQ(image.layout.framing, framingKinds[k].framing);
            EXPECT_EQ(image.path, folder / "disc.img");
            EXPECT_EQ(image.dataFile, folder / "disc.img");
            EXPECT_EQ(imageDataEnd(image), cut.held);
            // Each sector in three pieces: the first byte, 1,000 bytes, the rest.
            for (int64_t n = 0; n < sectors; ++n) {
                const int64_t held = std::clamp<int64_t>(cut.held - n * S, 0, S);
                uint8_t got[S];
                std::memset(got, 0xCC, S);
                const int32_t a = readImageSector(image, n, 0, got, 1);
                const int32_t b = readImageSector(image, n, 1, got + 1, 1000);
                const int32_t c = readImageSector(image, n, 1001, got + 1001, S - 1001);
                ASSERT_EQ(a + b + c, held) << "sector " << n;
                ASSERT_TRUE(std::equal(got, got + held, disc.iso.begin() + n * S)) << "sector " << n;
                ASSERT_TRUE(std::all_of(got + held, got + S, [](uint8_t v) { return v == 0xCC; })) << "sector " << n;
            }
            uint8_t none[1];
            EXPECT_EQ(readImageSector(image, -1, 0, none, 1), 0);
            EXPECT_EQ(readImageSector(image, sectors, 0, none, 1), 0);
        }
    }

    // Closed, an image is of no kind and reads nothing.
    Opened opened(writeFile(folder / "disc.img", disc.iso));
    closeDiscImage(opened.image);
    uint8_t none[1];
    EXPECT_EQ(opened.image.kind, nullptr);
    EXPECT_EQ(opened.image.file, nullptr);
    EXPECT_EQ(readImageSector(opened.image, 16, 0, none, 1), 0);
    EXPECT_EQ(imageDataEnd(opened.image), 0);
}

// A cue sheet is how an image is found, not a kind of its own: the image
// opens as the kind of its data file, and keeps both paths.
TEST(ImageKind, ACueSheetOpensAsTheKindOfItsDataFile) {
    const TestDisc disc = makeDisc();
    const std::filesystem::path folder = freshFolder("image-kind-cue");
    writeFile(folder / "disc.bin", frame(disc.iso, framings[2]));
    const std::string text = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    writeFile(folder / "disc.cue", Bytes(text.begin(), text.end()));
    Opened opened(folder / "disc.cue");
    EXPECT_EQ(opened.image.kind, &framedImageKind);
    EXPECT_EQ(opened.image.layout.framing, Framing::mode2);
    EXPECT_EQ(opened.image.path, folder / "disc.cue");
    EXPECT_EQ(opened.image.dataFile, folder / "disc.bin");
    EXPECT_EQ(readImageBytes(folder / "disc.cue", "OLM/SD.BIN"), disc.files[2]);
}

// The ranges of a patch, walked in order, are the changed sectors of every
// file planned, in increasing order of offset and disjoint whatever the
// order of planning; changed sectors that follow each other make one range.
// EVEGRAPH.BIN (sectors 21 to 23) changes in 21 and 22, SD.BIN (26) in its
// only sector; FGTGRAPH.BIN (24, 25) not at all.
TEST(ImageKind, APatchIsOrderedDisjointRangesOfTheImageFile) {
    const TestDisc disc = makeDisc();
    ASSERT_EQ(disc.fileSectors[0], 21u);
    ASSERT_EQ(disc.fileSectors[2], 26u);
    Bytes eve = disc.files[0];
    eve[0] ^= 1;
    eve[S + 5] ^= 1;
    Bytes sd = disc.files[2];
    sd[99] ^= 1;
    const FileOverlay contents[3] = {{eve.data(), 5000, {}}, {disc.files[1].data(), 4096, {}}, {sd.data(), 100, {}}};
    const std::filesystem::path folder = freshFolder("image-kind-patch");
    for (const TestFraming& f : framings) {
        SCOPED_TRACE(f.name);
        Opened opened(writeFile(folder / "disc.bin", frame(disc.iso, f)));
        ImagePatch patch;
        int32_t changed = 0;
        for (const int k : {2, 0, 1}) {
            ImageFile file{};
            ASSERT_TRUE(findImageFile(opened.image, filePaths[k], file));
            std::string reason;
            const int32_t count = planImagePatch(opened.image, file, filePaths[k], contents[k], patch, reason);
            ASSERT_NE(count, patchRefused) << reason;
            changed += count;
        }
        EXPECT_EQ(changed, 3);
        ASSERT_EQ(patch.ranges.size(), 2u);
        EXPECT_EQ(patch.ranges[0].offset, 21 * f.sectorBytes);
        EXPECT_EQ(patch.ranges[0].count, 2 * f.sectorBytes);
        EXPECT_EQ(patch.ranges[1].offset, 26 * f.sectorBytes);
        EXPECT_EQ(patch.ranges[1].count, f.sectorBytes);
        // The bytes of each range are the image's bytes there with the new
        // user data in place.
        const Bytes raw = frame(disc.iso, f);
        for (const PatchRange& range : patch.ranges) {
            ASSERT_LE(range.at + static_cast<size_t>(range.count), patch.bytes.size());
            for (int64_t s = 0; s < range.count / f.sectorBytes; ++s) {
                const int64_t sector = range.offset / f.sectorBytes + s;
                const uint8_t* now = patch.bytes.data() + range.at + s * f.sectorBytes + f.dataOffset;
                const Bytes& file = sector < 26 ? eve : sd;
                const int64_t from = (sector - (sector < 26 ? 21 : 26)) * S;
                const int64_t used = std::min<int64_t>(S, static_cast<int64_t>(file.size()) - from);
                EXPECT_TRUE(std::equal(now, now + used, file.begin() + from)) << "sector " << sector;
                const uint8_t* was = raw.data() + sector * f.sectorBytes + f.dataOffset;
                EXPECT_TRUE(std::equal(now + used, now + S, was + used)) << "sector " << sector;
            }
        }
    }
}

}  // namespace
