// The PNG writer over every picture of a disc: for each deflate level and
// each way of filtering the rows, the total size of the 670 files and the
// time the encoder takes for them, against zlib alone deflating the same
// filtered rows at the same level (the share of the time that is zlib's).
// The pictures are assembled once, by vard's own run in memory, so that
// only the encoding is timed. With OUT given, also writes the files of the
// writer's own choice (pngFilterChosen at pngDeflateLevel) there, for
// other encoders to be measured on the same pictures. Last, how often the
// writer's choice of filters (made by trials at level 1) is not the one
// that gives the smaller file at pngDeflateLevel, and what that costs.
// Usage: png_sizes DISC [OUT [LEVEL]]   (DISC a folder with OLM/, read as
// drive Q; LEVEL: only that level, else 1 to 9)
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/disc_layout.h"
#include "driver/extract.h"
#include "output/png.h"

namespace {

struct Held {
    std::vector<uint8_t> palette;
    std::vector<uint8_t> rows;
    Picture picture;
    std::string name;
};

std::vector<Held> held;

RunStatus hold(Workspace&, const Picture& picture, const char* prefix, int32_t index) {
    Held h;
    h.palette.assign(picture.palette, picture.palette + 2 * picture.colourCount);
    h.rows.assign(picture.rows, picture.rows + static_cast<size_t>(pictureRowBytes(picture)) *
                                                   static_cast<size_t>(picture.height));
    h.picture = picture;
    char name[outputNameSize];
    outputName(prefix, index, name, pngExtension);
    h.name = name;
    held.push_back(std::move(h));
    return runComplete;
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The median of `rounds` timings of `work`.
template <typename Work>
double medianSeconds(int rounds, Work work) {
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        const double start = now();
        work();
        times.push_back(now() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: png_sizes DISC [OUT]\n");
        return 2;
    }
#ifdef _WIN32
    _putenv_s("VARD_DRIVE_Q", argv[1]);
#else
    setenv("VARD_DRIVE_Q", argv[1], 1);
#endif
    Workspace ws{};
    ws.output = {hold, nullptr, false, pngExtension};
    if (!takeWorkspace(ws) || runPasses(ws, "Q", tiledArchives) != runComplete) {
        std::fprintf(stderr, "png_sizes: the disc cannot be read\n");
        return 1;
    }
    giveBackWorkspace(ws);
    held.reserve(held.size());
    for (Held& h : held) h.picture.palette = h.palette.data(), h.picture.rows = h.rows.data();

    std::vector<uint8_t> file(pngFileCapacity());
    const char* const filterNames[] = {"none", "each row", "chosen"};
    std::printf("%u pictures\n", static_cast<unsigned>(held.size()));
    std::printf("level  filters    bytes        encoder s  zlib alone s  ratio\n");
    const int onlyLevel = argc >= 4 ? std::atoi(argv[3]) : 0;
    for (int level = 1; level <= 9; ++level) {
        if (onlyLevel != 0 && level != onlyLevel) continue;
        for (int f = pngFilterNone; f <= pngFilterChosen; ++f) {
            const PngFilters filters = static_cast<PngFilters>(f);
            size_t total = 0;
            const double encoder = medianSeconds(3, [&] {
                total = 0;
                for (const Held& h : held) total += encodePng(h.picture, level, filters, file.data(), file.size());
            });
            // zlib alone: the same filtered rows deflated with the same
            // settings, the rows made before the clock starts.
            std::vector<std::vector<uint8_t>> raws;
            for (const Held& h : held) {
                size_t count = 0;
                const uint8_t* rows = pngFilteredRows(h.picture, filters, count);
                raws.emplace_back(rows, rows + count);
            }
            std::vector<uint8_t> out(file.size());
            const double zlibAlone = medianSeconds(3, [&] {
                for (const std::vector<uint8_t>& raw : raws) {
                    z_stream stream{};
                    deflateInit2(&stream, level, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY);
                    stream.next_in = const_cast<uint8_t*>(raw.data());
                    stream.avail_in = static_cast<uInt>(raw.size());
                    stream.next_out = out.data();
                    stream.avail_out = static_cast<uInt>(out.size());
                    deflate(&stream, Z_FINISH);
                    deflateEnd(&stream);
                }
            });
            std::printf("%5d  %-9s  %11zu  %9.3f  %12.3f  %5.2f\n", level, filterNames[f], total, encoder, zlibAlone,
                        encoder / zlibAlone);
            std::fflush(stdout);
        }
    }
    int32_t otherChoice = 0;
    size_t best = 0, chosen = 0;
    for (const Held& h : held) {
        const size_t none = encodePng(h.picture, pngDeflateLevel, pngFilterNone, file.data(), file.size());
        const size_t eachRow = encodePng(h.picture, pngDeflateLevel, pngFilterEachRow, file.data(), file.size());
        const bool filtered = pngFiltersFor(h.picture) == pngFilterEachRow;
        otherChoice += filtered != (eachRow < none);
        best += std::min(none, eachRow);
        chosen += filtered ? eachRow : none;
    }
    std::printf("level %d: the trials chose the larger file for %d pictures: %zu bytes, the better choice %zu\n",
                pngDeflateLevel, otherChoice, chosen, best);
    if (argc >= 3 && std::strcmp(argv[2], "-") != 0) {
        for (const Held& h : held) {
            const size_t length = encodePng(h.picture, pngDeflateLevel, pngFilterChosen, file.data(), file.size());
            const std::string path = std::string(argv[2]) + "/" + h.name;
            std::FILE* out = std::fopen(path.c_str(), "wb");
            if (out == nullptr || std::fwrite(file.data(), 1, length, out) != length || std::fclose(out) != 0) {
                std::fprintf(stderr, "png_sizes: %s cannot be written\n", path.c_str());
                return 1;
            }
        }
    }
    return 0;
}
