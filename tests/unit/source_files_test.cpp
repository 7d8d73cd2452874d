// Opening the disc's source files through the drive mapping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "driver/source.h"
#include "tests/support/folders.h"
#include "tests/support/test_image.h"

namespace fs = std::filesystem;

namespace {

int32_t openDescriptors() {
    int32_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// A source that is opened while one is still open closes the first: a run
// holds at most one source file, however its procedures are called.
TEST(SourceFiles, OpeningASourceClosesTheOneStillOpen) {
    const fs::path disc = freshFolder("source-disc");
    fs::create_directories(disc / "OLM");
    for (const char* name : {"EVEGRAPH.BIN", "SD.BIN"}) std::ofstream(disc / "OLM" / name) << "data";
    ASSERT_EQ(setenv("VARD_DRIVE_T", disc.c_str(), 1), 0);

    SourceFile source{};
    DiscImage image{};
    std::string shown;
    const int32_t before = openDescriptors();
    ASSERT_TRUE(openSourceFile(source, image, "T:\\OLM\\EVEGRAPH.BIN", shown));
    ASSERT_TRUE(openSourceFile(source, image, "T:\\OLM\\SD.BIN", shown));
    EXPECT_EQ(openDescriptors(), before + 1);
    // A failed open leaves nothing open either.
    EXPECT_FALSE(openSourceFile(source, image, "T:\\OLM\\FGTGRAPH.BIN", shown));
    EXPECT_EQ(source.file, nullptr);
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(shown, (disc / "OLM" / "FGTGRAPH.BIN").string());
    unsetenv("VARD_DRIVE_T");
}

// Sources in a disc image share the one open image: it is opened at the
// first, stays open when a source is closed or a file is not in it, and is
// another image's place only when the drive names another image.
TEST(SourceFiles, SourcesInAnImageShareItsOneOpenFile) {
    const fs::path folder = freshFolder("source-image");
    DiscPlan withoutFgt;
    withoutFgt.recordNames[1] = "OTHER.BIN;1";
    const TestDisc disc = makeDisc(withoutFgt);
    const fs::path first = writeFile(folder / "first.iso", disc.iso);
    const fs::path second = writeFile(folder / "second.iso", makeDisc().iso);
    ASSERT_EQ(setenv("VARD_DRIVE_T", first.c_str(), 1), 0);

    SourceFile source{};
    DiscImage image{};
    std::string shown;
    const int32_t before = openDescriptors();
    ASSERT_TRUE(openSourceFile(source, image, "T:\\OLM\\EVEGRAPH.BIN", shown));
    EXPECT_EQ(source.disc, &image);
    EXPECT_EQ(image.path, first);
    std::FILE* const opened = image.file;
    EXPECT_EQ(openDescriptors(), before + 1);
    EXPECT_FALSE(openSourceFile(source, image, "T:\\OLM\\FGTGRAPH.BIN", shown));
    EXPECT_EQ(shown, (first / "OLM" / "FGTGRAPH.BIN").string());
    EXPECT_EQ(source.disc, nullptr);
    ASSERT_TRUE(openSourceFile(source, image, "T:\\OLM\\SD.BIN", shown));
    EXPECT_EQ(image.file, opened);
    EXPECT_EQ(openDescriptors(), before + 1);
    Bytes sd(200, 0);
    EXPECT_EQ(readSourceFile(source, sd.data(), 200), 100);
    sd.resize(100);
    EXPECT_EQ(sd, disc.files[2]);
    closeSourceFile(source);
    EXPECT_EQ(image.file, opened);
    EXPECT_EQ(openDescriptors(), before + 1);

    ASSERT_EQ(setenv("VARD_DRIVE_T", second.c_str(), 1), 0);
    ASSERT_TRUE(openSourceFile(source, image, "T:\\OLM\\FGTGRAPH.BIN", shown));
    EXPECT_EQ(image.path, second);
    EXPECT_EQ(openDescriptors(), before + 1);
    closeSourceFile(source);
    closeDiscImage(image);
    EXPECT_EQ(openDescriptors(), before);
    unsetenv("VARD_DRIVE_T");
}

}  // namespace
