// The BMP writer, checked field by field against the published format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "output/bmp.h"
#include "tests/support/folders.h"

namespace {

// Runs each test in a folder of its own, as the tool writes into the
// current directory.
class InTemporaryFolder : public ::testing::Test {
protected:
    // The name joins the run's seed and the test's name, so tests of one run get separate folders.
    // A later run can arrive at the same name, which is why whatever is there is deleted before
    // the folder is made.
    void SetUp() override {
        previous = std::filesystem::current_path();
        folder = std::filesystem::temp_directory_path() /
                 ("vard-bmp-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::filesystem::current_path(folder);
        // The workspace holds bare pointers into the fixture's vectors. The tests therefore only
        // overwrite elements in place; resizing either vector would leave these pointers dangling.
        ws.pictureBuffer = picture.data();
        ws.fileBuffer = fileBuffer.data();
    }
    void TearDown() override {
        // Leaves the folder before deleting it: some systems refuse to remove the current
        // directory, and the next test's SetUp reads the current path again.
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path previous, folder;
    // Writes the picture of `picture` (ws.pictureWidth x ws.pictureHeight
    // with ws.paletteBuffer's first `colours` words) as the run hands it on.
    RunStatus writePicture(Workspace& into, const char* prefix, int32_t index, int32_t colours) {
        // Palette and size come from the workspace passed in, but the pixels always come from the
        // fixture's own vector.
        const Picture shown = {into.paletteBuffer, picture.data(), into.pictureWidth, into.pictureHeight, colours};
        // The leading :: is needed, as this method hides the free function of the same name.
        return ::writePicture(into, pictureFormats[bmpFormat], shown, prefix, index);
    }
    std::vector<uint8_t> picture = std::vector<uint8_t>(pictureBufferSize, 0);
    std::vector<uint8_t> fileBuffer = std::vector<uint8_t>(fileBufferSize, 0);
    Workspace ws{};
};

using WritePicture = InTemporaryFolder;

TEST_F(WritePicture, HeaderFieldsOfTheThreeShapes) {
    const struct {
        int32_t width, height, colours;
        // File size is 14 + 40 bytes of headers, 4 bytes a colour, then the rows: 54 + 4 x 256 +
        // 320 x 224 = 72758, and with two pixels a byte 54 + 4 x 16 + 20 x 960 = 19318.
        uint32_t fileSize, offBits, bitCount;
    } shapes[] = {
        {320, 224, 256, 72758, 1078, 8},
        {40, 960, 16, 19318, 118, 4},
        {40, 912, 16, 18358, 118, 4},
    };
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.height);
        ws.pictureWidth = s.width;
        ws.pictureHeight = s.height;
        ASSERT_EQ(writePicture(ws, "EVEGR_", 0, s.colours), runComplete);
        const std::vector<uint8_t> file = readBytes("EVEGR_00.BMP");
        // Asserted, not just expected, since the checks below index into the file and a short one
        // would be read past its end.
        ASSERT_EQ(file.size(), s.fileSize);
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        EXPECT_EQ(littleEndian(file, 2, 4), s.fileSize);           // bfSize
        EXPECT_EQ(littleEndian(file, 6, 4), 0u);                   // bfReserved1, bfReserved2
        EXPECT_EQ(littleEndian(file, 10, 4), s.offBits);           // bfOffBits
        EXPECT_EQ(littleEndian(file, 14, 4), 40u);                 // biSize
        EXPECT_EQ(littleEndian(file, 18, 4), uint32_t(s.width));   // biWidth
        // A positive height is what tells a BMP reader that the rows run from the bottom up.
        EXPECT_EQ(littleEndian(file, 22, 4), uint32_t(s.height));  // biHeight
        EXPECT_EQ(littleEndian(file, 26, 2), 1u);                  // biPlanes
        EXPECT_EQ(littleEndian(file, 28, 2), s.bitCount);          // biBitCount
        // Compression, image size and the two resolutions. Zero compression means plain rows, for
        // which the format allows an image size of zero.
        for (size_t offset : {30u, 34u, 38u, 42u}) EXPECT_EQ(littleEndian(file, offset, 4), 0u);
        EXPECT_EQ(littleEndian(file, 46, 4), uint32_t(s.colours));  // biClrUsed
        EXPECT_EQ(littleEndian(file, 50, 4), 0u);                   // biClrImportant
    }
}

// Red sits in the low five bits, green in the next five, blue above them, and each is multiplied
// by 8: 0x5294 holds 20 three times, giving 160. Bit 15 has no effect, so 0xFFFF widens like
// 0x7FFF.
TEST(WidenColour, MovesEachComponentToTheTopFiveBits) {
    const struct {
        Colour15 word;
        uint8_t blue, green, red;
    } table[] = {
        {0x7FFF, 248, 248, 248}, {0xFFFF, 248, 248, 248}, {0x001F, 0, 0, 248}, {0x7C00, 248, 0, 0},
        {0x03E0, 0, 248, 0},     {0x8000, 0, 0, 0},       {0x0421, 8, 8, 8},   {0x5294, 160, 160, 160},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.word);
        // Starts from ones so that the zero expected in the fourth byte must have been written by
        // the call.
        uint8_t entry[4] = {1, 1, 1, 1};
        widenColour(c.word, entry);
        EXPECT_EQ(entry[0], c.blue);
        EXPECT_EQ(entry[1], c.green);
        EXPECT_EQ(entry[2], c.red);
        EXPECT_EQ(entry[3], 0);
    }
}

TEST_F(WritePicture, ColourTableComesFromThePaletteWords) {
    ws.pictureWidth = 40;
    ws.pictureHeight = 912;
    for (int i = 0; i < 16; ++i) {
        // 0x0842 is 2 in each component, so entry i is a grey of 2i. The largest, 30, still fits
        // five bits and nothing carries into a neighbour.
        const Colour15 word = static_cast<Colour15>(i * 0x0842 | (i & 1) << 15);  // bit 15 on odd entries
        // Palette words are stored low byte first.
        ws.paletteBuffer[2 * i] = static_cast<uint8_t>(word);
        ws.paletteBuffer[2 * i + 1] = static_cast<uint8_t>(word >> 8);
    }
    ASSERT_EQ(writePicture(ws, "SDDAT_", 12, 16), runComplete);
    const std::vector<uint8_t> file = readBytes("SDDAT_0C.BMP");
    for (int i = 0; i < 16; ++i) {
        uint8_t entry[4];
        // Widened here without bit 15, so the comparison also shows that the bit leaves no trace
        // in the file's table.
        widenColour(static_cast<Colour15>(i * 0x0842), entry);
        EXPECT_EQ(std::vector<uint8_t>(file.begin() + 54 + 4 * i, file.begin() + 58 + 4 * i),
                  std::vector<uint8_t>(entry, entry + 4));
    }
}

TEST_F(WritePicture, RowsGoBottomUp) {
    ws.pictureWidth = 320;
    ws.pictureHeight = 224;
    // Any two rows differ at every x, because row numbers stay below 256 and the XOR keeps their
    // difference in the low byte. A row in the wrong place thus fails at once.
    for (int32_t row = 0; row < 224; ++row)
        for (int32_t x = 0; x < 320; ++x) picture[static_cast<size_t>(row * 320 + x)] = static_cast<uint8_t>(row ^ x);
    ASSERT_EQ(writePicture(ws, "FGTGR_", 89, 256), runComplete);
    const std::vector<uint8_t> file = readBytes("FGTGR_59.BMP");
    ASSERT_EQ(file.size(), 72758u);
    for (int32_t fileRow = 0; fileRow < 224; ++fileRow) {
        // File row 0 is picture row 223. At 320 bytes a row is already a multiple of four, so no
        // padding enters the offsets.
        const int32_t row = 223 - fileRow;
        ASSERT_TRUE(std::equal(picture.begin() + row * 320, picture.begin() + row * 320 + 320,
                               file.begin() + 1078 + fileRow * 320))
            << "file row " << fileRow;
    }
}

TEST_F(WritePicture, SwapsTheNibblesOfExactlyThePictureBytes) {
    // The taller picture goes first: the second pass writes 18358 bytes over a file of 19318, and
    // the size check would catch a leftover tail.
    for (const int32_t height : {960, 912}) {
        SCOPED_TRACE(height);
        const int32_t bytes = 20 * height;
        // Fills the whole buffer, beyond the picture's bytes too, so the count at the end also
        // covers the part that is not written out. BMP wants the left pixel in the high nibble,
        // hence 0x21 in the file.
        std::fill(picture.begin(), picture.end(), 0x12);  // left pixel 2, right pixel 1
        ws.pictureWidth = 40;
        ws.pictureHeight = height;
        ASSERT_EQ(writePicture(ws, "SDDAT_", 1, 16), runComplete);
        const std::vector<uint8_t> file = readBytes("SDDAT_01.BMP");
        ASSERT_EQ(file.size(), static_cast<size_t>(118 + bytes));
        for (size_t i = 118; i < file.size(); ++i) ASSERT_EQ(file[i], 0x21) << i;
        // Swapped in the file only: the picture handed over stays as it was.
        EXPECT_EQ(std::count(picture.begin(), picture.end(), 0x12), static_cast<std::ptrdiff_t>(picture.size()));
    }
}

TEST_F(WritePicture, PadsRowsToAMultipleOfFour) {
    const struct {
        int32_t width, colours, rowBytes, pad;
    } table[] = {{5, 256, 5, 3}, {6, 256, 6, 2}, {7, 256, 7, 1}, {8, 256, 8, 0}, {6, 16, 3, 1}, {4, 16, 2, 2}};
    for (const auto& c : table) {
        // Puts both values in one number: 6016 is width 6 with 16 colours.
        SCOPED_TRACE(c.width * 1000 + c.colours);
        const int32_t height = 3;
        // Both nibbles are equal, so the swap for 16 colours changes nothing. As the buffer holds
        // 0x77 past the picture as well, padding copied from it would not be zero.
        std::fill(picture.begin(), picture.end(), 0x77);
        ws.pictureWidth = c.width;
        ws.pictureHeight = height;
        ASSERT_EQ(writePicture(ws, "EVEGR_", 0, c.colours), runComplete);
        const std::vector<uint8_t> file = readBytes("EVEGR_00.BMP");
        const size_t offBits = 54 + 4 * static_cast<size_t>(c.colours);
        const size_t stride = static_cast<size_t>(c.rowBytes + c.pad);
        // For width 6 with 16 colours: 118 + 3 rows of 3 + 1 bytes = 130.
        ASSERT_EQ(file.size(), offBits + stride * height);
        EXPECT_EQ(littleEndian(file, 2, 4), file.size());
        for (int32_t row = 0; row < height; ++row) {
            for (int32_t i = 0; i < c.rowBytes + c.pad; ++i) {
                const uint8_t expected = i < c.rowBytes ? 0x77 : 0;
                ASSERT_EQ(file[offBits + stride * static_cast<size_t>(row) + static_cast<size_t>(i)], expected);
            }
        }
    }
}

// The second character is the index modulo 16 in hexadecimal; the first is the index divided by
// 16, running on past F to Z. So 566 = 35 x 16 + 6 is Z6, and 575 is the last index two such
// characters can name.
TEST(IndexCode, NamesEveryIndexWithTwoCharacters) {
    const struct {
        int32_t index;
        const char* name;
    } table[] = {
        {0, "EVEGR_00.BMP"},   {9, "EVEGR_09.BMP"},   {10, "EVEGR_0A.BMP"},  {15, "EVEGR_0F.BMP"},
        {16, "EVEGR_10.BMP"},  {160, "EVEGR_A0.BMP"}, {255, "EVEGR_FF.BMP"}, {256, "EVEGR_G0.BMP"},
        {566, "EVEGR_Z6.BMP"}, {575, "EVEGR_ZF.BMP"},
    };
    for (const auto& c : table) {
        char name[outputNameSize];
        outputName("EVEGR_", c.index, name);
        EXPECT_STREQ(name, c.name) << c.index;
    }
}

TEST_F(WritePicture, ReplacesAnExistingFile) {
    {
        // The inner block closes the stream, so the old contents are on disk before the writer
        // opens the same name. They are longer than the new file, so a file not truncated would
        // keep 100000 bytes.
        std::ofstream old("EVEGR_00.BMP", std::ios::binary);
        old << std::string(100000, 'x');
    }
    ws.pictureWidth = 320;
    ws.pictureHeight = 224;
    ASSERT_EQ(writePicture(ws, "EVEGR_", 0, 256), runComplete);
    EXPECT_EQ(readBytes("EVEGR_00.BMP").size(), 72758u);
}

TEST_F(WritePicture, ReportsAWriteThatFails) {
#ifdef __linux__
    // /dev/full can be opened but refuses every write as if the disk were full, so the link gets
    // the writer past creating the file and makes it fail afterwards.
    std::filesystem::create_symlink("/dev/full", "EVEGR_01.BMP");
    ws.pictureWidth = 320;
    ws.pictureHeight = 224;
    EXPECT_EQ(writePicture(ws, "EVEGR_", 1, 256), runFailed);
    EXPECT_EQ(ws.said, "file write error.[EVEGR_01.BMP]\n");
#else
    GTEST_SKIP() << "needs /dev/full";
#endif
}

TEST_F(WritePicture, ReportsAFileThatCannotBeCreated) {
    // A directory of that name makes the opening itself fail, even for a user whom file
    // permissions would not stop.
    std::filesystem::create_directory("EVEGR_02.BMP");
    ws.pictureWidth = 320;
    ws.pictureHeight = 224;
    EXPECT_EQ(writePicture(ws, "EVEGR_", 2, 256), runFailed);
    EXPECT_EQ(ws.said, "file create errror.[EVEGR_02.BMP]\n");
}

}  // namespace
