// The output set of host/output_set.h on its own: what the calling
// sequence leaves after a commit, after a commit that fails at its second
// file (once the first is in place), after a roll-back, and past the most
// files one set takes, which no output of vardpack reaches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/disk_write.h"
#include "host/output_set.h"
#include "tests/support/folders.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> bytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Writes `text` as the new file whose temporary name addOutput gave.
void writeNew(const fs::path& temporary, const std::string& text) {
    ASSERT_FALSE(temporary.empty());
    ASSERT_TRUE(writeFileToDisk(temporary, text.data(), text.size()));
}

TEST(OutputSet, ACommitPutsEveryNewFileInPlaceAndLeavesNoOtherFile) {
    const fs::path folder = freshFolder("output_set_commit");
    writeFile(folder / "a.bin", bytesOf("old a"));
    OutputSet set;
    const fs::path first = addOutput(set, folder / "a.bin");
    const fs::path second = addOutput(set, folder / "b.bin");
    EXPECT_EQ(first.parent_path(), folder);
    EXPECT_EQ(second.parent_path(), folder);
    EXPECT_NE(first, second);
    writeNew(first, "new a");
    writeNew(second, "new b");
    OutputFailure failure;
    ASSERT_TRUE(commitOutputs(set, failure)) << failure.reason;
    EXPECT_EQ(readBytes(folder / "a.bin"), bytesOf("new a"));
    EXPECT_EQ(readBytes(folder / "b.bin"), bytesOf("new b"));
    EXPECT_EQ(listFiles(folder), "a.bin\nb.bin\n");
    EXPECT_EQ(set.count, 0);
}

// Every way a set can fail: each leaves the old a.bin and c.bin as they
// were, no b.bin, and no temporary or backup file.
TEST(OutputSet, AFailureLeavesEveryTargetAsItWasAndNoTemporaryFile) {
    enum Ending { commitFails, rolledBack };
    struct Case {
        const char* name;
        bool writeSecond;  // false: the second file is never written, so its rename fails
        int added;         // files added: a.bin, b.bin, then c.bin again and again
        Ending ending;
        const char* failedTarget;  // for commitFails
        const char* reason;        // for commitFails; null for what the system says
    };
    const Case cases[] = {
        {"the second rename fails after the first", false, 2, commitFails, "b.bin", nullptr},
        {"a write fails and the caller rolls back", false, 2, rolledBack, "", ""},
        {"more files than one set takes", true, maxReplacedFiles + 1, commitFails, "a.bin", "too many files at once"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = freshFolder("output_set_failure");
        writeFile(folder / "a.bin", bytesOf("old a"));
        writeFile(folder / "c.bin", bytesOf("old c"));
        OutputSet set;
        std::vector<fs::path> temporaries;
        for (int i = 0; i < c.added; ++i)
            temporaries.push_back(addOutput(set, folder / (i == 0 ? "a.bin" : i == 1 ? "b.bin" : "c.bin")));
        writeNew(temporaries[0], "new a");
        if (c.writeSecond)
            for (int i = 1; i < maxReplacedFiles; ++i) writeNew(temporaries[static_cast<size_t>(i)], "new");
        if (c.added > maxReplacedFiles) {
            EXPECT_TRUE(temporaries.back().empty());
        }
        if (c.ending == commitFails) {
            OutputFailure failure;
            EXPECT_FALSE(commitOutputs(set, failure));
            EXPECT_EQ(failure.target, folder / c.failedTarget);
            if (c.reason != nullptr) {
                EXPECT_EQ(failure.reason, c.reason);
            } else {
                EXPECT_FALSE(failure.reason.empty());
            }
            EXPECT_EQ(failure.leftBehind, "");
        } else {
            rollBackOutputs(set);
        }
        EXPECT_EQ(set.count, 0);
        EXPECT_EQ(readBytes(folder / "a.bin"), bytesOf("old a"));
        EXPECT_EQ(readBytes(folder / "c.bin"), bytesOf("old c"));
        EXPECT_EQ(listFiles(folder), "a.bin\nc.bin\n");
    }
}

}  // namespace
