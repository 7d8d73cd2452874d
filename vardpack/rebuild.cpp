#include "vardpack/rebuild.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "common/ascii.h"
#include "common/little_endian.h"
#include "decode/lzss.h"
#include "decode/lzss_optimal.h"
#include "driver/extract.h"
#include "driver/sector_tables.h"
#include "driver/source.h"
#include "host/cpus.h"
#include "host/host_path.h"
#include "output/bmp.h"
#include "vardpack/bmp_read.h"
#include "vardpack/colour_map.h"

namespace {

// A picture file larger than this is no picture of the disc (the largest
// is 72,758 bytes as vard writes it; editors add headers and profiles).
constexpr int64_t pictureFileLimit = 64 * 1024 * 1024;
constexpr int32_t readPiece = 1 << 20;

constexpr int32_t firstSheetNumber = evegraphEntryCount + fgtgraphEntryCount;  // 657
static_assert(firstSheetNumber + sheetCount == runPictureCount, "a run writes 670 pictures");

bool takeKept(KeptPictures& kept) {
    kept.pictures = static_cast<KeptPicture*>(std::calloc(runPictureCount, sizeof(KeptPicture)));
    kept.capacity = runPictureCount;
    kept.kept = 0;
    return kept.pictures != nullptr;
}

void giveBackKept(KeptPictures& kept) {
    std::free(kept.pictures);
    kept.pictures = nullptr;
    kept.capacity = kept.kept = 0;
}

// The bytes of the picture that the extraction keeps: one a pixel with 256
// colours, two pixels a byte with 16.
int32_t pixelBytes(const KeptPicture& picture) {
    return picture.colourCount == 256 ? picture.width * picture.height : picture.width * picture.height / 2;
}

bool samePicture(const KeptPicture& a, const KeptPicture& b) {
    return a.colourCount == b.colourCount && a.width == b.width && a.height == b.height &&
           std::memcmp(a.palette, b.palette, static_cast<size_t>(2 * a.colourCount)) == 0 &&
           std::memcmp(a.pixels, b.pixels, static_cast<size_t>(pixelBytes(a))) == 0;
}

// The extraction as vard runs it, over files held in memory, keeping the
// pictures; gives back how many pictures it kept (670 for a whole run).
int32_t extractInMemory(const std::vector<uint8_t> (&files)[sourceFileCount], KeptPictures& kept) {
    // A source read from memory is told from an open file by the address of
    // its bytes; an empty vector may have none, so an empty file is given
    // one that no read reaches.
    static const uint8_t noBytes = 0;
    MemoryDisc memory{};
    for (int32_t f = 0; f < sourceFileCount; ++f) {
        memory.bytes[f] = files[f].empty() ? &noBytes : files[f].data();
        memory.sizes[f] = static_cast<int64_t>(files[f].size());
    }
    kept.kept = 0;
    Workspace ws{};
    ws.memoryDisc = &memory;
    ws.keptPictures = &kept;
    if (takeWorkspace(ws)) runPasses(ws, "Q", tiledArchives);
    giveBackWorkspace(ws);
    return kept.kept;
}

// The end of the block that begins at `offset` of `file`, as the extraction
// reads it (a tiled entry from its own sectors, the sheets from the first
// 102,400 bytes), or damagedBlock. Leaves its bytes in ws.unpackBuffer.
int32_t unpackEntry(Workspace& ws, const std::vector<uint8_t>& file, int64_t offset, int64_t readable) {
    const int64_t available = std::min<int64_t>(readable, static_cast<int64_t>(file.size())) - offset;
    if (available <= 0) return damagedBlock;
    const int32_t delivered = static_cast<int32_t>(std::min<int64_t>(available, inputBufferSize));
    std::memcpy(ws.inputBuffer, file.data() + offset, static_cast<size_t>(delivered));
    return unpackBlock(ws, 0, delivered);
}

int32_t sizeField(const std::vector<uint8_t>& file, int64_t offset) {
    if (offset + 4 > static_cast<int64_t>(file.size())) return 0;
    const int32_t size = static_cast<int32_t>(loadLittle32(file.data() + offset));
    return size > 0 ? size : 0;
}

// Where every entry lies and what its block holds, found as the extraction
// finds them; the length of a tiled entry's block only for a report of
// every entry (the run over the disc unpacks them anyway). An entry that the
// extraction cannot unpack keeps a block size of 0; that run reports it.
//
// A tiled entry's room is the bytes of its sectors that the file holds: the
// extraction reads no more, and the new file keeps the old one's length, so
// an archive that ends inside its last entry's sectors leaves that entry
// only the bytes up to the end of the file. Every later use of the room
// (packing, the report, the assembly) takes this one figure.
void findEntries(PackWorkspace& pw, Workspace& ws) {
    for (int32_t a = 0; a < tiledArchiveCount; ++a) {
        const int64_t fileBytes = static_cast<int64_t>(pw.files[a].size());
        int64_t offset = 0;
        for (int32_t i = 0; i < tiledArchives[a].entryCount; ++i) {
            DiscEntry& e = pw.entries[runNumber(a, i)];
            e.file = a;
            e.index = i;
            e.offset = offset;
            e.sectors = tiledArchives[a].sectorCounts[i];
            const int64_t sectorBytes = int64_t{e.sectors} * sectorSize;
            e.room = static_cast<int32_t>(std::max<int64_t>(0, std::min(sectorBytes, fileBytes - offset)));
            const int32_t end = pw.options.all ? unpackEntry(ws, pw.files[a], offset, offset + e.room) : damagedBlock;
            e.blockBytes = end == damagedBlock ? 0 : end;
            e.unpackedSize = sizeField(pw.files[a], offset);
            offset += sectorBytes;
        }
    }
    const std::vector<uint8_t>& pack = pw.files[tiledArchiveCount];
    const int32_t delivered = static_cast<int32_t>(std::min<size_t>(pack.size(), sheetPackBytes));
    // An empty file may have no bytes' address at all.
    if (delivered > 0) std::memcpy(ws.inputBuffer, pack.data(), static_cast<size_t>(delivered));
    int32_t position = 0;
    for (int32_t s = 0; s < sheetCount; ++s) {
        DiscEntry& e = pw.entries[firstSheetNumber + s];
        e.file = tiledArchiveCount;
        e.index = s;
        e.offset = position;
        e.room = 0;
        const int32_t end = position == damagedBlock ? damagedBlock : unpackBlock(ws, position, delivered);
        e.blockBytes = end == damagedBlock ? 0 : end - position;
        e.unpackedSize = position == damagedBlock ? 0 : sizeField(pack, position);
        position = end == damagedBlock ? damagedBlock : (end + sectorSize - 1) & ~(sectorSize - 1);
    }
}

// The disc's files are read whole into memory, so each may be at most a
// bounded size: a tiled archive four times the bytes its sector table
// gives its entries (room for whatever follows them, which is kept as it
// is), SD.BIN 16 MiB (the extraction reads its first 102,400 bytes). A
// device, a runaway file or a damaged image directory can then not make
// the run take memory without end.
constexpr int64_t tiledArchiveSlack = 4;
constexpr int64_t sheetPackMostBytes = 16 * 1024 * 1024;
static_assert(tiledArchiveSlack == 4, "the messages say four times");

int64_t sectorTableBytes(int32_t archive) {
    int64_t sectors = 0;
    for (int32_t i = 0; i < tiledArchives[archive].entryCount; ++i) sectors += tiledArchives[archive].sectorCounts[i];
    return sectors * sectorSize;
}

int64_t archiveLimit(int32_t file) {
    return file < tiledArchiveCount ? tiledArchiveSlack * sectorTableBytes(file) : sheetPackMostBytes;
}

// "the 8,822,784 that FGTGRAPH.BIN may be (four times the 2,205,696 bytes
// of its sector table)", for the messages.
std::string limitText(int32_t file) {
    std::string text = "the " + withThousands(archiveLimit(file)) + " that " + sourceFileName(file) + " may be";
    if (file < tiledArchiveCount)
        text += " (four times the " + withThousands(sectorTableBytes(file)) + " bytes of its sector table)";
    return text;
}

// Reads the open source of disc file f whole into pw.files[f], refusing it
// with the figures if it is larger than it may be or than the image holds.
bool readArchive(PackWorkspace& pw, int32_t f, SourceFile& source) {
    const std::string what = "vardpack: " + pw.shownSources[f] + ": ";
    const int64_t limit = archiveLimit(f);
    const int64_t size = sourceSize(source);
    const char* byDirectory = source.inImage ? " by the image's directory" : "";
    if (size > limit) {
        pw.errors.push_back(what + "is " + withThousands(size) + " bytes" + byDirectory + ", more than " +
                            limitText(f));
        return false;
    }
    if (source.inImage && imageFileHeld(source.image) < size) {
        pw.errors.push_back(what + "is " + withThousands(size) + " bytes" + byDirectory +
                            ", but the image holds only " + withThousands(imageFileHeld(source.image)) + " of them");
        return false;
    }
    std::vector<uint8_t>& bytes = pw.files[f];
    bytes.resize(static_cast<size_t>(size));
    int64_t done = 0;
    while (done < size) {
        const int32_t wanted = static_cast<int32_t>(std::min<int64_t>(readPiece, size - done));
        const int32_t got = readSourceFile(source, bytes.data() + done, wanted);
        done += got;
        if (got < wanted) break;
    }
    bytes.resize(static_cast<size_t>(done));
    // A file that grew since its size was taken is read on, but never past
    // its bound.
    for (uint8_t next = 0; done == size && readSourceFile(source, &next, 1) == 1;) {
        if (static_cast<int64_t>(bytes.size()) >= limit) {
            pw.errors.push_back(what + "is more than " + limitText(f));
            bytes.clear();
            return false;
        }
        bytes.push_back(next);
    }
    return true;
}

// The unpacked bytes that hold entry n's picture: the palette and the tiles,
// or the palette and the rows.
int32_t pictureEnd(const DiscEntry& e) {
    return e.file < tiledArchiveCount ? tiledUnpackedBytes : sheetPaletteBytes + sheetRowBytes * sheetHeight(e.index);
}

// The bytes that entry n's new block must unpack to: what its block on the
// disc unpacks to, with the intended palette and pixels in place of its
// own, and at least to the end of its picture, so that it takes nothing
// from the entries before it.
int32_t entryBytes(const PackWorkspace& pw, Workspace& ws, int32_t n, uint8_t* bytes) {
    const DiscEntry& e = pw.entries[n];
    const KeptPicture& picture = intendedPicture(pw, n);
    const int32_t end = pictureEnd(e);
    const int32_t size = std::min(std::max(e.unpackedSize, end), unpackBufferSize);
    std::memset(bytes, 0, static_cast<size_t>(size));
    if (e.unpackedSize > end) {
        const int64_t readable = e.file < tiledArchiveCount ? e.offset + e.room : sheetPackBytes;
        if (unpackEntry(ws, pw.files[e.file], e.offset, readable) != damagedBlock)
            std::memcpy(bytes, ws.unpackBuffer, static_cast<size_t>(size));
    }
    if (e.file < tiledArchiveCount) {
        std::memcpy(bytes, picture.palette, tiledPaletteBytes);
        for (int32_t t = 0; t < tileCount; ++t) {
            const int32_t left = tileWidth * (t % tilesAcross);
            const int32_t top = tileHeight * (t / tilesAcross);
            for (int32_t j = 0; j < tileHeight; ++j)
                std::memcpy(bytes + tiledPaletteBytes + tileBytes * t + tileWidth * j,
                            picture.pixels + (top + j) * tiledWidth + left, tileWidth);
        }
    } else {
        std::memcpy(bytes, picture.palette, sheetPaletteBytes);
        std::memcpy(bytes + sheetPaletteBytes, picture.pixels, static_cast<size_t>(end - sheetPaletteBytes));
    }
    return size;
}

// Packs every entry that is to be packed anew and has no block yet, on as
// many threads as the process may use CPUs (not as many as the machine
// has: a process pinned to one CPU or given a quota gains nothing from
// more). False if a packer's memory cannot be had, on whichever thread:
// the others then stop at their next entry, and the run ends with the
// error instead of the exception ending the process.
bool packEntries(PackWorkspace& pw, bool progress) {
    std::vector<int32_t> work;
    for (int32_t n = 0; n < runPictureCount; ++n)
        if (pw.entries[n].state != entryKept && pw.entries[n].block.empty()) work.push_back(n);
    if (work.empty()) return true;
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::atomic<bool> outOfMemory{false};
    std::mutex printing;
    auto packer = [&] {
        OptimalPacker optimal{};
        Workspace ws{};
        try {
            std::vector<uint8_t> bytes(static_cast<size_t>(unpackBufferSize));
            std::vector<uint8_t> block(static_cast<size_t>(packBound(unpackBufferSize)));
            if (!takeOptimalPacker(optimal) || !takeWorkspace(ws)) throw std::bad_alloc();
            for (size_t k; !outOfMemory && (k = next++) < work.size();) {
                const int32_t n = work[k];
                const int32_t size = entryBytes(pw, ws, n, bytes.data());
                const int32_t length = packBlockOptimal(optimal, bytes.data(), size, block.data());
                if (length > 0) pw.entries[n].block.assign(block.begin(), block.begin() + length);
                const size_t finished = ++done;
                if (progress) {
                    std::lock_guard<std::mutex> lock(printing);
                    std::printf("packing %s of %s\r", withThousands(static_cast<int64_t>(finished)).c_str(),
                                withThousands(static_cast<int64_t>(work.size())).c_str());
                    std::fflush(stdout);
                }
            }
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
        giveBackWorkspace(ws);
        giveBackOptimalPacker(optimal);
    };
    const size_t threads = std::min<size_t>(static_cast<size_t>(usableCpuCount()), work.size());
    std::vector<std::thread> pool;
    try {
        for (size_t t = 1; t < threads; ++t) pool.emplace_back(packer);
    } catch (const std::exception&) {
        // A thread that cannot be started (std::system_error) or whose
        // state cannot be had: the ones started, and this one, do the work.
    }
    packer();
    for (std::thread& thread : pool) thread.join();
    if (progress) {
        std::printf("%*s\r", 40, "");
        std::fflush(stdout);
    }
    return !outOfMemory;
}

// The name an entry's messages give: the picture file as it was found, or
// the name vard writes.
std::string entryName(const PackWorkspace& pw, int32_t n) {
    return pw.entries[n].fileName.empty() ? pictureName(n) : pw.entries[n].fileName;
}

// Every tiled entry packed anew must fit its sectors.
bool checkTiledRoom(PackWorkspace& pw) {
    bool fits = true;
    for (int32_t n = 0; n < firstSheetNumber; ++n) {
        const DiscEntry& e = pw.entries[n];
        if (e.state == entryKept) continue;
        const int64_t length = static_cast<int64_t>(e.block.size());
        if (e.block.empty() || length > e.room) {
            fits = false;
            std::string message = "vardpack: " + entryName(pw, n) + ": ";
            if (e.state == entryRepacked)
                message += "takes bytes from " + entryName(pw, e.dependsOn) + ", so it is packed anew, but it ";
            message += "packs to " + withThousands(length) + " bytes, " + withThousands(length - e.room) + " more than ";
            if (roomCutShort(e))
                message += "the " + withThousands(e.room) + " bytes that the file holds of its " + sectorsText(e);
            else
                message += "its " + sectorsText(e) + (e.sectors == 1 ? " holds" : " hold");
            pw.errors.push_back(message);
        }
    }
    return fits;
}

// The new tiled archives: the disc's bytes, with every entry packed anew in
// its own room, zeros after its block. A block that does not fit its room
// (checkTiledRoom has refused it) is not placed: the room is all that the
// new file has for it.
void assembleTiled(PackWorkspace& pw) {
    for (int32_t a = 0; a < tiledArchiveCount; ++a) pw.newFiles[a] = pw.files[a];
    for (int32_t n = 0; n < firstSheetNumber; ++n) {
        const DiscEntry& e = pw.entries[n];
        if (e.state == entryKept || static_cast<int64_t>(e.block.size()) > e.room) continue;
        uint8_t* at = pw.newFiles[e.file].data() + e.offset;
        std::memset(at, 0, static_cast<size_t>(e.room));
        std::memcpy(at, e.block.data(), e.block.size());
    }
}

// The new SD.BIN: the sheets before the first one packed anew keep their
// bytes and places; from there on each block begins at the first sector
// boundary at or after the end of the one before, with zeros between them
// and up to the end of the last one's sector. The file keeps its length and
// every byte after both the disc's sheets and the new ones. False (with the
// error) if the blocks end past the bytes that are read.
bool assembleSheets(PackWorkspace& pw) {
    const std::vector<uint8_t>& pack = pw.files[tiledArchiveCount];
    std::vector<uint8_t>& out = pw.newFiles[tiledArchiveCount];
    out = pack;
    int32_t first = firstSheetNumber;
    while (first < runPictureCount && pw.entries[first].state == entryKept) ++first;
    const DiscEntry& last = pw.entries[runPictureCount - 1];
    pw.sheetsEnd = last.offset + last.blockBytes;
    if (first == runPictureCount) return true;

    const int64_t limit = sheetPackLimit(pw);
    int64_t position = pw.entries[first].offset;
    std::vector<uint8_t> blocks;  // the blocks from `first` on, laid out from its offset
    for (int32_t n = first; n < runPictureCount; ++n) {
        const DiscEntry& e = pw.entries[n];
        const int64_t start = position;
        blocks.resize(static_cast<size_t>(start - pw.entries[first].offset), 0);
        if (e.state == entryKept) {
            blocks.insert(blocks.end(), pack.begin() + e.offset, pack.begin() + e.offset + e.blockBytes);
            position = start + e.blockBytes;
        } else {
            blocks.insert(blocks.end(), e.block.begin(), e.block.end());
            position = start + static_cast<int64_t>(e.block.size());
        }
        if (n + 1 < runPictureCount) position = (position + sectorSize - 1) / sectorSize * sectorSize;
    }
    const int64_t end = pw.entries[first].offset + static_cast<int64_t>(blocks.size());
    pw.sheetsEnd = end;
    if (end > limit) {
        std::string edited;
        for (int32_t n = firstSheetNumber; n < runPictureCount; ++n)
            if (pw.entries[n].state != entryKept) edited += (edited.empty() ? "" : ", ") + entryName(pw, n);
        pw.errors.push_back("vardpack: " + std::string(sheetPackName) + ": the sheets pack to " + withThousands(end) +
                            " bytes, " + withThousands(end - limit) + " more than the " + withThousands(limit) +
                            (limit == sheetPackBytes ? " that are read" : " that the file holds") +
                            "; edited: " + edited);
        return false;
    }
    // The disc's sheets from `first` on give way to the new ones, and the
    // new ones' filler runs to the end of their last sector; the bytes after
    // both are not the sheets' and keep what the disc has there.
    const int64_t oldEnd = last.offset + last.blockBytes;
    const int64_t newEnd = std::min(limit, (end + sectorSize - 1) / sectorSize * sectorSize);
    std::fill(out.begin() + pw.entries[first].offset, out.begin() + std::max(oldEnd, newEnd), 0);
    std::copy(blocks.begin(), blocks.end(), out.begin() + pw.entries[first].offset);
    return true;
}

// The name of entry `number`'s picture file if `name` is one ("EVEGR_1A.BMP"
// in any case), else -1. -2 for a name of that form that names no entry.
int32_t namedPicture(const std::filesystem::path& file) {
    const std::filesystem::path::string_type name = file.filename().native();
    constexpr size_t prefixLength = 6;
    if (name.size() != prefixLength + 2 + 4) return -1;
    auto matches = [&](size_t at, const char* text) {
        for (size_t i = 0; text[i] != '\0'; ++i)
            if (asciiUpper(name[at + i]) != static_cast<unsigned char>(text[i])) return false;
        return true;
    };
    if (!matches(prefixLength + 2, ".BMP")) return -1;
    for (int32_t f = 0; f < sourceFileCount; ++f) {
        if (!matches(0, sourceFilePrefix(f))) continue;
        auto digit = [&](size_t at) -> int32_t {
            const auto c = asciiUpper(name[at]);
            if (c >= '0' && c <= '9') return static_cast<int32_t>(c - '0');
            if (c >= 'A' && c <= 'Z') return static_cast<int32_t>(c - 'A' + 10);
            return -1;
        };
        const int32_t high = digit(prefixLength);
        const int32_t low = digit(prefixLength + 1);
        if (high < 0 || low < 0 || low > 15 || high * 16 + low >= sourceEntryCount(f)) return -2;
        return runNumber(f, high * 16 + low);
    }
    return -1;
}

bool readFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string& reason) {
    bool notAFile = false;
    std::FILE* file = openRegularForReading(path, notAFile);
    if (file == nullptr) {
        reason = notAFile ? "not a file" : "cannot be opened";
        return false;
    }
    bytes.clear();
    bool complete = false;
    for (;;) {
        const size_t at = bytes.size();
        if (static_cast<int64_t>(at) > pictureFileLimit) break;
        bytes.resize(at + readPiece);
        const size_t got = std::fread(bytes.data() + at, 1, readPiece, file);
        bytes.resize(at + got);
        if (got < static_cast<size_t>(readPiece)) {
            complete = std::ferror(file) == 0;
            if (!complete) reason = "cannot be read";
            break;
        }
    }
    std::fclose(file);
    if (static_cast<int64_t>(bytes.size()) > pictureFileLimit) {
        reason = "is " + withThousands(static_cast<int64_t>(bytes.size())) + " bytes or more, too large for a picture of the disc";
        return false;
    }
    return complete;
}

// Maps one picture file onto entry n; false with the reason.
bool mapPicture(PackWorkspace& pw, int32_t n, const std::vector<uint8_t>& bytes, BmpPicture& bmp, uint8_t* original,
                uint8_t* pixels, std::string& reason) {
    const KeptPicture& disc = pw.discPictures.pictures[n];
    const BmpShape shape = {disc.width, disc.height};
    if (!readBmp(bytes.data(), static_cast<int64_t>(bytes.size()), &shape, 1, bmp, reason)) return false;
    const int32_t pixelCount = disc.width * disc.height;
    if (disc.colourCount == 256) {
        std::memcpy(original, disc.pixels, static_cast<size_t>(pixelCount));
    } else {
        for (int32_t i = 0; i < pixelCount; ++i)
            original[i] = static_cast<uint8_t>(i % 2 == 0 ? disc.pixels[i / 2] & 0x0F : disc.pixels[i / 2] >> 4);
    }
    Colour15 palette[256];
    for (int32_t c = 0; c < disc.colourCount; ++c)
        palette[c] = static_cast<Colour15>(loadLittle16(disc.palette + 2 * c));
    ColourMapping mapping{};
    mapping.pixels = pixels;
    const MapOptions options = {pw.options.keepPalette, pw.options.nearest};
    if (mapColours(bmp, palette, original, disc.colourCount, options, mapping, reason) == mapFailed) return false;

    bool same = std::memcmp(original, pixels, static_cast<size_t>(pixelCount)) == 0;
    for (int32_t c = 0; c < disc.colourCount && same; ++c) same = ((mapping.palette[c] ^ palette[c]) & 0x7FFF) == 0;
    if (same) return true;

    markEdited(pw, n);
    DiscEntry& e = pw.entries[n];
    e.nearestPixels = mapping.nearestPixels;
    e.paletteChanged = mapping.rule == mapPaletteChanged && mapping.changedWords > 0;
    KeptPicture& intended = pw.intendedPictures.pictures[n];
    for (int32_t c = 0; c < disc.colourCount; ++c) {
        intended.palette[2 * c] = static_cast<uint8_t>(mapping.palette[c]);
        intended.palette[2 * c + 1] = static_cast<uint8_t>(mapping.palette[c] >> 8);
    }
    if (disc.colourCount == 256) {
        std::memcpy(intended.pixels, pixels, static_cast<size_t>(pixelCount));
    } else {
        for (int32_t i = 0; i < pixelCount; i += 2)
            intended.pixels[i / 2] = static_cast<uint8_t>((pixels[i] & 0x0F) | (pixels[i + 1] & 0x0F) << 4);
    }
    return true;
}

}  // namespace

bool takePackWorkspace(PackWorkspace& pw) {
    return takeKept(pw.discPictures) && takeKept(pw.intendedPictures) && takeKept(pw.verifiedPictures);
}

void giveBackPackWorkspace(PackWorkspace& pw) {
    giveBackKept(pw.discPictures);
    giveBackKept(pw.intendedPictures);
    giveBackKept(pw.verifiedPictures);
}

int32_t runNumber(int32_t file, int32_t index) {
    return file == 0 ? index : file == 1 ? evegraphEntryCount + index : firstSheetNumber + index;
}

std::string pictureName(int32_t number) {
    int32_t file = 0;
    while (file + 1 < sourceFileCount && number >= runNumber(file + 1, 0)) ++file;
    char name[outputNameSize];
    outputName(sourceFilePrefix(file), number - runNumber(file, 0), name);
    return name;
}

bool loadDisc(PackWorkspace& pw) {
    for (int32_t f = 0; f < sourceFileCount; ++f) {
        SourceFile source{};
        const WholeSourceOpen opened =
            openWholeSource(source, pw.disc.place, "OLM", sourceFileName(f), pw.shownSources[f]);
        const std::string what = "vardpack: " + pw.shownSources[f] + ": ";
        if (opened == wholeSourceOpened) {
            readArchive(pw, f, source);
        } else if (opened == wholeSourceNotAFile) {
            pw.errors.push_back(what + "not a regular file; " + sourceFileName(f) +
                                " is read whole and may be at most " + withThousands(archiveLimit(f)) + " bytes");
        } else {
            pw.errors.push_back(what + "cannot be opened");
        }
        closeSourceFile(source);
    }
    return pw.errors.empty() && analyseDisc(pw);
}

bool analyseDisc(PackWorkspace& pw) {
    Workspace ws{};
    if (!takeWorkspace(ws)) {
        giveBackWorkspace(ws);
        pw.errors.push_back("vardpack: not enough memory");
        return false;
    }
    findEntries(pw, ws);
    giveBackWorkspace(ws);

    const int32_t kept = extractInMemory(pw.files, pw.discPictures);
    if (kept < runPictureCount) {
        pw.errors.push_back("vardpack: " + pictureName(kept) +
                            ": the disc's entry is damaged or cut short (vard stops there too)");
        return false;
    }
    return true;
}

bool readPictures(PackWorkspace& pw) {
    std::error_code error;
    if (!std::filesystem::is_directory(pw.options.pictures, error)) {
        pw.errors.push_back("vardpack: " + shownPath(pw.options.pictures) + ": is not a folder");
        return false;
    }
    // The files that name entries, by entry, in name order for the messages.
    std::vector<std::filesystem::path> named[runPictureCount];
    std::vector<std::filesystem::path> files;
    // Every entry named like a picture, whatever its kind: one that is not
    // a file (a folder, a pipe, a device, a link that leads nowhere or
    // round in a loop) is an error, not a picture left as it was.
    for (std::filesystem::directory_iterator it(pw.options.pictures, error), end; !error && it != end;
         it.increment(error)) {
        if (namedPicture(it->path()) != -1) files.push_back(it->path());
    }
    if (error) {
        pw.errors.push_back("vardpack: " + shownPath(pw.options.pictures) + ": cannot be read");
        return false;
    }
    std::sort(files.begin(), files.end());
    size_t before = pw.errors.size();
    for (const std::filesystem::path& file : files) {
        const int32_t n = namedPicture(file);
        const std::string name = shownPath(file.filename());
        std::error_code kind;
        const bool regular = std::filesystem::is_regular_file(file, kind);
        if (!regular && kind == std::errc::permission_denied) {
            pw.errors.push_back("vardpack: " + name + ": cannot be opened");
        } else if (!regular) {
            pw.errors.push_back("vardpack: " + name + ": not a file");
        } else if (n == -2) {
            pw.errors.push_back("vardpack: " + name + ": names no picture of the disc");
        } else if (n >= 0) {
            if (!named[n].empty())
                pw.errors.push_back("vardpack: " + name + ": names the same picture as " + shownPath(named[n][0].filename()));
            named[n].push_back(file);
        }
    }
    if (pw.errors.size() > before) return false;

    BmpPicture bmp{};
    std::vector<uint8_t> original(static_cast<size_t>(keptPixelBytes)), pixels(static_cast<size_t>(bmpMostPixels));
    if (!takeBmpPicture(bmp)) {
        giveBackBmpPicture(bmp);
        pw.errors.push_back("vardpack: not enough memory");
        return false;
    }
    std::vector<uint8_t> bytes;
    for (int32_t n = 0; n < runPictureCount; ++n) {
        if (named[n].empty()) continue;
        pw.entries[n].fileName = shownPath(named[n][0].filename());
        std::string reason;
        if (!readFile(named[n][0], bytes, reason) ||
            !mapPicture(pw, n, bytes, bmp, original.data(), pixels.data(), reason))
            pw.errors.push_back("vardpack: " + pw.entries[n].fileName + ": " + reason);
    }
    giveBackBmpPicture(bmp);
    return pw.errors.size() == before;
}

bool rebuildArchives(PackWorkspace& pw, bool progress) {
    for (int32_t round = 0; round <= runPictureCount; ++round) {
        if (!packEntries(pw, progress)) {
            pw.errors.push_back("vardpack: not enough memory");
            return false;
        }
        const bool fits = checkTiledRoom(pw);
        assembleTiled(pw);
        if (!assembleSheets(pw) || !fits) return false;

        const int32_t kept = extractInMemory(pw.newFiles, pw.verifiedPictures);
        if (kept < runPictureCount) {
            pw.errors.push_back("vardpack: " + pictureName(kept) + ": the new archive does not unpack (a fault of vardpack)");
            return false;
        }
        bool stable = true;
        int32_t lastPacked = -1;
        for (int32_t n = 0; n < runPictureCount; ++n) {
            DiscEntry& e = pw.entries[n];
            const bool same = samePicture(pw.verifiedPictures.pictures[n], intendedPicture(pw, n));
            if (e.state != entryKept) {
                if (!same) {
                    pw.errors.push_back("vardpack: " + entryName(pw, n) +
                                        ": the new block does not unpack to the picture (a fault of vardpack)");
                    return false;
                }
                lastPacked = n;
            } else if (!same) {
                // It took bytes that an entry packed anew no longer leaves.
                e.state = entryRepacked;
                e.dependsOn = lastPacked;
                stable = false;
            }
        }
        if (stable) return true;
    }
    pw.errors.push_back("vardpack: the archives do not settle (a fault of vardpack)");
    return false;
}

void markEdited(PackWorkspace& pw, int32_t n) {
    pw.entries[n].state = entryEdited;
    pw.intendedPictures.pictures[n] = pw.discPictures.pictures[n];
}

const KeptPicture& intendedPicture(const PackWorkspace& pw, int32_t n) {
    return pw.entries[n].state == entryEdited ? pw.intendedPictures.pictures[n] : pw.discPictures.pictures[n];
}

int32_t countEntries(const PackWorkspace& pw, EntryState state) {
    int32_t count = 0;
    for (const DiscEntry& e : pw.entries) count += e.state == state ? 1 : 0;
    return count;
}

bool roomCutShort(const DiscEntry& e) {
    return e.file < tiledArchiveCount && e.room < e.sectors * sectorSize;
}

std::string sectorsText(const DiscEntry& e) {
    return std::to_string(e.sectors) + (e.sectors == 1 ? " sector" : " sectors");
}

std::string roomText(const DiscEntry& e) {
    std::string text = withThousands(e.room) + " bytes (" + sectorsText(e);
    const int64_t missing = int64_t{e.sectors} * sectorSize - e.room;
    if (missing > 0) text += ", the file ends " + withThousands(missing) + (missing == 1 ? " byte" : " bytes") + " short of them";
    return text + ")";
}

int64_t sheetPackLimit(const PackWorkspace& pw) {
    return std::min<int64_t>(sheetPackBytes, static_cast<int64_t>(pw.files[tiledArchiveCount].size()));
}
