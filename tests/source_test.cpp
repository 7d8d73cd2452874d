// Opening the disc's source files through the drive mapping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "driver/source.h"
#include "tests/folders.h"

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

}  // namespace
