// Pictures as the end-to-end tests handle them: vard's run over a disc
// (a folder or an image), the files of a folder by name, and an edit that
// changes only pixels of a picture as vard writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using PictureFiles = std::map<std::string, std::vector<uint8_t>>;

// Every file of `folder`, by name.
PictureFiles readFolder(const std::filesystem::path& folder);

// The pictures that the vard binary `vard` writes for the disc at `disc`
// (given to it as drive Q), by name; a failed run is a test failure.
PictureFiles extractPictures(const std::string& vard, const std::filesystem::path& disc);

// A picture as vard writes it (bottom-up, 4 or 8 bits a pixel, rows padded
// to four bytes) with rows `from` to `to` from the bottom all index 1.
// Only pixels change, so vard writes the packed picture back with these
// very bytes.
std::vector<uint8_t> withBand(const std::vector<uint8_t>& bmp, uint32_t from, uint32_t to);

// Stores `value` least significant byte first at bytes[at] on, for the
// fields of hand-made files.
void put16(std::vector<uint8_t>& bytes, size_t at, uint32_t value);
void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value);

// A picture as vard writes it (8 or 4 bits a pixel, bottom-up, 40-byte
// header): its colour table and its indices, top row first.
struct VardBmp {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> table;  // 0xRRGGBB
    std::vector<uint8_t> indices;
    uint32_t colour(size_t i) const { return table[indices[i]]; }
};
VardBmp parseVardBmp(const std::vector<uint8_t>& file);
