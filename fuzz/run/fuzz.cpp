// Whole entries through the extraction run's own procedures: a small disc
// made from the input (the three files, possibly short, possibly empty),
// with two entries of each tiled archive and the full sheet pass. A run
// that reports success must have written every picture in full.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "driver/extract.h"
#include "driver/sector_tables.h"
#include "output/bmp.h"

namespace {

// Never destroyed, so that the clean-up at exit can still name it.
const std::filesystem::path& scratch() {
    static const std::filesystem::path* folder = [] {
        const std::filesystem::path base =
            std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
        const auto* f = new std::filesystem::path(base / ("vard-fuzz-run-" + std::to_string(getpid())));
        std::filesystem::create_directories(*f / "disc" / "OLM");
        std::filesystem::create_directories(*f / "out");
        setenv("VARD_DRIVE_F", (*f / "disc").c_str(), 1);
        if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
        return f;
    }();
    static const int cleanUp = std::atexit([] {
        std::error_code error;
        std::filesystem::remove_all(*folder, error);
    });
    (void)cleanUp;
    return *folder;
}

void writeFile(const char* name, const uint8_t* data, size_t size) {
    std::ofstream out(scratch() / "disc" / "OLM" / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Splits off the next part: a 16-bit little-endian length, then that many bytes.
size_t takePart(const uint8_t*& data, size_t& size) {
    if (size < 2) {
        size = 0;
        return 0;
    }
    size_t length = static_cast<size_t>(data[0] | data[1] << 8);
    data += 2;
    size -= 2;
    if (length > size) length = size;
    return length;
}

bool complete(const char* name, uintmax_t bytes) {
    std::error_code error;
    return std::filesystem::file_size(scratch() / "out" / name, error) == bytes && !error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    scratch();
    for (const auto& entry : std::filesystem::directory_iterator(scratch() / "out")) std::filesystem::remove(entry);
    const size_t eve = takePart(data, size);
    writeFile(sourceFileName(0), data, eve);
    data += eve;
    size -= eve;
    const size_t fgt = takePart(data, size);
    writeFile(sourceFileName(1), data, fgt);
    data += fgt;
    size -= fgt;
    writeFile(sourceFileName(2), data, size);

    // Entries 306 and 307 (17 and 6 sectors), then FGTGRAPH.BIN's first two.
    TiledArchive archives[tiledArchiveCount] = {tiledArchives[0], tiledArchives[1]};
    archives[0].sectorCounts += 306;
    archives[0].entryCount = 2;
    archives[1].entryCount = 2;
    // The run writes into the current folder; it is the scratch folder only
    // while the run lasts, so that libFuzzer's own relative paths (corpus
    // folders, artifacts) keep meaning what they meant.
    const std::filesystem::path caller = std::filesystem::current_path();
    std::filesystem::current_path(scratch() / "out");
    Workspace ws{};
    if (!takeWorkspace(ws)) std::abort();
    ws.output = pictureFileOutput(pictureFormats[bmpFormat]);
    const bool done = runPasses(ws, "f", archives) == runComplete;
    giveBackWorkspace(ws);
    std::filesystem::current_path(caller);
    if (done) {
        const bool all = complete("EVEGR_01.BMP", 72758) && complete("FGTGR_01.BMP", 72758) &&
                         complete("SDDAT_00.BMP", 19318) && complete("SDDAT_05.BMP", 18358) &&
                         complete("SDDAT_0C.BMP", 19318);
        if (!all) std::abort();
    }
    return 0;
}
