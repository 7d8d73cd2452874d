// The floor of a whole run: what any extractor has to do with the files and
// nothing else. It reads the disc's three source files in the same chunks
// as the tool (each tiled entry's sectors in one read into a buffer of 50
// sectors, SD.BIN's first 102,400 bytes in one read) and creates the same
// 670 files with the same names and sizes in the current directory, each in
// one write through a stream buffer as large as the tool's; it decodes
// nothing and the files hold whatever the read left in the buffer.
// With --busy it also computes for that many microseconds of CPU time
// before each file: a control with the tool's amount of work but none of its
// memory traffic, to tell what computation as such costs a run.
// Usage: io_floor [--busy MICROSECONDS] DISC, DISC holding OLM/*.BIN.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/disc_layout.h"
#include "driver/sector_tables.h"
#include "output/bmp.h"

namespace {

uint8_t input[inputBufferSize];
char fileBuffer[80 * 1024];

// The size of the BMP file of a picture: headers, colour table, rows padded
// to whole 4-byte words.
int32_t bmpFileBytes(int32_t width, int32_t height, int32_t colours) {
    const int32_t rowBytes = colours == 256 ? width : width / 2;
    return bmpHeaderBytes + 4 * colours + (rowBytes + 3) / 4 * 4 * height;
}

int64_t busyMicroseconds = 0;
volatile uint64_t busyResult;

// Stays on the CPU for busyMicroseconds, in user space (the clock is read
// without a system call).
void computeForAWhile() {
    if (busyMicroseconds <= 0) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(busyMicroseconds);
    uint64_t x = busyResult;
    do {
        for (int i = 0; i < 64; ++i) x = x * 6364136223846793005u + 1442695040888963407u;
    } while (std::chrono::steady_clock::now() < until);
    busyResult = x;
}

bool createFile(const char* prefix, int32_t index, int32_t bytes) {
    computeForAWhile();
    char name[outputNameSize];
    outputName(prefix, index, name);
    std::FILE* file = std::fopen(name, "wb");
    if (file == nullptr) return false;
    std::setvbuf(file, fileBuffer, _IOFBF, sizeof fileBuffer);
    const bool written = std::fwrite(input, 1, static_cast<size_t>(bytes), file) == static_cast<size_t>(bytes);
    return std::fclose(file) == 0 && written;
}

std::FILE* openSource(const std::string& disc, const char* name) {
    const std::string path = disc + "/OLM/" + name;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) std::fprintf(stderr, "io_floor: cannot open %s\n", path.c_str());
    return file;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--busy") == 0) {
        busyMicroseconds = std::atoll(argv[2]);
        argv += 2;
        argc -= 2;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: io_floor [--busy MICROSECONDS] DISC\n");
        return 2;
    }
    const int32_t tiledFileBytes = bmpFileBytes(tiledWidth, tiledHeight, tiledColours);
    for (const TiledArchive& archive : tiledArchives) {
        std::FILE* source = openSource(argv[1], archive.fileName);
        if (source == nullptr) return 1;
        for (int32_t i = 0; i < archive.entryCount; ++i) {
            const size_t bytes = static_cast<size_t>(archive.sectorCounts[i]) * imageSectorSize;
            if (std::fread(input, 1, bytes, source) != bytes || !createFile(archive.prefix, i, tiledFileBytes)) {
                std::fprintf(stderr, "io_floor: entry %d of %s failed\n", i, archive.fileName);
                return 1;
            }
        }
        std::fclose(source);
    }
    std::FILE* sheets = openSource(argv[1], sheetPackName);
    if (sheets == nullptr) return 1;
    std::fread(input, 1, sheetPackBytes, sheets);
    std::fclose(sheets);
    for (int32_t s = 0; s < sheetCount; ++s) {
        if (!createFile(sheetPrefix, s, bmpFileBytes(sheetWidth, sheetHeight(s), sheetColours))) {
            std::fprintf(stderr, "io_floor: sheet %d failed\n", s);
            return 1;
        }
    }
    return 0;
}
