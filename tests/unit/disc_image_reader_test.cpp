// The disc image reader on small images built here, field by field: the
// volume descriptors, the directory records, the raw sector framings and
// CUE sheets, and a table of damaged images.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/disc_layout.h"
#include "image/cue_sheet.h"
#include "image/disc_image.h"
#include "tests/support/folders.h"
#include "tests/support/test_image.h"

namespace {

// The size of a sector's user data, the unit of extents and of the offsets computed below. It must
// stay a non-negative constant expression, because size_t{S} further down would otherwise be a
// narrowing conversion and not compile.
constexpr int32_t S = imageSectorSize;

// Binary mode keeps the line ends of the sheet as they are written in the string. The stream is a
// temporary, so it is flushed and closed at the end of the statement and the sheet can be opened
// right after the call.
void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Opens `path` inside the image and reads it through in reads of `chunk`
// bytes, as the run does; the bytes, or nothing if the open fails. Checks
// that no read delivers more than it was asked for or writes past what it
// delivered.
std::optional<Bytes> readThrough(DiscImage& image, const char* path, int32_t chunk) {
    ImageFile file{};
    if (!findImageFile(image, path, file)) return std::nullopt;
    Bytes all;
    // One byte more than is asked for, so that even a full read has a byte behind it that must
    // stay untouched: with a chunk of 3000, buffer[3000].
    Bytes buffer(static_cast<size_t>(chunk) + 1);
    for (;;) {
        // Refilled before every read, because bytes left from the read before would look like
        // writes past a shorter delivery, such as the last piece of a file.
        std::fill(buffer.begin(), buffer.end(), 0xCC);
        // No offset is passed: successive calls must carry on where the last one stopped. A file
        // of 5000 bytes read by 3000 gives 3000, then 2000, then 0.
        const int32_t got = readImageFile(image, file, buffer.data(), chunk);
        // EXPECT and not ASSERT here, as the fatal macros return without a value and so compile
        // only in functions that return void.
        EXPECT_GE(got, 0);
        EXPECT_LE(got, chunk);
        // Zero is the end of the file. A negative count has been reported above and must not reach
        // the size_t conversion below.
        if (got <= 0) break;
        for (size_t i = static_cast<size_t>(got); i < buffer.size(); ++i)
            if (buffer[i] != 0xCC) ADD_FAILURE() << "byte " << i << " written past the delivery of " << got;
        all.insert(all.end(), buffer.begin(), buffer.begin() + got);
    }
    // A file that was found but delivers nothing comes back as empty bytes, which callers can tell
    // from the nullopt of a failed open.
    return all;
}

TEST(DiscImage, ReadsTheFilesOfEveryFramingRecognisedFromItsContent) {
    const std::filesystem::path folder = freshFolder("image-framings");
    const TestDisc disc = makeDisc();
    for (const TestFraming& f : framings) {
        SCOPED_TRACE(f.name);
        // One name for all of them: the content tells the framing, not the name.
        Opened image(writeFile(folder / "disc.iso", frame(disc.iso, f)));
        ASSERT_NE(image.file, nullptr);
        EXPECT_EQ(image.layout.sectorBytes, f.sectorBytes);
        EXPECT_EQ(image.layout.dataOffset, f.dataOffset);
        // No sheet is involved and the track begins with the file, so sector 0 lies at byte 0 in
        // every framing.
        EXPECT_EQ(image.layout.trackStart, 0);
        for (int k = 0; k < 3; ++k) {
            // 3000 is no multiple of the sector size, so a read ends inside a sector and the next
            // one starts there.
            const std::optional<Bytes> bytes = readThrough(image.image, filePaths[k], 3000);
            ASSERT_TRUE(bytes.has_value()) << filePaths[k];
            EXPECT_EQ(*bytes, disc.files[k]) << filePaths[k];
        }
    }
}

TEST(DiscImage, ReadsInAnyPieceSizeAndNoFurtherThanTheRecordedSize) {
    const std::filesystem::path folder = freshFolder("image-pieces");
    const TestDisc disc = makeDisc();
    // One framing where the user data of successive sectors is contiguous, and one of 2352-byte
    // sectors where a read that crosses a sector boundary has to step over the 304 bytes between
    // two runs of user data.
    for (const TestFraming* f : {&framings[0], &framings[2]}) {
        Opened image(writeFile(folder / "disc.img", frame(disc.iso, *f)));
        ASSERT_NE(image.file, nullptr);
        // Sizes just below, at and just above one sector move the end of a read across the
        // boundary from both sides. The last two are larger than the longest file, 5000 bytes, so
        // one read must stop short at the recorded size.
        for (const int32_t chunk : {1, 7, 2047, 2048, 2049, 6144, 102400}) {
            SCOPED_TRACE(std::string(f->name) + ", reads of " + std::to_string(chunk));
            for (int k = 0; k < 3; ++k) {
                const std::optional<Bytes> bytes = readThrough(image.image, filePaths[k], chunk);
                ASSERT_TRUE(bytes.has_value());
                EXPECT_EQ(*bytes, disc.files[k]) << "the filler after the file is not delivered";
            }
        }
    }
}

TEST(DiscImage, MatchesNamesWithoutRegardToCaseWithOrWithoutTheVersion) {
    // The wrong names differ from the right one by a character at the end or the start: a
    // comparison of prefixes alone would accept SD.BINX for SD.BIN and SD.BIN;12 for SD.BIN;1, and
    // one of suffixes XSD.BIN;1.
    const struct {
        const char* recorded;  // SD.BIN's identifier in the image
        bool found;
    } cases[] = {
        {"SD.BIN;1", true}, {"SD.BIN", true}, {"sd.bin;1", true}, {"Sd.Bin", true},
        {"SD.BI", false},   {"SD.BINX", false}, {"SD.BIN;12", false}, {"XSD.BIN;1", false},
    };
    const std::filesystem::path folder = freshFolder("image-names");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recorded);
        DiscPlan plan;
        // The directory is recorded in lower case and asked for as OLM, so the folder part of the
        // path must match without regard to case as well.
        plan.directoryName = "olm";
        plan.recordNames[2] = c.recorded;
        const TestDisc disc = makeDisc(plan);
        Opened image(writeFile(folder / "disc.iso", disc.iso));
        ASSERT_NE(image.file, nullptr);
        const std::optional<Bytes> bytes = readThrough(image.image, "OLM/SD.BIN", 2048);
        EXPECT_EQ(bytes.has_value(), c.found);
        // The second condition keeps a failed expectation above from going on to dereference an
        // empty optional.
        if (c.found && bytes) {
            EXPECT_EQ(*bytes, disc.files[2]);
        }
        // Its record is not renamed, so finding it shows that a missing SD.BIN is down to the name
        // and not to a directory that cannot be read.
        EXPECT_TRUE(readThrough(image.image, "OLM/EVEGRAPH.BIN", 2048).has_value());
    }
}

TEST(DiscImage, ReadsDirectoryRecordsAndDescriptorsAsRecorded) {
    const struct {
        const char* name;
        // Applied to the plan before the image is built, so these images are laid out with the
        // change in mind. The damage test below instead alters bytes of a finished image.
        std::function<void(DiscPlan&)> change;
    } cases[] = {
        // Rock Ridge entries after the identifier (and its padding byte): the
        // record length, not the identifier, leads to the next record.
        {"system use area", [](DiscPlan& p) { p.systemUse = Bytes{'R', 'R', 5, 1, 0x89, 'N', 'M', 9, 1, 0, 'x', 'y', 'z'}; }},
        // Enough records ahead that the files' records begin OLM's second
        // sector, after the zero bytes that end the first.
        {"records in the second sector", [](DiscPlan& p) { p.recordsAhead = 45; }},
        // An extended attribute record ahead of the data: the data begins that
        // many sectors after the extent.
        {"extended attribute record", [](DiscPlan& p) { p.xar = 1; }},
        // A boot record and a supplementary (Joliet) descriptor ahead of the
        // primary one.
        {"descriptors ahead of the primary", [](DiscPlan& p) { p.descriptorsBefore = {0, 2}; }},
    };
    const std::filesystem::path folder = freshFolder("image-records");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiscPlan plan;
        c.change(plan);
        const TestDisc disc = makeDisc(plan);
        // Guards the case itself: if the records ahead no longer filled the first sector, the test
        // would still pass but without crossing a sector boundary in the directory.
        if (plan.recordsAhead > 0) {
            ASSERT_GE(disc.fileRecords[0], (disc.directorySector + 1) * size_t{S});
        }
        Opened image(writeFile(folder / "disc.iso", disc.iso));
        ASSERT_NE(image.file, nullptr);
        for (int k = 0; k < 3; ++k) {
            const std::optional<Bytes> bytes = readThrough(image.image, filePaths[k], 4096);
            ASSERT_TRUE(bytes.has_value()) << filePaths[k];
            EXPECT_EQ(*bytes, disc.files[k]) << filePaths[k];
        }
    }
}

// One change to a good image each, and what becomes of the three files: -1
// for an open that fails, else the number of bytes that reading it through
// delivers.
TEST(DiscImage, DamagedFileSystemsFailTheOpenOrDeliverWhatIsThere) {
    using Change = std::function<void(TestDisc&)>;
    // Makes a change that shortens the image to the given length. The length is captured by value,
    // since the returned lambda outlives the parameter.
    auto cut = [](size_t bytes) { return [bytes](TestDisc& d) { d.iso.resize(bytes); }; };
    // The byte position in the plain image; the sector is widened before the multiplication so
    // that the product is not formed in 32 bits.
    auto sectorOf = [](uint32_t sector, size_t offset) { return static_cast<size_t>(sector) * S + offset; };
    const TestDisc good = makeDisc();
    // Everything from SD.BIN's first sector to the end of the image. That is what can be delivered
    // when the recorded size is raised to 1000000, and it is more than the file's own 100 bytes.
    const int32_t sdTail = static_cast<int32_t>(good.iso.size() - sectorOf(good.fileSectors[2], 0));
    const struct {
        const char* name;
        // The changes address a directory record by byte: 0 is its length, 2 the extent, 10 the
        // size, 25 the flags, 26 the interleave unit, 32 the name's length and 33 the name.
        Change change;
        // In the order of filePaths. Damage to the structure of a record ends the search there: a
        // bad length in the second record leaves {5000, -1, -1}, as the first file is matched
        // before it is reached. A record that is well formed but cannot be read as a file, such as
        // one in several extents, costs that file alone and gives {-1, 4096, 100}.
        int32_t expected[3];
    } cases[] = {
        {"root extent past the end", [](TestDisc& d) { put32Both(d.iso, d.rootRecord + 2, 100000); }, {-1, -1, -1}},
        {"root record shorter than 34 bytes", [](TestDisc& d) { d.iso[d.rootRecord] = 20; }, {-1, -1, -1}},
        {"root not a directory", [](TestDisc& d) { d.iso[d.rootRecord + 25] = 0; }, {-1, -1, -1}},
        {"OLM points back at the root",
         [](TestDisc& d) {
             // Extent and size are both replaced, so OLM becomes a valid directory with the root's
             // records. The search must end without a match, as the files' names are not among
             // them.
             put32Both(d.iso, d.directoryRecord + 2, d.rootSector);
             put32Both(d.iso, d.directoryRecord + 10, S);
         },
         {-1, -1, -1}},
        {"OLM not a directory", [](TestDisc& d) { d.iso[d.directoryRecord + 25] = 0; }, {-1, -1, -1}},
        {"OLM's size runs far past the end, a name missing",
         [](TestDisc& d) {
             // The largest size the field can hold. Taken at its word it would lead the search far
             // beyond the image, so the end of the image has to stop it.
             put32Both(d.iso, d.directoryRecord + 10, 0xFFFFFFFFu);
             // Renames the last file's record, so that looking for SD.BIN finds no match and has
             // to go on past the real records.
             d.iso[d.fileRecords[2] + 33] = 'X';
         },
         {5000, 4096, -1}},
        {"OLM's size cuts the last record short",
         [](TestDisc& d) { put32Both(d.iso, d.directoryRecord + 10, static_cast<uint32_t>(d.fileRecords[2] % S + 20)); },
         {5000, 4096, -1}},
        {"a name length that runs past its record", [](TestDisc& d) { d.iso[d.fileRecords[1] + 32] = 200; },
         {5000, -1, -1}},
        {"a record length below 34", [](TestDisc& d) { d.iso[d.fileRecords[1]] = 10; }, {5000, -1, -1}},
        {"a file's extent past the end", [](TestDisc& d) { put32Both(d.iso, d.fileRecords[0] + 2, 1000); },
         {-1, 4096, 100}},
        {"a file's size past the end", [](TestDisc& d) { put32Both(d.iso, d.fileRecords[2] + 10, 1000000); },
         {5000, 4096, sdTail}},
        {"a file in several extents", [](TestDisc& d) { d.iso[d.fileRecords[0] + 25] = 0x80; }, {-1, 4096, 100}},
        {"a file recorded interleaved", [](TestDisc& d) { d.iso[d.fileRecords[2] + 26] = 1; }, {5000, 4096, -1}},
        {"a file marked as a directory", [](TestDisc& d) { d.iso[d.fileRecords[1] + 25] = 0x02; }, {5000, -1, 100}},
        {"cut inside SD.BIN", cut(sectorOf(good.fileSectors[2], 60)), {5000, 4096, 60}},
        {"cut inside EVEGRAPH.BIN", cut(sectorOf(good.fileSectors[0], 3000)), {3000, -1, -1}},
        {"cut inside the root directory", cut(sectorOf(good.rootSector, 100)), {-1, -1, -1}},
        {"cut inside the primary descriptor", cut(good.descriptor + 1000), {-1, -1, -1}},
        {"no primary descriptor before the terminator", [](TestDisc& d) { d.iso[d.descriptor] = 2; }, {-1, -1, -1}},
        {"no primary descriptor and no terminator",
         [](TestDisc& d) {
             // The type byte of the primary descriptor, and on the next line that of the
             // terminator one sector later. With neither left, the search for a descriptor has to
             // come to an end by other means.
             d.iso[d.descriptor] = 2;
             d.iso[d.descriptor + S] = 2;
         },
         {-1, -1, -1}},
        {"a logical block of 512 bytes", [](TestDisc& d) { put16Both(d.iso, d.descriptor + 128, 512); }, {-1, -1, -1}},
    };
    const std::filesystem::path folder = freshFolder("image-damaged");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new copy for each case, so that damage does not add up; the untouched original also
        // supplies the contents compared below.
        TestDisc disc = good;
        c.change(disc);
        Opened image(writeFile(folder / "disc.iso", disc.iso));
        // The image itself opens in every case, even without a usable primary descriptor. Damage
        // to the file system shows up only when a file is looked for.
        ASSERT_NE(image.file, nullptr);
        for (int k = 0; k < 3; ++k) {
            const std::optional<Bytes> bytes = readThrough(image.image, filePaths[k], 6144);
            // A failed open counts as -1, so it cannot be confused with a file that opens and
            // delivers 0 bytes.
            EXPECT_EQ(bytes ? static_cast<int32_t>(bytes->size()) : -1, c.expected[k]) << sourceFileName(k);
            if (bytes) {
                // Compares the common part: with the size raised, more is delivered than the file
                // holds, and with a cut, less. The length has been checked above.
                const size_t compared = std::min(bytes->size(), good.files[k].size());
                EXPECT_TRUE(std::equal(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(compared),
                                       good.files[k].begin()))
                    << sourceFileName(k);
            }
        }
    }
}

// Damage to the framing of raw images: a sector 16 that is not recognised
// is no image at all; a cut gives the user data up to the cut.
TEST(DiscImage, DamagedRawFramingsAreNoImageOrDeliverUpToTheCut) {
    const TestDisc disc = makeDisc();
    const TestFraming& mode1 = framings[1];
    const TestFraming& mode2 = framings[2];
    const TestFraming& sub = framings[4];
    // Where raw sector 16 begins, the one that holds the first volume descriptor. From there, byte
    // 5 lies in the sync pattern and byte 15 is the mode.
    const size_t at16 = 16 * 2352;
    const size_t sdSector = disc.fileSectors[2];
    const struct {
        const char* name;
        const TestFraming& framing;
        std::function<void(Bytes&)> change;
        // The mode byte has to agree with the place of the data: mode 1 with data at offset 16,
        // mode 2 with data at 24. Swapping the byte alone is enough to make the image
        // unrecognised.
        bool opens;
        // What SD.BIN still delivers. A cut behind the 2048 bytes of user data, in the ECC or the
        // subchannel, costs nothing and leaves all 100; one at 24 + 60 leaves 60. Where the image
        // opens, 0 means that the file cannot be opened.
        int32_t sdBytes;
    } cases[] = {
        {"sync broken at sector 16", mode1, [=](Bytes& b) { b[at16 + 5] = 0; }, false, 0},
        {"mode byte 0 at sector 16", mode1, [=](Bytes& b) { b[at16 + 15] = 0; }, false, 0},
        {"mode byte 2 in a MODE1 image", mode1, [=](Bytes& b) { b[at16 + 15] = 2; }, false, 0},
        {"mode byte 1 in a MODE2 image", mode2, [=](Bytes& b) { b[at16 + 15] = 1; }, false, 0},
        {"cut before sector 16", mode2, [=](Bytes& b) { b.resize(at16 - 1); }, false, 0},
        {"cut inside SD.BIN's data", mode2, [=](Bytes& b) { b.resize(sdSector * 2352 + 24 + 60); }, true, 60},
        {"cut inside the last sector's ECC", mode1, [=](Bytes& b) { b.resize(sdSector * 2352 + 16 + 2048 + 9); }, true,
         100},
        {"cut inside the last sector's subchannel", sub, [=](Bytes& b) { b.resize(b.size() - 40); }, true, 100},
        {"cut inside the last sector's header", mode1, [=](Bytes& b) { b.resize(sdSector * 2352 + 10); }, true, 0},
    };
    const std::filesystem::path folder = freshFolder("image-raw-damaged");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes raw = frame(disc.iso, c.framing);
        c.change(raw);
        Opened image(writeFile(folder / "disc.bin", raw));
        ASSERT_EQ(image.file != nullptr, c.opens);
        if (!c.opens) continue;
        // The cuts that leave an image that opens all fall in SD.BIN's sector or behind its data,
        // so this earlier file must be whole. Comparing the optional directly also fails when the
        // file did not open.
        EXPECT_EQ(readThrough(image.image, "OLM/EVEGRAPH.BIN", 2048), disc.files[0]);
        const std::optional<Bytes> sd = readThrough(image.image, "OLM/SD.BIN", 2048);
        if (c.sdBytes == 0) {
            EXPECT_FALSE(sd.has_value()) << "its extent now begins past the end";
        } else {
            ASSERT_TRUE(sd.has_value());
            // The delivered bytes must be the beginning of the file, with nothing appended in
            // place of what was cut off.
            EXPECT_EQ(*sd, Bytes(disc.files[2].begin(), disc.files[2].begin() + c.sdBytes));
        }
    }
}

TEST(CueSheet, FindsTheFirstDataTrackItsFileAndItsStart) {
    const struct {
        const char* name;
        const char* text;
        // Where this is false the remaining columns are placeholders and are not compared.
        bool found;
        const char* file;
        int32_t sectorBytes;
        // Where user data begins in a stored sector. For MODE2/2336 it is 8 and not 24, since
        // those sectors are stored without the 16 bytes of sync and header.
        int32_t dataOffset;
        // The time of INDEX 01 in sectors, at 75 to the second: 00:02:00 is 150, and 01:00:05 is
        // 60 * 75 + 5 = 4505. INDEX 00 does not count, and a missing or malformed time gives 0.
        int64_t startSector;
    } cases[] = {
        {"one MODE1/2352 track", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n", true,
         "disc.bin", 2352, 16, 0},
        {"MODE2/2352", "FILE \"a b.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", true, "a b.bin", 2352, 24,
         0},
        {"MODE2/2336", "FILE x.bin BINARY\nTRACK 01 MODE2/2336\n", true, "x.bin", 2336, 8, 0},
        {"MODE1/2048, lower case, unquoted, a start of two seconds",
         "file disc.iso binary\n track 1 mode1/2048\n index 1 00:02:00\n", true, "disc.iso", 2048, 0, 150},
        {"byte order mark and CR LF line ends",
         "\xEF\xBB\xBF" "FILE \"d.bin\" BINARY\r\n  TRACK 01 MODE1/2448\r\n    INDEX 01 01:00:05\r\n", true, "d.bin",
         2448, 16, 4505},
        {"audio first in its own file",
         "FILE \"a.wav\" WAVE\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\nFILE \"d.bin\" BINARY\n TRACK 02 MODE2/2352\n"
         "  INDEX 00 00:00:00\n  INDEX 01 00:02:00\n",
         true, "d.bin", 2352, 24, 150},
        {"a later track's index is not the data track's",
         "FILE \"d.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n TRACK 02 AUDIO\n  INDEX 01 10:00:00\n",
         true, "d.bin", 2352, 16, 0},
        {"a time that is not one", "FILE d.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:x0:00\n", true, "d.bin", 2352,
         16, 0},
        {"only audio", "FILE \"a.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n", false, "", 0, 0, 0},
        {"a track before any file", "TRACK 01 MODE1/2352\nFILE \"d.bin\" BINARY\n", false, "", 0, 0, 0},
        {"an unknown mode", "FILE \"d.bin\" BINARY\nTRACK 01 MODE3/2352\n", false, "", 0, 0, 0},
        {"empty", "", false, "", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CueTrack track{};
        // The text goes in with its length, without the terminating zero. The empty sheet is
        // therefore a length of 0.
        ASSERT_EQ(parseCueSheet(c.text, std::strlen(c.text), track), c.found);
        if (!c.found) continue;
        EXPECT_EQ(track.fileName, c.file);
        EXPECT_EQ(track.sectorBytes, c.sectorBytes);
        EXPECT_EQ(track.dataOffset, c.dataOffset);
        EXPECT_EQ(track.startSector, c.startSector);
    }
}

TEST(CueSheet, OpensTheImageItNames) {
    const TestDisc disc = makeDisc();
    const struct {
        const char* name;
        const char* cue;          // the sheet, in folder/
        const char* imageName;    // where the image is written, under folder/
        // The framing the image is really written in. It can differ from what the sheet says: the
        // case of the overruled mode names MODE1/2352 for an image with 2448-byte sectors.
        const TestFraming& framing;
        int32_t leadSectors;      // sectors of other data ahead of the track
        // A sheet that names itself or a folder has to be refused although the path exists, just
        // like one whose file is missing.
        bool opens;
    } cases[] = {
        {"the image's name in another case", "FILE \"DISC.BIN\" BINARY\nTRACK 01 MODE1/2352\n", "disc.bin", framings[1],
         0, true},
        {"in a subfolder", "FILE \"data/Disc.Bin\" BINARY\nTRACK 01 MODE2/2352\n", "data/disc.bin", framings[2], 0, true},
        {"a track that starts three sectors in", "FILE \"disc.bin\" BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:03\n",
         "disc.bin", framings[3], 3, true},
        {"a mode that the content overrules", "FILE \"disc.bin\" BINARY\nTRACK 01 MODE1/2352\n", "disc.bin",
         framings[4], 0, true},
        {"a file that is not there", "FILE \"other.bin\" BINARY\nTRACK 01 MODE1/2352\n", "disc.bin", framings[1], 0,
         false},
        {"the sheet itself", "FILE \"disc.cue\" BINARY\nTRACK 01 MODE1/2352\n", "disc.bin", framings[1], 0, false},
        {"a folder", "FILE \"data\" BINARY\nTRACK 01 MODE1/2352\n", "data/disc.bin", framings[1], 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Asked for again in each case, so that an image written by an earlier case is not there
        // to be found by a sheet that should fail.
        const std::filesystem::path folder = freshFolder("image-cue");
        // Made in every case: the subfolder images need it to be written to, and the sheet that
        // names a folder needs one that exists.
        std::filesystem::create_directories(folder / "data");
        // Filler ahead of the track that is neither a sync pattern nor a descriptor. With three
        // sectors of 2336 bytes, the track begins at byte 7008, and a reader that ignored INDEX 01
        // would look for sector 16 in the wrong place.
        Bytes image(static_cast<size_t>(c.leadSectors * c.framing.sectorBytes), 0x33);
        const Bytes framed = frame(disc.iso, c.framing);
        image.insert(image.end(), framed.begin(), framed.end());
        writeFile(folder / c.imageName, image);
        writeText(folder / "disc.cue", c.cue);
        Opened opened(folder / "disc.cue");
        ASSERT_EQ(opened.file != nullptr, c.opens);
        if (!c.opens) continue;
        // Compared with the real framing and not with the sheet, which settles that the content
        // has the last word.
        EXPECT_EQ(opened.layout.sectorBytes, c.framing.sectorBytes);
        // The layout keeps the start in bytes, while the parsed sheet gives it in sectors.
        EXPECT_EQ(opened.layout.trackStart, c.leadSectors * c.framing.sectorBytes);
        EXPECT_EQ(readThrough(opened.image, "OLM/FGTGRAPH.BIN", 2048), disc.files[1]);
    }
}

TEST(DiscImage, AFileThatIsNeitherImageNorSheetDoesNotOpen) {
    const std::filesystem::path folder = freshFolder("image-neither");
    // The images of 40 sectors are long enough to have a sector 16, so they are refused for what
    // they contain and not for their length.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}},
        {"zeros", Bytes(40 * S, 0)},
        {"CD001 one sector too early", [] {
             Bytes b(40 * S, 0);
             // Byte 1 of a descriptor, after its type, is where the identifier belongs. Here it
             // stands in sector 15, and a reader that searched for the text instead of checking
             // sector 16 would accept it.
             std::memcpy(&b[15 * S + 1], "CD001", 5);
             return b;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Opened image(writeFile(folder / "disc.iso", c.bytes));
        EXPECT_EQ(image.file, nullptr);
    }
    // A path at which nothing was written must give a null file.
    Opened none(folder / "missing.iso");
    EXPECT_EQ(none.file, nullptr);
    // Opening a folder for reading can succeed on some platforms, Linux among them, and fail only
    // at the first read, so this is a case apart from the missing file.
    Opened directory(folder);
    EXPECT_EQ(directory.file, nullptr);
}

}  // namespace
