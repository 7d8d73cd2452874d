// The PNG writer over every picture of a disc, for each level of libdeflate:
// the total size of the 670 files with the rows unfiltered and as the writer
// chooses (the smaller of unfiltered rows and of filtered rows as literals
// alone), how many took the filtered rows, and the time the writer takes
// for them on one thread, both ways: unfiltered alone (libdeflate's part,
// with the filter type bytes) and as it chooses (the filtered trial where
// it can win, the chunks). The pictures are assembled once, by vard's own
// run in memory, so that only the encoding is timed. With OUT given (not
// "-"), also writes the files of the writer's own choice at pngDeflateLevel
// there, for other encoders to be measured on the same pictures.
// Usage: png_sizes DISC [OUT [LEVELS]]   (DISC a folder with OLM/, read as
// drive Q; LEVELS: those levels, as 1,8,10, else 1 to 12)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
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
    outputName(prefix, index, name, pictureFormats[pngFormat].extension);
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
        std::fprintf(stderr, "usage: png_sizes DISC [OUT [LEVELS]]\n");
        return 2;
    }
#ifdef _WIN32
    _putenv_s("VARD_DRIVE_Q", argv[1]);
#else
    setenv("VARD_DRIVE_Q", argv[1], 1);
#endif
    Workspace ws{};
    ws.output = {hold, nullptr, false, &pictureFormats[pngFormat]};
    if (!takeWorkspace(ws) || runPasses(ws, "Q", tiledArchives) != runComplete) {
        std::fprintf(stderr, "png_sizes: the disc cannot be read\n");
        return 1;
    }
    held.reserve(held.size());
    for (Held& h : held) h.picture.palette = h.palette.data(), h.picture.rows = h.rows.data();

    std::vector<uint8_t> file(pngFileCapacity());
    std::printf("%u pictures\n", static_cast<unsigned>(held.size()));
    std::printf("level  unfiltered bytes  chosen bytes  filtered  unfiltered s  chosen s\n");
    EncodeSpace& space = ws.encoding;
    // The levels asked for ("1,8,10"), else every one.
    std::vector<int> levels;
    if (argc >= 4) {
        std::stringstream list(argv[3]);
        for (std::string level; std::getline(list, level, ',');) levels.push_back(std::atoi(level.c_str()));
    } else {
        for (int level = 1; level <= 12; ++level) levels.push_back(level);
    }
    for (const int level : levels) {
        // The first of 3 rounds each way also counts the bytes.
        size_t unfiltered = 0, chosen = 0;
        std::vector<size_t> sizes(held.size());
        int32_t filtered = 0;
        int32_t round = 0;
        auto writer = [&](PngFilters filters, size_t& total) {
            round = 0;
            return medianSeconds(3, [&] {
                for (size_t i = 0; i < held.size(); ++i) {
                    const size_t length = encodePng(space, held[i].picture, level, filters, file.data(), file.size());
                    if (round != 0) continue;
                    total += length;
                    if (filters == pngFilterNone) sizes[i] = length;
                    else filtered += length < sizes[i] ? 1 : 0;
                }
                ++round;
            });
        };
        const double none = writer(pngFilterNone, unfiltered);
        const double best = writer(pngFilterChosen, chosen);
        std::printf("%5d  %16zu  %12zu  %8d  %12.3f  %8.3f\n", level, unfiltered, chosen, filtered, none, best);
        std::fflush(stdout);
    }
    if (argc >= 3 && std::strcmp(argv[2], "-") != 0) {
        for (const Held& h : held) {
            const size_t length = encodePng(space, h.picture, pngDeflateLevel, pngFilterChosen, file.data(), file.size());
            const std::string path = std::string(argv[2]) + "/" + h.name;
            std::FILE* target = std::fopen(path.c_str(), "wb");
            if (target == nullptr || std::fwrite(file.data(), 1, length, target) != length || std::fclose(target) != 0) {
                std::fprintf(stderr, "png_sizes: %s cannot be written\n", path.c_str());
                return 1;
            }
        }
    }
    giveBackWorkspace(ws);
    return 0;
}
