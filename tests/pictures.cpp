/*
 * Runs the extractor in a scratch folder and gathers its output by file name, and paints bands of
 * rows in a copy of a bitmap.
 */
#include "tests/pictures.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/folders.h"
#include "tests/run_process.h"

PictureFiles readFolder(const std::filesystem::path& folder) {
    PictureFiles files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files[entry.path().filename().string()] = readBytes(entry.path());
    return files;
}

PictureFiles extractPictures(const std::string& vard, const std::filesystem::path& disc) {
    const std::filesystem::path out = freshFolder("extracted");
    const ProcessResult r = runProcess(vard, {"q"}, out.string(), {{"VARD_DRIVE_Q", disc.string()}});
    // A failed expectation does not return, so the folder is still read and removed.
    EXPECT_EQ(r.status, 0) << r.out;
    PictureFiles files = readFolder(out);
    std::filesystem::remove_all(out);
    return files;
}

std::vector<uint8_t> withBand(const std::vector<uint8_t>& bmp, uint32_t from, uint32_t to) {
    const uint32_t width = littleEndian(bmp, 18, 4);  // biWidth
    const uint32_t bits = littleEndian(bmp, 28, 2);   // biBitCount
    const size_t pixels = littleEndian(bmp, 10, 4);   // bfOffBits
    const size_t pixelBytes = width * bits / 8;
    // Stored rows are padded to a multiple of four bytes: 5 pixels of 24 bits take 15, stored as
    // 16.
    const size_t rowBytes = (pixelBytes + 3) / 4 * 4;
    std::vector<uint8_t> edited = bmp;
    // Both ends are included, rows count in stored order, and padding keeps its bytes.
    for (uint32_t row = from; row <= to; ++row)
        std::memset(edited.data() + pixels + row * rowBytes, bits == 8 ? 0x01 : 0x11, pixelBytes);
    return edited;
}
