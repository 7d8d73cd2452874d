// Patching files into disc images in place, on the small images of
// tests/support/test_image.h in every framing. Their raw sectors carry a filler
// pattern where EDC and ECC belong, so none of them checks: a sector that
// is not changed must keep it byte for byte, and a changed one must pass
// the independent check of tests/support/sector_check.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "image/disc_image.h"
#include "image/framed_patch.h"
#include "image/image_patch.h"
#include "tests/support/folders.h"
#include "tests/support/sector_check.h"
#include "tests/support/test_image.h"

namespace {

constexpr int32_t S = imageSectorSize;

SectorForm formOf(const TestFraming& f) {
    if (f.headless) return SectorForm::headlessForm1;
    return f.mode == 1 ? SectorForm::mode1 : SectorForm::mode2Form1;
}

// Changes a byte in the first and in the last, partly used, sector of
// EVEGRAPH.BIN (5,000 bytes) and the first byte of SD.BIN, and keeps
// FGTGRAPH.BIN as it is; plans them in the order SD, FGT, EVE, the reverse
// of their order in the image.
//
// The new contents come in both forms that an overlay gives them: each new
// file whole as the base, and the old file as the base with the new bytes
// as ranges (one of them, in FGTGRAPH.BIN, the old bytes again).
TEST(ImagePatch, ChangesOnlyTheSectorsWhoseDataChangesInEveryFraming) {
    const TestDisc disc = makeDisc();
    Bytes files[3] = {disc.files[0], disc.files[1], disc.files[2]};
    files[0][10] ^= 0xFF;
    files[0][4999] ^= 0x01;
    files[2][0] ^= 0x40;
    const uint8_t newBytes[3] = {files[0][10], files[0][4999], files[2][0]};
    const FileOverlay whole[3] = {{files[0].data(), 5000, {}}, {files[1].data(), 4096, {}}, {files[2].data(), 100, {}}};
    const FileOverlay ranged[3] = {{disc.files[0].data(), 5000, {{10, 1, &newBytes[0]}, {4999, 1, &newBytes[1]}}},
                                   {disc.files[1].data(), 4096, {{100, 3000, disc.files[1].data() + 100}}},
                                   {disc.files[2].data(), 100, {{0, 1, &newBytes[2]}}}};
    const struct {
        const char* name;
        const FileOverlay (&contents)[3];
    } forms[] = {{"whole", whole}, {"ranges", ranged}};
    const int32_t changed[3] = {2, 0, 1};
    const int64_t changedSectors[3] = {disc.fileSectors[0], disc.fileSectors[0] + 2, disc.fileSectors[2]};
    const std::filesystem::path folder = freshFolder("image-patch");
    for (const auto& form : forms) {
        for (const TestFraming& f : framings) {
            SCOPED_TRACE(std::string(form.name) + ", " + f.name);
            const Bytes raw = frame(disc.iso, f);
            const std::filesystem::path original = writeFile(folder / "disc.bin", raw);
            Opened image(original);
            ASSERT_NE(image.file, nullptr);
            ImagePatch patch;
            for (const int k : {2, 1, 0}) {
                ImageFile file{};
                ASSERT_TRUE(findImageFile(image.image, filePaths[k], file));
                std::string reason;
                EXPECT_EQ(planImagePatch(image.image, file, filePaths[k], form.contents[k], patch, reason), changed[k])
                    << reason;
            }
            const size_t sectorBytes = static_cast<size_t>(f.sectorBytes);
            ASSERT_EQ(patch.kind, image.image.kind);
            ASSERT_EQ(patch.ranges.size(), 3u);
            ASSERT_EQ(patch.bytes.size(), 3 * sectorBytes);

            // Each new sector: the file's bytes in its user data, the old bytes
            // after the file's end, EDC and parity that check, and every other
            // byte (sync, header, subheader, MODE1's 8 bytes after the EDC,
            // subchannel) as it was.
            Bytes expected = raw;
            for (size_t p = 0; p < 3; ++p) {
                SCOPED_TRACE("sector " + std::to_string(changedSectors[p]));
                const int64_t offset = changedSectors[p] * f.sectorBytes;
                ASSERT_EQ(patch.ranges[p].offset, offset);
                ASSERT_EQ(patch.ranges[p].count, f.sectorBytes);
                const uint8_t* now = patch.bytes.data() + patch.ranges[p].at;
                const uint8_t* was = raw.data() + offset;
                const int k = p < 2 ? 0 : 2;
                const size_t firstByte = static_cast<size_t>(changedSectors[p] - disc.fileSectors[k]) * S;
                const size_t used = std::min(files[k].size() - firstByte, size_t{S});
                const size_t data = static_cast<size_t>(f.dataOffset);
                EXPECT_EQ(Bytes(now + data, now + data + used),
                          Bytes(files[k].begin() + static_cast<std::ptrdiff_t>(firstByte),
                                files[k].begin() + static_cast<std::ptrdiff_t>(firstByte + used)));
                const size_t fieldsFrom = data + S;
                const size_t fieldsTo = f.mode == 0 ? fieldsFrom : f.headless ? 2336 : 2352;
                for (size_t i = 0; i < sectorBytes; ++i) {
                    const bool inData = i >= data && i < data + used;
                    const bool inFields = i >= fieldsFrom && i < fieldsTo && !(f.mode == 1 && i >= 2068 && i < 2076);
                    if (!inData && !inFields) {
                        ASSERT_EQ(now[i], was[i]) << "byte " << i;
                    }
                }
                if (f.mode != 0) {
                    EXPECT_FALSE(sectorChecks(was, formOf(f)));
                    EXPECT_TRUE(sectorChecks(now, formOf(f)));
                }
                std::memcpy(expected.data() + offset, now, sectorBytes);
            }

            // The copy is the image with those sectors in place and no other
            // byte changed, and the reader finds the new files in it.
            const std::filesystem::path copy = folder / "patched.bin";
            std::FILE* to = std::fopen(copy.string().c_str(), "wb");
            ASSERT_NE(to, nullptr);
            EXPECT_TRUE(writePatchedCopy(image.file, to, patch));
            std::fclose(to);
            EXPECT_EQ(readBytes(copy), expected);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(readImageBytes(copy, filePaths[k]), files[k]) << filePaths[k];
        }
    }
}

// One fault in an image each, in a sector of EVEGRAPH.BIN (sectors 21 to
// 23) that changes or not: the plan refuses the file with the reason and
// keeps only what was planned before.
TEST(ImagePatch, RefusesAFileWithASectorThatMayNotBeWritten) {
    const TestDisc disc = makeDisc();
    ASSERT_EQ(disc.fileSectors[0], 21u);
    const TestFraming& plain = framings[0];
    const TestFraming& mode1 = framings[1];
    const TestFraming& mode2 = framings[2];
    const TestFraming& headless = framings[3];
    const TestFraming& mode1Sub = framings[4];
    const TestFraming& mode2Sub = framings[5];
    // Byte `i` of image sector `sector` in framing f.
    using Change = std::function<void(Bytes&, const TestFraming&)>;
    auto at = [](Bytes& b, const TestFraming& f, int64_t sector, size_t i) -> uint8_t& {
        return b[static_cast<size_t>(sector * f.sectorBytes) + i];
    };
    auto set = [at](int64_t sector, size_t i, uint8_t value) {
        return Change([=](Bytes& b, const TestFraming& f) { at(b, f, sector, i) = value; });
    };
    auto orIn = [at](int64_t sector, size_t i, uint8_t bits) {
        return Change([=](Bytes& b, const TestFraming& f) { at(b, f, sector, i) |= bits; });
    };
    auto cut = [](int64_t sector, size_t within) {
        return Change([=](Bytes& b, const TestFraming& f) { b.resize(static_cast<size_t>(sector * f.sectorBytes) + within); });
    };
    const struct {
        const char* name;
        const TestFraming& framing;
        Change change;
        int64_t bytesShort;  // new bytes fewer than the file's size
        const char* reason;
    } cases[] = {
        {"form 2 in an unchanged sector", mode2, orIn(22, 18, 0x20), 0, "sector 22 is MODE2 form 2"},
        {"form 2 in the subheader's copy, without a header", headless, orIn(23, 6, 0x20), 0,
         "sector 23 is MODE2 form 2"},
        {"form 2 with subchannel", mode2Sub, orIn(21, 18, 0x20), 0, "sector 21 is MODE2 form 2"},
        {"the address of another sector", mode1, set(22, 14, 0x33), 0,
         "the header of sector 22 names 00:02:33 (sector 33)"},
        {"an address before sector 0", mode2, set(21, 13, 0x01), 0,
         "the header of sector 21 names 00:01:21 (sector -54)"},
        {"a frame that is not BCD", mode1Sub, set(23, 14, 0x7A), 0, "the header of sector 23 names 00:02:7A, which is no address"},
        {"frame 75", mode1, set(23, 14, 0x75), 0, "the header of sector 23 names 00:02:75, which is no address"},
        {"second 60", mode2, set(22, 13, 0x60), 0, "the header of sector 22 names 00:60:22, which is no address"},
        {"mode 2 in a MODE1 image", mode1, set(23, 15, 2), 0, "the header of sector 23 gives mode 2, not 1"},
        {"mode 0 in a MODE2 image", mode2Sub, set(22, 15, 0), 0, "the header of sector 22 gives mode 0, not 2"},
        {"a broken sync", mode1, set(21, 4, 0xFE), 0, "sector 21 has no sync pattern"},
        {"cut inside the subchannel of the last sector", mode1Sub, cut(23, 2400), 0,
         "sector 23 lies past the end of the image"},
        {"cut inside the second sector", plain, cut(22, 100), 0, "sector 22 lies past the end of the image"},
        {"new bytes one short", mode1, [](Bytes&, const TestFraming&) {}, 1, "4,999 new bytes for a file of 5,000"},
    };
    const std::filesystem::path folder = freshFolder("image-patch-refused");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes raw = frame(disc.iso, c.framing);
        c.change(raw, c.framing);
        Opened image(writeFile(folder / "disc.bin", raw));
        ASSERT_NE(image.file, nullptr);
        ImageFile eve{};
        ASSERT_TRUE(findImageFile(image.image, "OLM/EVEGRAPH.BIN", eve));
        // A sector planned before, after EVEGRAPH.BIN's in the image.
        ImagePatch patch;
        patch.kind = image.image.kind;
        patch.framing = image.image.layout.framing;
        patch.ranges = {{26 * c.framing.sectorBytes, c.framing.sectorBytes, 0}};
        patch.bytes.assign(static_cast<size_t>(c.framing.sectorBytes), 0x42);
        patch.files = {{"OLM/SD.BIN", 26, 1, 26 * c.framing.sectorBytes, 27 * c.framing.sectorBytes}};
        const ImagePatch before = patch;
        std::string reason;

        Bytes eveBytes = disc.files[0];
        eveBytes[0] ^= 1;  // sector 21 changes, 22 and 23 do not
        const FileOverlay contents{eveBytes.data(), 5000 - c.bytesShort, {}};
        EXPECT_EQ(planImagePatch(image.image, eve, "OLM/EVEGRAPH.BIN", contents, patch, reason), patchRefused);
        EXPECT_EQ(reason, std::string("OLM/EVEGRAPH.BIN: ") + c.reason);
        ASSERT_EQ(patch.ranges.size(), 1u);
        EXPECT_EQ(patch.ranges[0].offset, before.ranges[0].offset);
        EXPECT_EQ(patch.ranges[0].count, before.ranges[0].count);
        EXPECT_EQ(patch.bytes, before.bytes);
        EXPECT_EQ(patch.files.size(), 1u);
    }

    // A file whose extent shares sectors with one planned before it.
    Opened image(writeFile(folder / "disc.bin", frame(disc.iso, mode1)));
    ImageFile eve{};
    ASSERT_TRUE(findImageFile(image.image, "OLM/EVEGRAPH.BIN", eve));
    ImagePatch patch;
    std::string reason;
    const FileOverlay same{disc.files[0].data(), 5000, {}};
    ASSERT_EQ(planImagePatch(image.image, eve, "OLM/EVEGRAPH.BIN", same, patch, reason), 0);
    ImageFile alias = eve;
    alias.firstSector += 2;
    EXPECT_EQ(planImagePatch(image.image, alias, "OLM/OTHER.BIN", same, patch, reason), patchRefused);
    EXPECT_EQ(reason, "OLM/OTHER.BIN: sectors 23 to 23 belong to OLM/EVEGRAPH.BIN too");
}

// The copy goes in pieces of 1 MiB; the sectors of a patch may begin in one
// piece and end in the next, end the image, or lie past its end.
TEST(ImagePatch, WritesTheCopyWithEverySectorInPlaceAcrossPieces) {
    const int64_t mebibyte = 1 << 20;
    const int64_t size = 3 * mebibyte + 1000;
    std::mt19937 random(5);
    Bytes image(static_cast<size_t>(size));
    for (uint8_t& b : image) b = static_cast<uint8_t>(random());
    const std::filesystem::path folder = freshFolder("image-patch-copy");
    writeFile(folder / "image.bin", image);
    const struct {
        const char* name;
        std::vector<int64_t> offsets;
        bool written;
    } cases[] = {
        {"none", {}, true},
        {"across the pieces", {0, mebibyte - 1000, 2 * mebibyte - 2352, 2 * mebibyte + 1, size - 2352}, true},
        {"one past the end", {mebibyte, size - 2351}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr int32_t sectorBytes = 2352;
        ImagePatch patch;
        patch.kind = &framedImageKind;
        patch.framing = Framing::mode1;
        Bytes expected = image;
        for (const int64_t offset : c.offsets) {
            patch.ranges.push_back({offset, sectorBytes, patch.bytes.size()});
            for (int32_t i = 0; i < sectorBytes; ++i) {
                const uint8_t b = static_cast<uint8_t>(random());
                patch.bytes.push_back(b);
                if (offset + i < size) expected[static_cast<size_t>(offset + i)] = b;
            }
        }
        std::FILE* from = std::fopen((folder / "image.bin").string().c_str(), "rb");
        std::FILE* to = std::fopen((folder / "copy.bin").string().c_str(), "wb");
        ASSERT_TRUE(from != nullptr && to != nullptr);
        EXPECT_EQ(writePatchedCopy(from, to, patch), c.written);
        std::fclose(to);
        if (c.written) {
            EXPECT_EQ(readBytes(folder / "copy.bin"), expected);
        }

        // A copy that cannot be written.
        std::FILE* readOnly = std::fopen((folder / "copy.bin").string().c_str(), "rb");
        ASSERT_NE(readOnly, nullptr);
        EXPECT_FALSE(writePatchedCopy(from, readOnly, patch));
        std::fclose(readOnly);
        std::fclose(from);
    }
}

}  // namespace
