// The disc image reader on any image bytes, through the driver's own source
// procedures: the input becomes an image file that drive I names, and each
// of the three sources is opened from it and read through in the run's piece
// sizes. No read may deliver more than asked, nor more in all than the file's
// recorded size; AddressSanitizer watches every buffer. The same bytes also
// go through the CUE sheet parser.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/source.h"
#include "image/cue_sheet.h"
#include "image/iso9660.h"

namespace {

// Made once and never destroyed, so that the clean-up at exit can use it.
const std::filesystem::path& imagePath() {
    static const std::filesystem::path* path = [] {
        const std::filesystem::path base =
            std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
        const std::filesystem::path folder = base / ("vard-fuzz-image-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        setenv("VARD_DRIVE_I", (folder / "disc.img").c_str(), 1);
        std::atexit([] { std::filesystem::remove_all(imagePath().parent_path()); });
        return new std::filesystem::path(folder / "disc.img");
    }();
    return *path;
}

// Reads the source through in pieces of `piece` bytes, each into a buffer of
// exactly that size. In all it must deliver what imageFileHeld says the
// image holds of the file, on which a reader that takes the file whole
// sizes its buffer.
void readThrough(SourceFile& source, int32_t piece) {
    const int64_t recorded = source.image.size;
    int64_t total = 0;
    for (;;) {
        std::vector<uint8_t> buffer(static_cast<size_t>(piece));
        const int32_t delivered = readSourceFile(source, buffer.data(), piece);
        if (delivered < 0 || delivered > piece) std::abort();
        if (delivered == 0) break;
        total += delivered;
        if (total > recorded) std::abort();
    }
    if (total != imageFileHeld(*source.disc, source.image)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(imagePath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const struct {
        const char* path;
        int32_t piece;
    } sources[] = {
        {"I:\\OLM\\EVEGRAPH.BIN", 13 * 2048},  // the pieces of tiled entries
        {"I:\\OLM\\FGTGRAPH.BIN", 2048},
        {"I:\\OLM\\SD.BIN", 102400},  // SD.BIN in one piece
    };
    // One image for the three sources, opened at the first, as in a run.
    DiscImage image{};
    for (const auto& s : sources) {
        SourceFile source{};
        std::string shown;
        if (openSourceFile(source, image, s.path, shown)) {
            if (source.disc != &image) std::abort();
            readThrough(source, s.piece);
        }
        if (shown != imagePath().string() + "/OLM/" + (s.path + 7)) std::abort();
        closeSourceFile(source);
    }
    closeDiscImage(image);

    CueTrack track{};
    std::vector<char> text(data, data + (size < 16384 ? size : 16384));
    if (parseCueSheet(text.data(), text.size(), track) && track.fileName.empty()) std::abort();
    // The FILE names' places, which a new sheet is written around: in the
    // text, in order, none overlapping the next.
    size_t after = 0;
    for (const CueFileName& name : cueFileNames(text.data(), text.size())) {
        if (name.begin < after || name.end < name.begin || name.end > text.size() ||
            name.name.size() > name.end - name.begin)
            std::abort();
        after = name.end;
    }
    return 0;
}
