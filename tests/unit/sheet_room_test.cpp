// The room of a sheet in SD.BIN: blocks of chosen lengths laid out as the
// extraction finds them (each after the first at a sector boundary), and
// the most bytes a block may have with the others as they are, checked by
// laying the grown block out: the reported room fits, one byte more does
// not; and the same through the new SD.BIN's assembly, which takes an edit
// grown by the report's figure and refuses one a byte longer with where the
// last sheet would end.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver/disc_layout.h"
#include "driver/sector_tables.h"
#include "common/thousands.h"
#include "vardpack/rebuild.h"
#include "vardpack/assemble.h"
#include "vardpack/disc_entries.h"
#include "vardpack/disc_load.h"
#include "vardpack/pack_threads.h"

namespace {

constexpr int64_t sector = imageSectorSize;

int64_t endOf(const std::vector<int64_t>& lengths) {
    return layOutBlocks(lengths.data(), static_cast<int32_t>(lengths.size()), nullptr);
}

TEST(SheetLayout, EachBlockAfterTheFirstBeginsAtASectorBoundary) {
    const std::vector<int64_t> lengths = {1000, 2048, 1, 4097, 3};
    std::vector<int64_t> starts(lengths.size(), -1);
    const int64_t end = layOutBlocks(lengths.data(), static_cast<int32_t>(lengths.size()), starts.data());
    EXPECT_EQ(starts, (std::vector<int64_t>{0, 2048, 4096, 6144, 12288}));
    EXPECT_EQ(end, 12291);
}

// Blocks whose ends lie in every relation to their sectors and limits
// (exactly on a boundary, a byte before or after one, a limit that is not
// a whole sector as where the file is shorter than 102,400 bytes): for
// every block, its room fits and a byte more does not.
TEST(SheetLayout, GrowingABlockByItsRoomFitsAndOneByteMoreDoesNot) {
    const struct {
        const char* what;
        std::vector<int64_t> lengths;
        int64_t limit;
    } cases[] = {
        {"one block", {5000}, 102400},
        {"two blocks, the second one's sector not full", {1000, 1500}, 4000},
        {"blocks ending on boundaries", {2048, 4096, 2048}, 10240},
        {"a block a byte past a boundary", {2049, 100, 2047}, 8192},
        {"the layout ending at the limit", {1000, 1000}, 3048},
        {"a limit inside a sector", {3000, 3000, 700}, 50001},
        {"thirteen sheets in two sectors each", {2886, 4051, 3993, 4010, 3871, 3902, 4017, 4000, 3950, 4077, 3888, 4022, 3700},
         53248},
        {"thirteen sheets with the limit of 102,400 bytes", {7000, 6900, 6000, 8000, 7777, 5000, 6100, 7000, 6543, 6000, 7100,
                                                             5900, 4000}, sheetPackBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_LE(endOf(c.lengths), c.limit) << "the case must fit as it is";
        for (size_t s = 0; s < c.lengths.size(); ++s) {
            SCOPED_TRACE("block " + std::to_string(s));
            const int64_t most = blockMostBytes(c.lengths.data(), static_cast<int32_t>(c.lengths.size()),
                                                static_cast<int32_t>(s), c.limit);
            ASSERT_GE(most, c.lengths[s]);
            std::vector<int64_t> grown = c.lengths;
            grown[s] = most;
            EXPECT_LE(endOf(grown), c.limit);
            grown[s] = most + 1;
            EXPECT_GT(endOf(grown), c.limit);
        }
    }
}

// The bytes after the last block are not what an earlier one may grow by:
// its room is the rest of its last sector and the whole sectors that the
// end leaves, which may be less than those bytes or more.
TEST(SheetLayout, AnEarlierBlocksRoomIsNotTheBytesLeftAfterTheLast) {
    const struct {
        const char* what;
        std::vector<int64_t> lengths;
        int64_t limit;
        int32_t block;
        int64_t room;  // more bytes that fit
    } cases[] = {
        // 1,304 left after the last block, but the first block's sector
        // has only 1,210 more before the second must move a sector on.
        {"less than what is left", {2886, 3000}, 2 * sector + 3000 + 1304, 0, 1210},
        // 452 left, but the first block's sector has 1,048 free bytes.
        {"more than what is left", {1000, 1500}, 4000, 0, 1048},
        {"the last block: what is left", {1000, 1500}, 4000, 1, 452},
        // Two whole sectors and 5 bytes left: the first block takes them
        // and the rest of its own sector.
        {"whole sectors left", {100, 2048}, 2048 + 2048 + 2 * sector + 5, 0, 1948 + 2 * sector},
        {"nothing left", {2048, 10}, 2058, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(blockMostBytes(c.lengths.data(), static_cast<int32_t>(c.lengths.size()), c.block, c.limit) -
                      c.lengths[static_cast<size_t>(c.block)],
                  c.room);
    }
}

// Where the blocks already end past the limit, no block has room: each one's
// most is below its length.
TEST(SheetLayout, ALayoutPastTheLimitLeavesNoRoom) {
    const std::vector<int64_t> lengths = {3000, 3000, 3000};
    const int64_t limit = endOf(lengths) - 1;
    for (int32_t s = 0; s < 3; ++s)
        EXPECT_LT(blockMostBytes(lengths.data(), 3, s, limit), lengths[static_cast<size_t>(s)]) << s;
}

// Where the last of blocks of these lengths ends, worked out here on its
// own: each after the first at the next sector boundary.
int64_t ownLayoutEnd(const std::vector<int64_t>& lengths) {
    int64_t end = 0;
    for (size_t s = 0; s < lengths.size(); ++s) end = (s == 0 ? 0 : (end + sector - 1) / sector * sector) + lengths[s];
    return end;
}

// A run's workspace with an SD.BIN of `fileBytes` bytes whose sheets have
// blocks of `lengths` (their bytes are not read here), all kept.
PackWorkspace* sheetsOf(const std::vector<int64_t>& lengths, int64_t fileBytes) {
    PackWorkspace* pw = new PackWorkspace{};
    pw->files[tiledArchiveCount].assign(static_cast<size_t>(fileBytes), 0x5A);
    std::vector<int64_t> starts(lengths.size());
    layOutBlocks(lengths.data(), static_cast<int32_t>(lengths.size()), starts.data());
    for (int32_t s = 0; s < sheetCount; ++s) {
        DiscEntry& e = pw->entries[firstSheetNumber + s];
        e.file = tiledArchiveCount;
        e.index = s;
        e.offset = starts[static_cast<size_t>(s)];
        e.blockBytes = static_cast<int32_t>(lengths[static_cast<size_t>(s)]);
        e.state = entryKept;
    }
    return pw;
}

// Through the assembly of the new SD.BIN: an edited sheet that grows by
// the figure of its report line is laid out, the file's length kept, its
// block at its place; a byte more and the sheets are refused with where the
// last one then ends. Sheets first, in the middle and last, with SD.BIN
// shorter than 102,400 bytes (not a whole sector) and longer.
TEST(SheetLayout, AnEditGrownByItsReportedRoomIsLaidOutAndOneByteMoreIsRefused) {
    const std::vector<int64_t> lengths = {2886, 4051, 3993, 4010, 3871, 3902, 4017, 4000, 3950, 4077, 3888, 4022, 3700};
    for (const int64_t fileBytes : {int64_t{53248}, int64_t{54001}, int64_t{200000}}) {
        for (const int32_t s : {0, 6, 12}) {
            SCOPED_TRACE("SD.BIN of " + std::to_string(fileBytes) + " bytes, sheet " + std::to_string(s));
            PackWorkspace* pw = sheetsOf(lengths, fileBytes);
            const int32_t n = firstSheetNumber + s;
            DiscEntry& e = pw->entries[n];
            e.state = entryEdited;
            e.block.assign(static_cast<size_t>(lengths[static_cast<size_t>(s)]), 0xC3);
            const int64_t more = sheetMoreBytes(*pw, n);
            ASSERT_GE(more, 0);
            const int64_t limit = std::min<int64_t>(fileBytes, sheetPackBytes);
            std::vector<int64_t> grown = lengths;

            grown[static_cast<size_t>(s)] += more;
            e.block.assign(static_cast<size_t>(grown[static_cast<size_t>(s)]), 0xC3);
            EXPECT_TRUE(assembleSheets(*pw)) << (pw->errors.empty() ? "" : pw->errors.back());
            EXPECT_EQ(pw->sheetsEnd, ownLayoutEnd(grown));
            EXPECT_LE(pw->sheetsEnd, limit);
            const FileOverlay& file = pw->newFiles[tiledArchiveCount];
            EXPECT_EQ(file.size, fileBytes);
            ASSERT_FALSE(file.ranges.empty());
            EXPECT_EQ(file.ranges[0].offset, e.offset);
            EXPECT_EQ(sheetMoreBytes(*pw, n), 0) << "grown by all its room, none is left";

            grown[static_cast<size_t>(s)] += 1;
            e.block.push_back(0xC3);
            EXPECT_FALSE(assembleSheets(*pw));
            const int64_t end = ownLayoutEnd(grown);
            ASSERT_EQ(pw->errors.size(), 1u);
            EXPECT_EQ(pw->errors[0], "SD.BIN: the sheets pack to " + withThousands(end) + " bytes, " +
                                         withThousands(end - limit) + " more than the " + withThousands(limit) +
                                         (limit == sheetPackBytes ? " that are read" : " that the file holds") +
                                         "; edited: " + pictureName(n));
            delete pw;
        }
    }
}

}  // namespace
