// Loading the disc: its three files read whole (each a regular file of a
// bounded size) and their entries found as the extraction finds them.

#include "vardpack/disc_load.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/little_endian.h"
#include "common/thousands.h"
#include "decode/lzss.h"
#include "driver/extract.h"
#include "driver/sector_tables.h"
#include "driver/source.h"
#include "host/host_path.h"
#include "image/disc_image.h"
#include "vardpack/disc_entries.h"
#include "vardpack/image_source.h"

namespace {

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
            const int64_t sectorBytes = int64_t{e.sectors} * imageSectorSize;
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
        position = end == damagedBlock ? damagedBlock : (end + imageSectorSize - 1) & ~(imageSectorSize - 1);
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
    return sectors * imageSectorSize;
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
    const std::string what = pw.shownSources[f] + ": ";
    const int64_t limit = archiveLimit(f);
    const int64_t size = sourceSize(source);
    const char* byDirectory = source.disc != nullptr ? " by the image's directory" : "";
    if (size > limit) {
        pw.errors.push_back(what + "is " + withThousands(size) + " bytes" + byDirectory + ", more than " +
                            limitText(f));
        return false;
    }
    const int64_t held = source.disc != nullptr ? imageFileHeld(*source.disc, source.image) : size;
    if (held < size) {
        pw.errors.push_back(what + "is " + withThousands(size) + " bytes" + byDirectory +
                            ", but the image holds only " + withThousands(held) + " of them");
        return false;
    }
    // For an image output the image's sectors of the file are read again
    // by the plan and the copy: read ahead (a CHD's hunks decompressed on
    // worker threads), they are kept for both.
    if (source.disc != nullptr && toImage(pw.options) && !readImageFileAhead(*source.disc, source.image)) {
        pw.errors.push_back("not enough memory");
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
    // A read that stops short inside what the directory and the image hold
    // is damaged data (a CHD's hunk that does not decompress): the file
    // would come out cut short.
    if (done < size && source.disc != nullptr) {
        pw.errors.push_back(what + "cannot be read: the image's data is damaged after " + withThousands(done) +
                            " of its " + withThousands(size) + " bytes");
        bytes.clear();
        return false;
    }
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

}  // namespace

bool loadDisc(PackWorkspace& pw) {
    ImageSource disc{};
    const bool loaded = loadDisc(pw, disc);
    closeDiscImage(disc.image);
    return loaded;
}

bool loadDisc(PackWorkspace& pw, ImageSource& disc) {
    // A disc image is opened at the first file, unless it is open already,
    // and read for all three.
    DiscImage& image = disc.image;
    for (int32_t f = 0; f < sourceFileCount; ++f) {
        SourceFile source{};
        const WholeSourceOpen opened =
            openWholeSource(source, image, pw.disc.place, "OLM", sourceFileName(f), pw.shownSources[f]);
        const std::string what = pw.shownSources[f] + ": ";
        if (opened == wholeSourceOpened) {
            if (source.disc != nullptr) {
                disc.archives[f] = source.image;
                disc.found[f] = true;
            }
            readArchive(pw, f, source);
        } else if (opened == wholeSourceNotAFile) {
            pw.errors.push_back(what + "not a regular file; " + sourceFileName(f) +
                                " is read whole and may be at most " + withThousands(archiveLimit(f)) + " bytes");
        } else if (image.chdRefusal != ChdRefusal::none) {
            // A CHD that the reader refuses: one line that says why, for
            // the image rather than for each of its files.
            pw.errors.push_back(shownPath(pw.disc.place) + ": " + chdRefusalText(image.chdRefusal));
            closeSourceFile(source);
            break;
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
        pw.errors.push_back("not enough memory");
        return false;
    }
    findEntries(pw, ws);
    giveBackWorkspace(ws);
    return true;
}
