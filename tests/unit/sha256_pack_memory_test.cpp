// vardpack's memory: what it keeps of the disc's pictures instead of the
// pictures (their SHA-256 digests, checked against the published examples
// of FIPS 180-4, fed whole and in pieces of every size, both ways of
// compressing), the new archives as the disc's bytes with the ranges that
// change, and the packing while the run over the disc goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sched.h>

#include "common/sha256.h"
#include "tests/support/fixture_disc.h"
#include "tests/support/folders.h"
#include "vardpack/pack_run.h"
#include "vardpack/rebuild.h"
#include "vardpack/assemble.h"
#include "vardpack/disc_entries.h"
#include "vardpack/disc_load.h"
#include "vardpack/pack_threads.h"

namespace {

std::string hex(const uint8_t (&digest)[sha256Bytes]) {
    std::string text;
    char pair[3];
    for (uint8_t b : digest) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

// The digest of `message` fed in pieces of `piece` bytes (0: all at once),
// in plain C++ or with the processor's SHA extensions where it has them.
std::string digestOf(const std::string& message, size_t piece, bool portable = false) {
    Sha256 hash;
    startSha256(hash, portable);
    const auto* bytes = reinterpret_cast<const uint8_t*>(message.data());
    if (piece == 0) piece = message.size() + 1;
    for (size_t at = 0; at < message.size(); at += piece)
        addSha256(hash, bytes + at, std::min(piece, message.size() - at));
    uint8_t digest[sha256Bytes];
    finishSha256(hash, digest);
    return hex(digest);
}

TEST(Sha256, PublishedVectors) {
    const struct {
        std::string message;
        const char* digest;
    } vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 448 bits: the padding needs a second block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.message.size());
        EXPECT_EQ(digestOf(v.message, 0, true), v.digest);
        EXPECT_EQ(digestOf(v.message, 0, false), v.digest);
    }
}

// Every way of cutting a message into pieces gives the same digest, across
// the block boundaries and the point where the length no longer fits the
// last block (55 and 56 bytes).
TEST(Sha256, PiecesOfEverySizeGiveTheSameDigest) {
    for (size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 200u}) {
        std::string message;
        for (size_t i = 0; i < length; ++i) message += static_cast<char>('a' + (i * 7) % 26);
        const std::string whole = digestOf(message, 0, true);
        for (size_t piece = 1; piece <= 70; ++piece) {
            ASSERT_EQ(digestOf(message, piece, true), whole) << length << " " << piece;
            ASSERT_EQ(digestOf(message, piece, false), whole) << length << " " << piece;
        }
    }
    EXPECT_NE(digestOf(std::string(55, 'a'), 0), digestOf(std::string(56, 'a'), 0));
}

// The two ways of compressing agree on many blocks of varied bytes, as a
// picture's rows are hashed.
TEST(Sha256, TheProcessorsExtensionsGiveThePortableDigest) {
    if (!sha256HasExtensions()) GTEST_SKIP() << "the processor has no SHA extensions";
    std::string message;
    uint32_t state = 1;
    for (int i = 0; i < 72758; ++i) {
        state = state * 1664525u + 1013904223u;
        message += static_cast<char>(state >> 24);
    }
    EXPECT_EQ(digestOf(message, 0, false), digestOf(message, 0, true));
    EXPECT_EQ(digestOf(message, 4096, false), digestOf(message, 4096, true));
}

// Edits entries 0, 5, 300, 600 and 660 (a sheet): one pixel byte of each
// changed.
bool editFive(PackWorkspace&, int32_t n, const Picture& own, EditedPicture& edited, void*) {
    if (n != 0 && n != 5 && n != 300 && n != 600 && n != 660) return false;
    std::memcpy(edited.palette, own.palette, static_cast<size_t>(2 * own.colourCount));
    std::memcpy(edited.pixels, own.rows, static_cast<size_t>(pictureRowBytes(own) * own.height));
    edited.pixels[100] ^= 1;
    return true;
}

struct FixtureRun : ::testing::Test {
    void SetUp() override {
        disc = freshFolder("pack-memory-disc");
        writeFixtureDisc(disc);
        pw = new PackWorkspace{};
        ASSERT_TRUE(takePackWorkspace(*pw));
        pw->disc.place = disc;
        ASSERT_TRUE(loadDisc(*pw)) << (pw->errors.empty() ? "" : pw->errors[0]);
    }
    void TearDown() override {
        giveBackPackWorkspace(*pw);
        delete pw;
        std::filesystem::remove_all(disc);
    }
    std::filesystem::path disc;
    PackWorkspace* pw = nullptr;
};

// The packing starts while the run over the disc goes on, before it is
// known how many entries there are; the caller's progress still gets every
// count in order, each with the total, and the end after them: on one CPU
// (this thread packs each entry as it comes) and on all (packer threads
// beside it).
TEST_F(FixtureRun, ProgressCountsComeInOrderWithTheirTotal) {
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    size_t first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &mine)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    // The packing's calls, "done/total" each, the end as "end total".
    const std::string expected = "1/5 2/5 3/5 4/5 5/5 end 5 ";
    std::string shown;
    PackSinks sinks;
    sinks.context = &shown;
    sinks.progress = [](void* context, PackStep step, int64_t done, int64_t total) {
        std::string& told = *static_cast<std::string*>(context);
        if (step == entryPacked) told += std::to_string(done) + "/" + std::to_string(total) + " ";
        if (step == packingEnded) told += "end " + std::to_string(total) + " ";
        return true;
    };
    pw->sinks = &sinks;
    for (const cpu_set_t* cpus : {&one, &mine}) {
        SCOPED_TRACE(cpus == &one ? "one CPU" : "every CPU of the process");
        for (DiscEntry& e : pw->entries) e.block.clear(), e.state = entryKept;
        ASSERT_EQ(sched_setaffinity(0, sizeof *cpus, cpus), 0);
        shown.clear();
        const bool whole = extractDisc(*pw, editFive, nullptr, 0);
        ASSERT_EQ(sched_setaffinity(0, sizeof mine, &mine), 0);
        ASSERT_TRUE(whole) << (pw->errors.empty() ? "" : pw->errors[0]);
        EXPECT_EQ(shown, expected);
        for (int32_t n : {0, 5, 300, 600, 660}) {
            EXPECT_EQ(pw->entries[n].state, entryEdited) << n;
            EXPECT_FALSE(pw->entries[n].block.empty()) << n;
        }
        EXPECT_EQ(countEntries(*pw, entryEdited), 5);
    }
}

// The new archives are the disc's bytes with ranges: in a tiled archive each
// block packed anew in its entry's place and zeros to the end of its room,
// in SD.BIN the sheets laid out again from the first one packed anew; no
// range where nothing changed, and each file its old length.
TEST_F(FixtureRun, NewArchivesAreTheDiscsBytesWithTheChangedRanges) {
    ASSERT_TRUE(extractDisc(*pw, editFive, nullptr, 0));
    ASSERT_TRUE(rebuildArchives(*pw)) << (pw->errors.empty() ? "" : pw->errors[0]);
    std::vector<ByteRange> wanted[sourceFileCount];
    for (int32_t n = 0; n < firstSheetNumber; ++n) {
        const DiscEntry& e = pw->entries[n];
        if (e.state == entryKept) continue;
        const int64_t length = static_cast<int64_t>(e.block.size());
        wanted[e.file].push_back({e.offset, length, e.block.data()});
        if (length < e.room) wanted[e.file].push_back({e.offset + length, e.room - length, nullptr});
    }
    // Only the edited entries are packed anew: none took bytes from them.
    EXPECT_EQ(countEntries(*pw, entryKept), runPictureCount - 5);
    EXPECT_GE(wanted[0].size(), 3u);  // entries 0, 5 and 300, each with the zeros after it where it is shorter
    EXPECT_GE(wanted[1].size(), 1u);  // entry 600
    for (int32_t f = 0; f < sourceFileCount; ++f) {
        SCOPED_TRACE(f);
        const FileOverlay& file = pw->newFiles[f];
        EXPECT_TRUE(overlayValid(file));
        EXPECT_EQ(file.base, pw->files[f].data());
        EXPECT_EQ(file.size, static_cast<int64_t>(pw->files[f].size()));
        if (f == tiledArchiveCount) continue;
        ASSERT_EQ(file.ranges.size(), wanted[f].size());
        for (size_t k = 0; k < wanted[f].size(); ++k) {
            EXPECT_EQ(file.ranges[k].offset, wanted[f][k].offset) << k;
            EXPECT_EQ(file.ranges[k].count, wanted[f][k].count) << k;
            EXPECT_EQ(file.ranges[k].bytes, wanted[f][k].bytes) << k;
        }
    }
    // Sheet 3 (entry 660) is the first packed anew: the sheets from it on,
    // then zeros to the end of the last one's sector or of the old sheets.
    const FileOverlay& pack = pw->newFiles[tiledArchiveCount];
    ASSERT_GE(pack.ranges.size(), 1u);
    EXPECT_EQ(pack.ranges[0].offset, pw->entries[660].offset);
    EXPECT_EQ(pack.ranges[0].bytes, pw->newSheets.data());
    EXPECT_EQ(pack.ranges[0].count, static_cast<int64_t>(pw->newSheets.size()));
    EXPECT_EQ(pack.ranges[0].offset + pack.ranges[0].count, pw->sheetsEnd);
    EXPECT_LE(pack.ranges.size(), 2u);
    std::vector<uint8_t> block(pw->entries[660].block);
    EXPECT_EQ(std::memcmp(pw->newSheets.data(), block.data(), block.size()), 0);
}

}  // namespace
