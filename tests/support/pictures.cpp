/*
 * Runs vard on a disc and takes its pictures back as bytes, and reads, edits and fills in fields
 * of BMP files. extractPictures collects the run's folder through readFolder and then deletes it,
 * so the map is all that remains. withBand and parseVardBmp both take width, depth and pixel
 * offset from the header.
 */
#include "tests/support/pictures.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/folders.h"
#include "tests/support/run_process.h"

PictureFiles readFolder(const std::filesystem::path& folder) {
    PictureFiles files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files[entry.path().filename().string()] = readBytes(entry.path());
    return files;
}

PictureFiles extractPictures(const std::string& vard, const std::filesystem::path& disc) {
    const std::filesystem::path out = freshFolder("extracted");
    const ProcessResult r = runProcess(vard, {"q"}, out.string(), {{"VARD_DRIVE_Q", disc.string()}});
    // Does not stop the test: the caller still gets whatever files were written.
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
    // Rows are padded to four bytes: 10 pixels of 4 bits take 5 bytes in a row of 8.
    const size_t rowBytes = (pixelBytes + 3) / 4 * 4;
    std::vector<uint8_t> edited = bmp;
    // `to` is included and has to lie below the picture's height. In 4-bit pictures 0x11 sets both
    // pixels of a byte to 1.
    for (uint32_t row = from; row <= to; ++row)
        std::memset(edited.data() + pixels + row * rowBytes, bits == 8 ? 0x01 : 0x11, pixelBytes);
    return edited;
}

void put16(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    put16(bytes, at, value & 0xFFFFu);
    put16(bytes, at + 2, value >> 16);
}

VardBmp parseVardBmp(const std::vector<uint8_t>& file) {
    VardBmp p;
    p.width = static_cast<int32_t>(littleEndian(file, 18, 4));
    p.height = static_cast<int32_t>(littleEndian(file, 22, 4));
    const uint32_t bits = littleEndian(file, 28, 2);
    const size_t colours = littleEndian(file, 46, 4);
    for (size_t c = 0; c < colours; ++c)
        p.table.push_back(static_cast<uint32_t>(file[54 + 4 * c + 2]) << 16 |
                          static_cast<uint32_t>(file[54 + 4 * c + 1]) << 8 | file[54 + 4 * c]);
    const size_t offset = littleEndian(file, 10, 4);
    const size_t rowBytes = (static_cast<size_t>(p.width) * bits / 8 + 3) / 4 * 4;
    for (int32_t y = 0; y < p.height; ++y) {
        // The file holds the bottom row first, so picture row 0 is read from the last one.
        const uint8_t* row = file.data() + offset + rowBytes * static_cast<size_t>(p.height - 1 - y);
        // At 4 bits two pixels share a byte, the left one in the high nibble.
        for (int32_t x = 0; x < p.width; ++x)
            p.indices.push_back(bits == 8 ? row[x] : static_cast<uint8_t>(x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 15));
    }
    return p;
}
