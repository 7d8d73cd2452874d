#include "mkdisc/disc.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "decode/lzss_pack.h"
#include "driver/disc_layout.h"
#include "driver/sector_tables.h"
#include "mkdisc/font.h"
#include "output/bmp.h"

namespace {

// ---- Deterministic randomness: every value is a hash of the seed, of what
// it is for and of where it goes, so no value depends on the order of work.

uint64_t mix(uint64_t z) {
    z += 0x9E3779B97F4A7C15u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

uint64_t hashAt(uint64_t key, uint64_t at) {
    return mix(key ^ (at * 0xD1B54A32D192ED03u));
}

enum Purpose : uint64_t {
    purposePalette = 1,
    purposeNoise = 2,
    purposeTail = 3,
    purposeFiller = 4,
    purposeDrawing = 5,
};

uint64_t entryKey(uint64_t seed, const char* prefix, int32_t index, Purpose purpose) {
    uint64_t key = mix(seed);
    for (const char* c = prefix; *c != '\0'; ++c) key = mix(key ^ static_cast<uint8_t>(*c));
    return mix(mix(key ^ static_cast<uint64_t>(index)) ^ purpose);
}

// ---- Palettes

Colour15 colour(int32_t red, int32_t green, int32_t blue) {
    return static_cast<Colour15>(red | green << 5 | blue << 10);
}

// Bit 15 carries no colour; about a third of the words have it set.
void putPalette(std::vector<uint8_t>& out, const std::vector<Colour15>& words, uint64_t key) {
    for (size_t i = 0; i < words.size(); ++i) {
        const Colour15 word = static_cast<Colour15>(words[i] | (hashAt(key, 1000 + i) % 3 == 0 ? 0x8000u : 0u));
        out.push_back(static_cast<uint8_t>(word));
        out.push_back(static_cast<uint8_t>(word >> 8));
    }
}

// `count` colours from one random colour to another, each component going
// from the dark half to the bright half or back, so that white text and
// black boxes stand out all along the ramp.
void putRamp(std::vector<Colour15>& words, int32_t count, uint64_t key) {
    int32_t from[3], to[3];
    for (int32_t c = 0; c < 3; ++c) {
        const uint64_t h = hashAt(key, static_cast<uint64_t>(c));
        from[c] = 3 + static_cast<int32_t>(h % 9);
        to[c] = 15 + static_cast<int32_t>(h / 9 % 10);
        if (h / 90 % 2 != 0) std::swap(from[c], to[c]);
    }
    for (int32_t i = 0; i < count; ++i) {
        int32_t v[3];
        for (int32_t c = 0; c < 3; ++c) v[c] = from[c] + (to[c] - from[c]) * i / (count - 1);
        words.push_back(colour(v[0], v[1], v[2]));
    }
}

// ---- Painting with noise. A pixel painted with (first, span) takes the
// colour `first`, or, if the noise picks it, one of first to first+span-1:
// colours that the palette keeps close together.

struct Noise {
    uint64_t key;
    uint64_t threshold;  // a pixel is noisy if the low 32 bits of its hash are below this
};

Noise makeNoise(uint64_t key, int32_t level) {
    return Noise{key, static_cast<uint64_t>(std::clamp(level, 0, maxNoiseLevel)) << 16};
}

uint8_t noisy(const Noise& noise, int32_t pixel, int32_t first, int32_t span) {
    const uint64_t h = hashAt(noise.key, static_cast<uint64_t>(pixel));
    if ((h & 0xFFFFFFFFu) >= noise.threshold) return static_cast<uint8_t>(first);
    return static_cast<uint8_t>(first + static_cast<int32_t>((h >> 32) % static_cast<uint64_t>(span)));
}

struct Canvas {
    int32_t width;
    int32_t height;
    std::vector<uint8_t> pixels;  // one colour index a pixel, top row first
    Noise noise;
};

void paint(Canvas& canvas, int32_t x, int32_t y, int32_t first, int32_t span) {
    if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return;
    const int32_t pixel = y * canvas.width + x;
    canvas.pixels[static_cast<size_t>(pixel)] = noisy(canvas.noise, pixel, first, span);
}

void paintBox(Canvas& canvas, int32_t left, int32_t top, int32_t width, int32_t height, int32_t first, int32_t span) {
    for (int32_t y = top; y < top + height; ++y)
        for (int32_t x = left; x < left + width; ++x) paint(canvas, x, y, first, span);
}

// Text at `scale` pixels a font pixel, one font pixel between characters.
// With an outline span above 0, every lit block first gets a border of one
// pixel in the outline colours.
void paintText(Canvas& canvas, const char* text, int32_t left, int32_t top, int32_t scale, int32_t fill,
               int32_t outlineFirst, int32_t outlineSpan) {
    for (int32_t pass = outlineSpan > 0 ? 0 : 1; pass < 2; ++pass) {
        for (int32_t i = 0; text[i] != '\0'; ++i) {
            const int32_t x0 = left + i * (glyphWidth + 1) * scale;
            for (int32_t gy = 0; gy < glyphHeight; ++gy) {
                for (int32_t gx = 0; gx < glyphWidth; ++gx) {
                    if (!glyphPixel(text[i], gx, gy)) continue;
                    if (pass == 0)
                        paintBox(canvas, x0 + gx * scale - 1, top + gy * scale - 1, scale + 2, scale + 2, outlineFirst,
                                 outlineSpan);
                    else
                        paintBox(canvas, x0 + gx * scale, top + gy * scale, scale, scale, fill, 1);
                }
            }
        }
    }
}

int32_t textWidth(int32_t length, int32_t scale) {
    return (length * (glyphWidth + 1) - 1) * scale;
}

// ---- Tiled pictures

// Colour indexes of a tiled picture.
constexpr int32_t rampFirst = 0;
constexpr int32_t rampCount = 192;
constexpr int32_t backgroundNoise = 32;  // the background is the ramp at 0-159 plus 0-31
constexpr int32_t shadeFirst = 192;      // 32 near-blacks: number boxes, name outline
constexpr int32_t shadeCount = 32;
constexpr int32_t borderFirst = 224;     // 16 yellows: tile borders
constexpr int32_t borderCount = 16;
constexpr int32_t nameColour = 240;
constexpr int32_t digitColour = 241;
static_assert(rampFirst + rampCount == shadeFirst && shadeFirst + shadeCount == borderFirst &&
                  borderFirst + borderCount == nameColour && digitColour < tiledColours,
              "the colour ranges of a tiled picture follow each other");

constexpr int32_t nameScale = 4;
constexpr int32_t nameTop = 114;          // between band 3's numbers (top) and band 4's (bottom)
constexpr int32_t numberScale = 2;
constexpr int32_t numberBoxWidth = 26;   // two digits of 10 pixels, 2 apart, 2 pixels round them
constexpr int32_t numberBoxHeight = 16;
constexpr int32_t nameBand = 4;           // the band whose numbers sit at the bottom of their tiles

// The ramp part is one ramp, or `ramps` shorter ones from colours of their
// own.
std::vector<uint8_t> tiledPalette(uint64_t key, int32_t ramps) {
    std::vector<Colour15> words;
    if (ramps == 1) putRamp(words, rampCount, key);
    for (int32_t r = 0; ramps > 1 && r < ramps; ++r) putRamp(words, rampCount / ramps, mix(key ^ static_cast<uint64_t>(r)));
    for (int32_t i = 0; i < shadeCount; ++i) {
        const uint64_t h = hashAt(key, 100 + static_cast<uint64_t>(i));
        words.push_back(colour(static_cast<int32_t>(h % 4), static_cast<int32_t>(h / 4 % 4), static_cast<int32_t>(h / 16 % 4)));
    }
    for (int32_t i = 0; i < borderCount; ++i) {
        const uint64_t h = hashAt(key, 200 + static_cast<uint64_t>(i));
        words.push_back(colour(28 + static_cast<int32_t>(h % 4), 26 + static_cast<int32_t>(h / 4 % 4),
                               static_cast<int32_t>(h / 16 % 4)));
    }
    words.push_back(colour(31, 31, 31));  // nameColour
    words.push_back(colour(31, 31, 24));  // digitColour
    while (static_cast<int32_t>(words.size()) < tiledColours)
        words.push_back(static_cast<Colour15>(hashAt(key, 300 + words.size()) & 0x7FFF));
    std::vector<uint8_t> out;
    putPalette(out, words, key);
    return out;
}

// The picture's own name without ".BMP", as the tool will write it.
std::string pictureName(const char* prefix, int32_t index) {
    char name[outputNameSize];
    outputName(prefix, index, name);
    std::string text = name;
    return text.substr(0, text.find('.'));
}

// ---- Sheets

// Colour indexes of a sheet.
constexpr int32_t sheetRampCount = 8;     // background: 0-3 down the sheet, plus 0-3 of noise
constexpr int32_t sheetNoise = 4;
constexpr int32_t separatorColour = 8;    // the first row of every frame
constexpr int32_t sheetTextColour = 9;
constexpr int32_t diagonalColour = 10;
constexpr int32_t arrowColour = 11;
constexpr int32_t barColour = 12;
constexpr int32_t sheetBoxColour = 15;
constexpr int32_t frameHeight = 48;
static_assert(960 % frameHeight == 0 && 912 % frameHeight == 0, "whole frames fill every sheet");

std::vector<uint8_t> sheetPalette(uint64_t key) {
    std::vector<Colour15> words;
    putRamp(words, sheetRampCount, key);
    words.push_back(colour(18, 18, 18));  // separator
    words.push_back(colour(31, 31, 31));  // text
    words.push_back(colour(31, 31, 0));   // diagonal
    words.push_back(colour(31, 12, 0));   // arrow
    words.push_back(colour(0, 28, 8));    // bar
    words.push_back(static_cast<Colour15>(hashAt(key, 13) & 0x7FFF));
    words.push_back(static_cast<Colour15>(hashAt(key, 14) & 0x7FFF));
    words.push_back(colour(0, 0, 0));     // boxes
    std::vector<uint8_t> out;
    putPalette(out, words, key);
    return out;
}

// The marks that show where every tile went: a border round each tile and
// its number in a box, at the top of the tile or, in the band that the
// picture's name crosses, at its bottom.
void paintTileMarks(Canvas& canvas) {
    for (int32_t t = 0; t < tileCount; ++t) {
        const int32_t left = tileWidth * (t % tilesAcross);
        const int32_t top = tileHeight * (t / tilesAcross);
        paintBox(canvas, left, top, tileWidth, 1, borderFirst, borderCount);
        paintBox(canvas, left, top + tileHeight - 1, tileWidth, 1, borderFirst, borderCount);
        paintBox(canvas, left, top, 1, tileHeight, borderFirst, borderCount);
        paintBox(canvas, left + tileWidth - 1, top, 1, tileHeight, borderFirst, borderCount);
        const int32_t boxTop = t / tilesAcross == nameBand ? top + tileHeight - 2 - numberBoxHeight : top + 2;
        paintBox(canvas, left + 2, boxTop, numberBoxWidth, numberBoxHeight, shadeFirst, shadeCount);
        const char number[3] = {static_cast<char>('0' + t / 10), static_cast<char>('0' + t % 10), '\0'};
        paintText(canvas, number, left + 4, boxTop + 1, numberScale, digitColour, 0, 0);
    }
}

// The picture's own output name in large type across the middle.
void paintPictureName(Canvas& canvas, const char* prefix, int32_t index) {
    const std::string name = pictureName(prefix, index);
    const int32_t nameLeft = (tiledWidth - textWidth(static_cast<int32_t>(name.size()), nameScale)) / 2;
    paintText(canvas, name.c_str(), nameLeft, nameTop, nameScale, nameColour, shadeFirst, shadeCount);
}

// An unpacked tiled entry: the palette, then the 35 tiles of the canvas.
std::vector<uint8_t> tiledEntryBytes(std::vector<uint8_t> out, const Canvas& canvas) {
    out.reserve(static_cast<size_t>(tiledUnpackedBytes));
    for (int32_t t = 0; t < tileCount; ++t) {
        const int32_t left = tileWidth * (t % tilesAcross);
        const int32_t top = tileHeight * (t / tilesAcross);
        for (int32_t y = top; y < top + tileHeight; ++y) {
            const auto row = canvas.pixels.begin() + y * tiledWidth + left;
            out.insert(out.end(), row, row + tileWidth);
        }
    }
    return out;
}

// Every 48-row frame of a sheet: a separator row; in the left half the
// frame number over the sheet's code, and a line going down to the right;
// in the right half an arrow pointing up, and a bar at the bottom.
void paintFrames(Canvas& canvas, int32_t sheet) {
    char code[3] = {0, 0, 0};
    indexCode(sheet, code);
    const int32_t half = sheetWidth / 2;
    for (int32_t frame = 0; frame < canvas.height / frameHeight; ++frame) {
        const int32_t top = frame * frameHeight;
        paintBox(canvas, 0, top, sheetWidth, 1, separatorColour, 1);
        const char number[3] = {static_cast<char>('0' + frame / 10), static_cast<char>('0' + frame % 10), '\0'};
        paintBox(canvas, 1, top + 2, 13, 9, sheetBoxColour, 1);
        paintText(canvas, number, 2, top + 3, 1, sheetTextColour, 0, 0);
        paintBox(canvas, 1, top + 13, 13, 9, sheetBoxColour, 1);
        paintText(canvas, code, 2, top + 14, 1, sheetTextColour, 0, 0);
        for (int32_t i = 0; i < half; ++i) paint(canvas, i, top + 24 + i, diagonalColour, 1);
        for (int32_t y = 0; y < 14; ++y) paintBox(canvas, 29 - y * 9 / 13, top + 4 + y, 2 + 2 * (y * 9 / 13), 1, arrowColour, 1);
        paintBox(canvas, 27, top + 18, 6, 20, arrowColour, 1);
        paintBox(canvas, 22, top + 41, 16, 5, barColour, 1);
    }
}

// An unpacked sheet: the palette, then the rows, two pixels a byte with the
// left pixel in the low nibble.
std::vector<uint8_t> sheetEntryBytes(std::vector<uint8_t> out, const Canvas& canvas) {
    for (int32_t i = 0; i < canvas.width * canvas.height; i += 2)
        out.push_back(static_cast<uint8_t>(canvas.pixels[static_cast<size_t>(i)] |
                                           canvas.pixels[static_cast<size_t>(i + 1)] << 4));
    return out;
}

// ---- Packing to a budget

std::vector<uint8_t> pack(const std::vector<uint8_t>& data) {
    const int32_t size = static_cast<int32_t>(data.size());
    std::vector<uint8_t> block(static_cast<size_t>(packBound(size)));
    block.resize(static_cast<size_t>(packBlock(data.data(), size, block.data())));
    return block;
}

PackedEntry packed(std::vector<uint8_t> data) {
    PackedEntry entry;
    entry.block = pack(data);
    entry.unpacked = std::move(data);
    return entry;
}

int32_t length(const PackedEntry& entry) {
    return static_cast<int32_t>(entry.block.size());
}

// Bytes after the picture that play no part in it but let a block reach an
// exact length: `runs` groups of four equal bytes (a literal and a
// reference: 3 packed bytes, 2 tokens), then `count` random bytes, nearly all
// literals. Each run moves the flag bytes by one token against the length, so
// a length that one run count skips, another reaches.
void appendTail(std::vector<uint8_t>& data, uint64_t key, int32_t runs, int32_t count) {
    const uint64_t variantKey = mix(key ^ static_cast<uint64_t>(runs));
    for (int32_t r = 0; r < runs; ++r) data.insert(data.end(), 4, static_cast<uint8_t>(hashAt(variantKey, 1u << 30 | static_cast<uint32_t>(r))));
    for (int32_t i = 0; i < count; ++i) data.push_back(static_cast<uint8_t>(hashAt(variantKey, static_cast<uint64_t>(i))));
}

// `content` with a tail that brings its block to a length from `low` to
// `high` (both included), aiming at `goal`.
PackedEntry withTail(const PackedEntry& content, uint64_t key, int32_t goal, int32_t low, int32_t high,
                     const std::string& what) {
    for (int32_t runs = 0; runs < 8; ++runs) {
        int32_t count = std::max(0, (goal - length(content)) * 8 / 9 - 3 * runs);
        int32_t below = -1;       // the longest tail seen that packs short of the goal
        int32_t above = 1 << 30;  // the shortest tail seen that packs past it
        for (int32_t attempt = 0; attempt < 16 && above - below > 1; ++attempt) {
            std::vector<uint8_t> data = content.unpacked;
            appendTail(data, key, runs, count);
            PackedEntry entry = packed(std::move(data));
            const int32_t n = length(entry);
            if (n >= low && n <= high) return entry;
            // A literal adds one byte and, every eighth token, a flag byte.
            const int32_t step = std::max(1, std::abs(goal - n) * 8 / 9);
            if (n < goal) {
                below = std::max(below, count);
                count = std::min(count + step, above - 1);
            } else {
                above = std::min(above, count);
                count = std::max(count - step, below + 1);
            }
        }
    }
    throw std::runtime_error(what + ": no tail gives a block of " + std::to_string(goal) + " bytes");
}

// Packs render(level) with the noise level that makes the block fill from
// 7/8 to all of `budget` bytes (aiming at 15/16), found with a few secant
// steps between no noise and full noise. An exact entry's content aims lower
// and then gets a tail that makes its block exactly `budget` bytes long. If
// even full noise falls short, a tail fills the block up to the aim.
PackedEntry packToBudget(const std::function<std::vector<uint8_t>(int32_t)>& render, int32_t budget, bool exact,
                         uint64_t tailKey, const std::string& what) {
    const int32_t margin = exact ? budget / 32 : 0;
    const int32_t low = budget - budget / 8 - margin;
    const int32_t target = budget - budget / 16 - margin;
    const int32_t high = budget - margin;

    PackedEntry best = packed(render(0));
    if (length(best) > high)
        throw std::runtime_error(what + ": the clean picture packs to " + std::to_string(length(best)) +
                                 " bytes, more than its " + std::to_string(high));
    if (length(best) < low) {
        PackedEntry full = packed(render(maxNoiseLevel));
        if (length(full) <= high) {
            best = std::move(full);
        } else {
            // Regula falsi with the Illinois step: the packed length grows
            // with the level, fast at first and then ever slower.
            int32_t a = 0, b = maxNoiseLevel;
            double lengthA = length(best), lengthB = length(full);
            int32_t kept = 0;  // which end the last step kept: -1 for b, +1 for a
            for (int32_t step = 0; step < 10 && b - a > 1; ++step) {
                const double guess = a + (target - lengthA) * (b - a) / (lengthB - lengthA);
                const int32_t c = std::clamp(static_cast<int32_t>(guess + 0.5), a + 1, b - 1);
                PackedEntry entry = packed(render(c));
                const int32_t n = length(entry);
                if (n >= low && n <= high) {
                    best = std::move(entry);
                    break;
                }
                if (n < low) {
                    a = c;
                    lengthA = n;
                    best = std::move(entry);
                    if (kept == -1) lengthB = target + (lengthB - target) / 2;
                    kept = -1;
                } else {
                    b = c;
                    lengthB = n;
                    if (kept == 1) lengthA = target - (target - lengthA) / 2;
                    kept = 1;
                }
            }
        }
    }
    if (exact) return withTail(best, tailKey, budget, budget, budget, what);
    if (length(best) < low) return withTail(best, tailKey, target, low, high, what);
    return best;
}

// Entries whose blocks end on the last byte of their last sector: the
// smallest entry, the first of the largest and the last of each archive.
bool endsOnLastByte(const TiledArchive& archive, int32_t index) {
    if (archive.sectorCounts == evegraphSectorCounts) return index == 307 || index == 379 || index == evegraphEntryCount - 1;
    return index == archive.entryCount - 1;
}

// Sheets whose blocks end exactly on a sector boundary, and one byte past one.
constexpr int32_t sheetOnBoundary = 4;
constexpr int32_t sheetPastBoundary = 7;

void appendFiller(std::vector<uint8_t>& file, size_t end, uint64_t key) {
    while (file.size() < end) file.push_back(static_cast<uint8_t>(1 + hashAt(key, file.size()) % 255));
}

void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Every entry of a disc, made by `tiled` and `sheet` on as many threads as
// the machine has; each result has its own place, so the order of work
// changes nothing.
SampleDisc makeDisc(uint64_t seed, PackedEntry (*tiled)(const TiledArchive&, int32_t, uint64_t),
                    PackedEntry (*sheet)(int32_t, uint64_t)) {
    SampleDisc disc;
    disc.seed = seed;
    std::vector<std::function<void()>> jobs;
    for (int32_t a = 0; a < tiledArchiveCount; ++a) {
        disc.tiled[a].resize(static_cast<size_t>(tiledArchives[a].entryCount));
        for (int32_t i = 0; i < tiledArchives[a].entryCount; ++i)
            jobs.push_back([&disc, a, i, seed, tiled] { disc.tiled[a][static_cast<size_t>(i)] = tiled(tiledArchives[a], i, seed); });
    }
    disc.sheets.resize(static_cast<size_t>(sheetCount));
    for (int32_t s = 0; s < sheetCount; ++s)
        jobs.push_back([&disc, s, seed, sheet] { disc.sheets[static_cast<size_t>(s)] = sheet(s, seed); });

    std::atomic<size_t> next{0};
    std::mutex failureLock;
    std::string failure;
    auto work = [&] {
        for (size_t job = next++; job < jobs.size(); job = next++) {
            try {
                jobs[job]();
            } catch (const std::exception& error) {
                const std::lock_guard<std::mutex> hold(failureLock);
                if (failure.empty()) failure = error.what();
            }
        }
    };
    std::vector<std::thread> workers;
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 1; i < threads; ++i) workers.emplace_back(work);
    work();
    for (std::thread& worker : workers) worker.join();
    if (!failure.empty()) throw std::runtime_error(failure);
    return disc;
}

// ---- Drawn pictures. No noise over everything, but what drawn art is made
// of: flat areas with outlines, gradients in bands of whole rows with
// dithered steps, patches of patterns with short periods and a few patches
// of random dithering. They pack far below their budgets: many literals
// where the picture is busy, and long references elsewhere, many of which
// repeat their own output, most of those runs of one colour.

// A drawing's random choices, taken one after the other from one key.
struct Dice {
    uint64_t key;
    uint64_t rolls;
};

// A whole number from low to high, both included.
int32_t roll(Dice& dice, int32_t low, int32_t high) {
    return low + static_cast<int32_t>(hashAt(dice.key, dice.rolls++) % static_cast<uint64_t>(high - low + 1));
}

// Colour indexes of a drawn tiled picture: the ramp part of its palette is
// twelve ramps of 16; the shades, borders and text colours follow as in the
// noisy pictures.
constexpr int32_t drawnRamps = 12;
constexpr int32_t drawnRampCount = rampCount / drawnRamps;
static_assert(drawnRamps * drawnRampCount == rampCount, "the short ramps fill the ramp part of the palette");
constexpr int32_t skyRamp = 0;
constexpr int32_t farHillRamp = 16;
constexpr int32_t nearHillRamp = 32;
constexpr int32_t fieldRamp = 48;
constexpr int32_t lightRamp = 64;   // sun and clouds
constexpr int32_t wallRamp = 80;
constexpr int32_t windowRamp = 96;
constexpr int32_t patchRamp = 112;  // four ramps for the patches
constexpr int32_t outlineColour = shadeFirst;

// The 4 x 4 ordered-dither thresholds: level n (0 to 16) lights n pixels of
// every 4 x 4 square, spread evenly; level 8 is a checkerboard.
constexpr int32_t ditherOrder[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
constexpr int32_t ditherLevels = 16;

void ditherBox(Canvas& canvas, int32_t left, int32_t top, int32_t width, int32_t height, int32_t first,
               int32_t second, int32_t level) {
    for (int32_t y = std::max(top, 0); y < std::min(top + height, canvas.height); ++y)
        for (int32_t x = std::max(left, 0); x < std::min(left + width, canvas.width); ++x)
            paint(canvas, x, y, ditherOrder[y % 4][x % 4] < level ? second : first, 1);
}

// Diagonal stripes, half of every `period` pixels wide.
void hatchBox(Canvas& canvas, int32_t left, int32_t top, int32_t width, int32_t height, int32_t background,
              int32_t stripe, int32_t period) {
    for (int32_t y = std::max(top, 0); y < std::min(top + height, canvas.height); ++y)
        for (int32_t x = std::max(left, 0); x < std::min(left + width, canvas.width); ++x)
            paint(canvas, x, y, (x + y) % period < period / 2 ? stripe : background, 1);
}

// An ellipse filled with `fill` inside a rim `rim` pixels wide.
void paintEllipse(Canvas& canvas, int32_t cx, int32_t cy, int32_t rx, int32_t ry, int32_t fill, int32_t outline,
                  int32_t rim) {
    const auto inside = [](int64_t dx, int64_t dy, int64_t a, int64_t b) {
        return a > 0 && b > 0 && dx * dx * b * b + dy * dy * a * a <= a * a * b * b;
    };
    for (int32_t y = cy - ry; y <= cy + ry; ++y)
        for (int32_t x = cx - rx; x <= cx + rx; ++x)
            if (inside(x - cx, y - cy, rx, ry))
                paint(canvas, x, y, inside(x - cx, y - cy, rx - rim, ry - rim) ? fill : outline, 1);
}

// A vertical gradient down a ramp over rows top to bottom - 1: `steps`
// bands of flat rows, the lower half of each band dithered ever more into
// the next colour.
void paintGradient(Canvas& canvas, int32_t top, int32_t bottom, int32_t first, int32_t steps) {
    for (int32_t y = top; y < bottom; ++y) {
        const int32_t at = (y - top) * steps * ditherLevels / (bottom - top);
        const int32_t band = at / ditherLevels;
        const int32_t level = std::max(0, at % ditherLevels - ditherLevels / 2) * 2;
        ditherBox(canvas, 0, y, canvas.width, 1, first + band, first + std::min(band + 1, drawnRampCount - 1), level);
    }
}

// A range of hills down to the bottom of the picture: the top edge goes
// through a height from low to high every 40 columns, straight in between,
// under an outline two rows thick; below it the ramp in bands of
// `bandRows` flat rows.
void paintHills(Canvas& canvas, Dice& dice, int32_t low, int32_t high, int32_t ramp, int32_t bandRows) {
    constexpr int32_t step = 40;
    int32_t heights[tiledWidth / step + 1];
    for (int32_t& h : heights) h = roll(dice, low, high);
    for (int32_t x = 0; x < canvas.width; ++x) {
        const int32_t i = x / step;
        const int32_t top = heights[i] + (heights[i + 1] - heights[i]) * (x % step) / step;
        for (int32_t y = top; y < canvas.height; ++y)
            paint(canvas, x, y, y - top < 2 ? outlineColour : ramp + std::min(drawnRampCount - 1, (y - low) / bandRows), 1);
    }
}

// The tile marks of a drawn picture: a line along the top of every tile and
// its number in a box at its left, as in the noisy pictures; no lines down
// the sides, which would cut every row of a flat area.
void paintDrawnTileMarks(Canvas& canvas) {
    for (int32_t t = 0; t < tileCount; ++t) {
        const int32_t left = tileWidth * (t % tilesAcross);
        const int32_t top = tileHeight * (t / tilesAcross);
        paintBox(canvas, left, top, tileWidth, 1, borderFirst, 1);
        const int32_t boxTop = t / tilesAcross == nameBand ? top + tileHeight - 2 - numberBoxHeight : top + 2;
        paintBox(canvas, left + 2, boxTop, numberBoxWidth, numberBoxHeight, shadeFirst, 1);
        const char number[3] = {static_cast<char>('0' + t / 10), static_cast<char>('0' + t % 10), '\0'};
        paintText(canvas, number, left + 4, boxTop + 1, numberScale, digitColour, 0, 0);
    }
}

// A house: an outlined box with a grid of windows, each lit or dark.
void paintHouse(Canvas& canvas, Dice& dice, int32_t left, int32_t bottom, int32_t width, int32_t height) {
    const int32_t top = bottom - height;
    const int32_t wall = wallRamp + roll(dice, 0, drawnRampCount - 1);
    paintBox(canvas, left, top, width, height, outlineColour, 1);
    paintBox(canvas, left + 1, top + 1, width - 2, height - 2, wall, 1);
    const int32_t pitchX = roll(dice, 7, 12);
    const int32_t pitchY = roll(dice, 8, 12);
    for (int32_t y = top + 4; y + 6 < bottom - 2; y += pitchY)
        for (int32_t x = left + 3; x + 5 < left + width - 2; x += pitchX)
            paintBox(canvas, x, y, 4, 6, windowRamp + (roll(dice, 0, 2) == 0 ? 12 : 2), 1);
}

// A tree: a trunk under a round crown with an outline, leaves scattered
// over the crown in two other colours of its ramp.
void paintTree(Canvas& canvas, Dice& dice, int32_t cx, int32_t bottom, int32_t leaves) {
    const int32_t radius = roll(dice, 8, 18);
    const int32_t crownY = bottom - roll(dice, 10, 20) - radius;
    const int32_t ramp = patchRamp + drawnRampCount * roll(dice, 0, 3);
    paintBox(canvas, cx - 2, crownY, 5, bottom - crownY, outlineColour, 1);
    paintBox(canvas, cx - 1, crownY, 3, bottom - crownY - 1, wallRamp + 4, 1);
    paintEllipse(canvas, cx, crownY, radius, radius, ramp + 6, outlineColour, 1);
    for (int32_t leaf = 0; leaf < leaves; ++leaf) {
        const int32_t x = cx + roll(dice, -radius + 3, radius - 3);
        const int32_t y = crownY + roll(dice, -radius + 3, radius - 3);
        paintBox(canvas, x, y, roll(dice, 1, 2), 1, ramp + (leaf % 2 == 0 ? 3 : 10), 1);
    }
}

// A patch of one of the patterns: ordered dither, a checkerboard or
// hatching, in two colours of one of the patch ramps.
void paintPatch(Canvas& canvas, Dice& dice) {
    const int32_t width = roll(dice, 24, 96);
    const int32_t height = roll(dice, 12, 48);
    const int32_t left = roll(dice, 0, canvas.width - width);
    const int32_t top = roll(dice, 0, canvas.height - height);
    const int32_t ramp = patchRamp + drawnRampCount * roll(dice, 0, 3);
    const int32_t first = ramp + roll(dice, 0, 7);
    const int32_t second = ramp + roll(dice, 8, 15);
    paintBox(canvas, left - 1, top - 1, width + 2, height + 2, outlineColour, 1);
    switch (roll(dice, 0, 2)) {
    case 0: ditherBox(canvas, left, top, width, height, first, second, roll(dice, 2, 14)); break;
    case 1: ditherBox(canvas, left, top, width, height, first, second, ditherLevels / 2); break;
    default: hatchBox(canvas, left, top, width, height, first, second, roll(dice, 2, 8)); break;
    }
}

// A patch of random dithering over two neighbouring patch ramps, as drawn
// gravel or foliage is, inside a one-pixel outline.
void paintTexture(Canvas& canvas, Dice& dice) {
    const int32_t width = roll(dice, 8, 40);
    const int32_t height = roll(dice, 4, 24);
    const int32_t left = roll(dice, 0, canvas.width - width);
    const int32_t top = roll(dice, 0, canvas.height - height);
    const int32_t ramp = patchRamp + drawnRampCount * roll(dice, 0, 2);
    const uint64_t key = mix(dice.key ^ dice.rolls++);
    paintBox(canvas, left - 1, top - 1, width + 2, height + 2, outlineColour, 1);
    for (int32_t y = top; y < top + height; ++y)
        for (int32_t x = left; x < left + width; ++x)
            paint(canvas, x, y, ramp + static_cast<int32_t>(hashAt(key, static_cast<uint64_t>(y * canvas.width + x)) % (2 * drawnRampCount)), 1);
}

// A sheet's frames over a drawn background: each frame flat in a colour of
// the ramp that steps down the sheet, with a dithered band above its bar.
void paintDrawnFrames(Canvas& canvas, Dice& dice) {
    const int32_t frames = canvas.height / frameHeight;
    for (int32_t frame = 0; frame < frames; ++frame) {
        const int32_t top = frame * frameHeight;
        const int32_t colour = frame * sheetRampCount / frames;
        paintBox(canvas, 0, top, sheetWidth, frameHeight, colour, 1);
        ditherBox(canvas, 0, top + 36, sheetWidth, 4, colour, std::min(colour + 1, sheetRampCount - 1), roll(dice, 2, 14));
    }
}

// Packs render(detail) with the most detail, from 0 to maxDetail, whose
// block fills no more than 2/5 of `budget` bytes, found by halving the
// range; the search stops early at a block within 1/8 below that aim. If
// even no detail packs to more, it is taken as it is.
PackedEntry packToFill(const std::function<std::vector<uint8_t>(int32_t)>& render, int32_t budget) {
    const int32_t aim = budget * 2 / 5;
    PackedEntry best = packed(render(0));
    int32_t low = 0, high = maxDetail + 1;  // render(low) fits the aim, render(high) does not or is out of range
    while (high - low > 1 && length(best) < aim - aim / 8) {
        const int32_t middle = (low + high) / 2;
        PackedEntry entry = packed(render(middle));
        if (length(entry) <= aim) {
            low = middle;
            best = std::move(entry);
        } else {
            high = middle;
        }
    }
    return best;
}

PackedEntry makeDrawnTiledEntry(const TiledArchive& archive, int32_t index, uint64_t seed) {
    return packToFill([&](int32_t detail) { return drawnTiledPicture(archive, index, seed, detail); },
                      archive.sectorCounts[index] * sectorSize);
}

PackedEntry makeDrawnSheet(int32_t sheet, uint64_t seed) {
    return packed(drawnSheetPicture(sheet, seed));
}

}  // namespace

std::vector<uint8_t> tiledPicture(const TiledArchive& archive, int32_t index, uint64_t seed, int32_t level) {
    Canvas canvas{tiledWidth, tiledHeight, std::vector<uint8_t>(static_cast<size_t>(tiledWidth * tiledHeight)),
                  makeNoise(entryKey(seed, archive.prefix, index, purposeNoise), level)};
    // The ramp runs from left to right and steps up from band to band, so
    // the rows of a band repeat each other and the clean picture packs small.
    constexpr int32_t bandStep = 10;
    constexpr int32_t rampSpan = rampCount - backgroundNoise - bandStep * (tilesDown - 1);
    for (int32_t y = 0; y < tiledHeight; ++y)
        for (int32_t x = 0; x < tiledWidth; ++x)
            paint(canvas, x, y, rampFirst + x * rampSpan / tiledWidth + y / tileHeight * bandStep, backgroundNoise);

    paintTileMarks(canvas);
    paintPictureName(canvas, archive.prefix, index);
    return tiledEntryBytes(tiledPalette(entryKey(seed, archive.prefix, index, purposePalette), 1), canvas);
}

std::vector<uint8_t> sheetPicture(int32_t sheet, uint64_t seed, int32_t level) {
    const int32_t height = sheetHeight(sheet);
    Canvas canvas{sheetWidth, height, std::vector<uint8_t>(static_cast<size_t>(sheetWidth * height)),
                  makeNoise(entryKey(seed, sheetPrefix, sheet, purposeNoise), level)};
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < sheetWidth; ++x) paint(canvas, x, y, y * sheetNoise / height, sheetNoise);

    paintFrames(canvas, sheet);
    return sheetEntryBytes(sheetPalette(entryKey(seed, sheetPrefix, sheet, purposePalette)), canvas);
}

PackedEntry makeTiledEntry(const TiledArchive& archive, int32_t index, uint64_t seed) {
    return packToBudget([&](int32_t level) { return tiledPicture(archive, index, seed, level); },
                        archive.sectorCounts[index] * sectorSize, endsOnLastByte(archive, index),
                        entryKey(seed, archive.prefix, index, purposeTail), pictureName(archive.prefix, index));
}

PackedEntry makeSheet(int32_t sheet, uint64_t seed) {
    const int32_t budget = sheetBudgetSectors * sectorSize + (sheet == sheetPastBoundary ? 1 : 0);
    return packToBudget([&](int32_t level) { return sheetPicture(sheet, seed, level); }, budget,
                        sheet == sheetOnBoundary || sheet == sheetPastBoundary,
                        entryKey(seed, sheetPrefix, sheet, purposeTail), pictureName(sheetPrefix, sheet));
}

SampleDisc makeSampleDisc(uint64_t seed) {
    return makeDisc(seed, makeTiledEntry, makeSheet);
}

std::vector<uint8_t> drawnTiledPicture(const TiledArchive& archive, int32_t index, uint64_t seed, int32_t detail) {
    Canvas canvas{tiledWidth, tiledHeight, std::vector<uint8_t>(static_cast<size_t>(tiledWidth * tiledHeight)),
                  makeNoise(0, 0)};
    Dice dice{entryKey(seed, archive.prefix, index, purposeDrawing), 0};
    // The scene's layout comes first, from dice of its own, so that more
    // detail adds to the same scene.
    const int32_t horizon = roll(dice, 96, 140);
    const int32_t fieldTop = roll(dice, horizon + 44, tiledHeight - 16);
    const int32_t sunRadius = roll(dice, 12, 26);
    paintGradient(canvas, 0, horizon, skyRamp, roll(dice, 4, 9));
    paintEllipse(canvas, roll(dice, 30, tiledWidth - 30), roll(dice, sunRadius, horizon - sunRadius), sunRadius, sunRadius,
                 lightRamp + 2, lightRamp + 6, 2);
    paintHills(canvas, dice, horizon - 40, horizon - 8, farHillRamp, 6);
    paintHills(canvas, dice, horizon + 8, horizon + 40, nearHillRamp, 8);
    for (int32_t y = fieldTop; y < tiledHeight; ++y)
        paintBox(canvas, 0, y, tiledWidth, 1, fieldRamp + ((y - fieldTop) / 5 % 2) * 3 + (y - fieldTop) / 10 % 8, 1);

    Dice more{mix(dice.key), 0};
    for (int32_t cloud = 0; cloud < 1 + detail / 600; ++cloud) {
        const int32_t cx = roll(more, 0, tiledWidth);
        const int32_t cy = roll(more, 10, horizon - 30);
        for (int32_t puff = 0; puff < 3; ++puff)
            paintEllipse(canvas, cx + (puff - 1) * 14, cy - (puff == 1 ? 4 : 0), roll(more, 12, 18), roll(more, 6, 9),
                         lightRamp + 12, lightRamp + 9, 1);
    }
    for (int32_t house = 0; house < detail / 400; ++house)
        paintHouse(canvas, more, roll(more, 0, tiledWidth - 70), roll(more, horizon + 20, tiledHeight - 4), roll(more, 30, 70),
                   roll(more, 30, 90));
    for (int32_t tree = 0; tree < detail / 200; ++tree)
        paintTree(canvas, more, roll(more, 0, tiledWidth - 1), roll(more, horizon + 10, tiledHeight - 2), 20 + detail / 40);
    for (int32_t patch = 0; patch < detail / 300; ++patch) paintPatch(canvas, more);
    for (int32_t texture = 0; texture < detail / 80; ++texture) paintTexture(canvas, more);
    paintDrawnTileMarks(canvas);
    paintPictureName(canvas, archive.prefix, index);
    return tiledEntryBytes(tiledPalette(entryKey(seed, archive.prefix, index, purposePalette), drawnRamps), canvas);
}

std::vector<uint8_t> drawnSheetPicture(int32_t sheet, uint64_t seed) {
    const int32_t height = sheetHeight(sheet);
    Canvas canvas{sheetWidth, height, std::vector<uint8_t>(static_cast<size_t>(sheetWidth * height)), makeNoise(0, 0)};
    Dice dice{entryKey(seed, sheetPrefix, sheet, purposeDrawing), 0};
    paintDrawnFrames(canvas, dice);
    paintFrames(canvas, sheet);
    return sheetEntryBytes(sheetPalette(entryKey(seed, sheetPrefix, sheet, purposePalette)), canvas);
}

SampleDisc makeDrawnDisc(uint64_t seed) {
    return makeDisc(seed, makeDrawnTiledEntry, makeDrawnSheet);
}

std::vector<uint8_t> tiledArchiveFile(const TiledArchive& archive, const std::vector<PackedEntry>& entries,
                                      uint64_t seed) {
    std::vector<uint8_t> file;
    const uint64_t key = entryKey(seed, archive.prefix, -1, purposeFiller);
    for (int32_t i = 0; i < archive.entryCount; ++i) {
        const std::vector<uint8_t>& block = entries.at(static_cast<size_t>(i)).block;
        const size_t end = file.size() + static_cast<size_t>(archive.sectorCounts[i]) * sectorSize;
        if (file.size() + block.size() > end)
            throw std::runtime_error(pictureName(archive.prefix, i) + ": the block overflows its sectors");
        file.insert(file.end(), block.begin(), block.end());
        appendFiller(file, end, key);
    }
    return file;
}

std::vector<uint8_t> sheetPackFile(const std::vector<PackedEntry>& sheets, uint64_t seed) {
    std::vector<uint8_t> file;
    const uint64_t key = entryKey(seed, sheetPrefix, -1, purposeFiller);
    for (int32_t s = 0; s < sheetCount; ++s) {
        const std::vector<uint8_t>& block = sheets.at(static_cast<size_t>(s)).block;
        file.insert(file.end(), block.begin(), block.end());
        if (file.size() > static_cast<size_t>(sheetPackBytes))
            throw std::runtime_error(pictureName(sheetPrefix, s) + ": the sheet ends past the bytes that are read");
        // The next sheet begins at the first sector boundary at or after this end.
        appendFiller(file, (file.size() + sectorSize - 1) / sectorSize * sectorSize, key);
    }
    return file;
}

void writeSampleDisc(const std::filesystem::path& folder, const SampleDisc& disc) {
    const std::filesystem::path olm = folder / "OLM";
    std::error_code error;
    std::filesystem::create_directories(olm, error);
    if (error) throw std::runtime_error("cannot make " + olm.string() + ": " + error.message());
    for (int32_t a = 0; a < tiledArchiveCount; ++a)
        writeFile(olm / tiledArchives[a].fileName, tiledArchiveFile(tiledArchives[a], disc.tiled[a], disc.seed));
    writeFile(olm / sheetPackName, sheetPackFile(disc.sheets, disc.seed));
}
