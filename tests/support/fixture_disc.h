// A small, fully known disc for the end-to-end tests: every entry follows the
// built-in tables, and every picture is a simple pattern that shows where
// each tile, row and pixel went.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The unpacked bytes of entry `index` of tiled archive `archive` (0 for
// EVEGRAPH.BIN, 1 for FGTGRAPH.BIN): palette, then 35 tiles.
std::vector<uint8_t> fixtureTiledEntry(int archive, int32_t index);

// The unpacked bytes of sheet `sheet`: palette, then 20 bytes a row.
std::vector<uint8_t> fixtureSheet(int32_t sheet);

// Writes <folder>/OLM/EVEGRAPH.BIN, FGTGRAPH.BIN and SD.BIN.
void writeFixtureDisc(const std::filesystem::path& folder);

// The BMP file that a picture must become: 320 x 224 with 256 colours from
// an unpacked tiled entry, or 40 x height with 16 colours from a sheet.
std::vector<uint8_t> expectedTiledBmp(const std::vector<uint8_t>& unpacked);
std::vector<uint8_t> expectedSheetBmp(const std::vector<uint8_t>& unpacked, int32_t height);

// The names of the first `count` files a run writes, in the order it writes
// them (670 for a complete run), and a sorted listing of names as listFiles
// gives it.
std::vector<std::string> runOutputNames(int32_t count);
std::string sortedList(std::vector<std::string> names);

// What a complete run prints: the count-down of both tiled passes.
std::string completeCountDown();
