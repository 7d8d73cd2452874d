// The rows of the picture formats against each other: the file that each
// row's encoder writes is taken by its own row's signature test and by no
// other, and read back by readPicture to the very palette and pixels it was
// made from, under a name that reads back as its picture; a picture too
// large for the file buffer is refused before any file is begun.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/extract.h"
#include "output/bmp.h"
#include "output/picture_formats.h"
#include "output/picture_names.h"
#include "vardpack/picture_read.h"

namespace {

// The files that writePicture hands on, by name.
struct TakenFiles {
    std::vector<std::string> names;
    std::vector<std::vector<uint8_t>> files;
};

bool takeFile(void* context, const char* name, const uint8_t* bytes, size_t count) {
    TakenFiles& taken = *static_cast<TakenFiles*>(context);
    taken.names.push_back(name);
    taken.files.emplace_back(bytes, bytes + count);
    return true;
}

// A picture of each shape the disc has, its palette and its pixels from a
// seeded sequence, so that every index and every colour component is used.
struct MadePicture {
    std::vector<uint8_t> palette;
    std::vector<uint8_t> rows;
    std::vector<uint8_t> indices;  // one a pixel, top row first, as a reader gives them
    Picture picture;
};

MadePicture makePicture(int32_t width, int32_t height, int32_t colours, uint32_t seed) {
    MadePicture made;
    uint32_t state = seed;
    auto next = [&state] { return state = state * 1664525u + 1013904223u, state >> 8; };
    for (int32_t i = 0; i < colours; ++i) {
        const uint32_t word = next() & 0xFFFF;  // bit 15 too: the writers drop it
        made.palette.push_back(static_cast<uint8_t>(word));
        made.palette.push_back(static_cast<uint8_t>(word >> 8));
    }
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t p = 0; p < pixels; ++p) made.indices.push_back(static_cast<uint8_t>(next() % static_cast<uint32_t>(colours)));
    if (colours == 256) {
        made.rows = made.indices;
    } else {
        made.rows.assign(pixels / 2, 0);
        for (size_t p = 0; p < pixels; ++p)  // the left pixel of a byte in its low nibble
            made.rows[p / 2] = static_cast<uint8_t>(made.rows[p / 2] | made.indices[p] << (p % 2 == 0 ? 0 : 4));
    }
    made.picture = {made.palette.data(), made.rows.data(), width, height, colours};
    return made;
}

struct FormatsFixture : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(takeWorkspace(ws));
        ws.files = {{}, takeFile, &taken};
        ASSERT_TRUE(takeFilePicture(read));
    }
    void TearDown() override {
        giveBackFilePicture(read);
        giveBackWorkspace(ws);
    }
    Workspace ws{};
    TakenFiles taken;
    FilePicture read{};
};

using PictureFormats = FormatsFixture;

TEST_F(PictureFormats, EachRowsFileIsTakenByItsOwnSignatureAloneAndReadBackWhole) {
    const struct {
        const char* prefix;
        int32_t index;
        int32_t number;  // the run number that the name gives back
        int32_t width, height, colours;
    } pictures[] = {
        {"EVEGR_", 26, 26, tiledWidth, tiledHeight, tiledColours},
        {"FGTGR_", 89, 567 + 89, tiledWidth, tiledHeight, tiledColours},
        {"SDDAT_", 0, 657, sheetWidth, 960, sheetColours},
        {"SDDAT_", 5, 662, sheetWidth, 912, sheetColours},
    };
    for (int32_t f = 0; f < pictureFormatCount; ++f) {
        for (const auto& c : pictures) {
            const PictureFormat& format = pictureFormats[f];
            SCOPED_TRACE(std::string(format.extension) + " " + c.prefix + std::to_string(c.index));
            const MadePicture made = makePicture(c.width, c.height, c.colours, static_cast<uint32_t>(c.number + 7 * f));
            taken = {};
            ws.said.clear();
            ASSERT_EQ(writePicture(ws, format, made.picture, c.prefix, c.index), runComplete);
            EXPECT_EQ(ws.said, "");
            ASSERT_EQ(taken.files.size(), 1u);
            const std::string& name = taken.names[0];
            const std::vector<uint8_t>& file = taken.files[0];

            // The name: the prefix, the code and this row's extension, read
            // back as the picture's own number.
            ASSERT_EQ(name.size(), std::strlen(c.prefix) + 2 + pictureExtensionLength);
            EXPECT_EQ(name.substr(name.size() - pictureExtensionLength), format.extension);
            EXPECT_EQ(namedPictureNumber(name.data(), name.size()), c.number);

            for (int32_t g = 0; g < pictureFormatCount; ++g)
                EXPECT_EQ(pictureReaders[g].hasSignature(file.data(), static_cast<int64_t>(file.size())), g == f)
                    << "the signature test of " << pictureFormats[g].extension;

            const PictureShape shape = {c.width, c.height};
            std::string reason;
            ASSERT_TRUE(readPicture(file.data(), static_cast<int64_t>(file.size()), &shape, 1, read, reason)) << reason;
            ASSERT_TRUE(read.indexed);
            ASSERT_EQ(read.width, c.width);
            ASSERT_EQ(read.height, c.height);
            ASSERT_EQ(read.tableSize, c.colours);
            for (int32_t i = 0; i < c.colours; ++i) {
                uint8_t entry[4];  // blue, green, red, 0
                widenColour(static_cast<Colour15>(made.palette[2 * static_cast<size_t>(i)] |
                                                  made.palette[2 * static_cast<size_t>(i) + 1] << 8),
                            entry);
                ASSERT_EQ(read.table[i][0], entry[2]) << "red of entry " << i;
                ASSERT_EQ(read.table[i][1], entry[1]) << "green of entry " << i;
                ASSERT_EQ(read.table[i][2], entry[0]) << "blue of entry " << i;
            }
            ASSERT_EQ(std::vector<uint8_t>(read.indices, read.indices + made.indices.size()), made.indices);
        }
    }
}

// 320 x 960 at 256 colours fits no file buffer: the BMP row says so as a
// write error of its file, the PNG row's encoder as the empty line of a
// run out of memory; neither hands on a file.
TEST_F(PictureFormats, APictureTooLargeForTheFileBufferIsRefusedBeforeItsFileIsBegun) {
    const struct {
        PictureFormatId format;
        const char* said;
    } cases[] = {
        {bmpFormat, "file write error.[BIG_00.BMP]\n"},
        {pngFormat, "\n"},
    };
    static_assert(sizeof cases / sizeof cases[0] == pictureFormatCount, "a case for every format");
    const MadePicture made = makePicture(320, 960, 256, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(pictureFormats[c.format].extension);
        taken = {};
        ws.said.clear();
        EXPECT_EQ(writePicture(ws, pictureFormats[c.format], made.picture, "BIG_", 0), runFailed);
        EXPECT_EQ(ws.said, c.said);
        EXPECT_TRUE(taken.files.empty());
    }
}

}  // namespace
