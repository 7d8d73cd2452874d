// The copies that the VCDIFF and BPS writers find, on an image made here:
// new bytes that are old ones from far away (in the patched file, more than
// the near reach from the changes, in another VCDIFF window), old ones a few bytes from their place, new ones
// that repeat new ones before them, and bytes found nowhere. Each kind is
// 64 KiB or more, so a patch that lacks one kind of copy is that much
// larger than the bound; and the patch must give the new image through the
// tool's own appliers and, where it is installed, the common delta tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "patch/patch_apply.h"
#include "patch/patch_file.h"
#include "tests/support/folders.h"
#include "tests/support/run_process.h"
#include "tests/support/memory_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes noise(size_t count, uint64_t seed) {
    Bytes bytes(count);
    uint64_t x = seed;
    for (uint8_t& b : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<uint8_t>(x >> 32);
    }
    return bytes;
}

void addRange(ImagePatch& patch, int64_t offset, const Bytes& bytes) {
    patch.ranges.push_back({offset, static_cast<int64_t>(bytes.size()), patch.bytes.size()});
    patch.bytes.insert(patch.bytes.end(), bytes.begin(), bytes.end());
}

constexpr size_t kib = 1024;
constexpr size_t mib = 1024 * kib;

TEST(PatchWrite, CopiesFromFarNearAndTheNewBytesGiveTheNewImage) {
    const std::filesystem::path folder = freshFolder("patch_write");
    // Nine MiB of noise: two VCDIFF windows.
    const Bytes old = noise(9 * mib + 12345, 1);
    const std::filesystem::path image = writeFile(folder / "image.bin", old);

    ImagePatch patch;
    Bytes target = old;
    const auto place = [&](int64_t offset, const Bytes& bytes) {
        addRange(patch, offset, bytes);
        std::memcpy(target.data() + offset, bytes.data(), bytes.size());
    };
    // 64 KiB found nowhere, then the same again: a copy of new bytes.
    const Bytes fresh = noise(64 * kib, 2);
    Bytes twice = fresh;
    twice.insert(twice.end(), fresh.begin(), fresh.end());
    place(3 * mib, twice);
    // Old bytes three bytes on from their place.
    place(5 * mib, Bytes(old.begin() + 5 * mib + 3, old.begin() + 5 * mib + 3 + 64 * kib));
    // Old bytes from 7 MiB before, in the file the patch is of, across the
    // end of the first window.
    const int64_t across = 8 * mib - 40 * kib;
    const int64_t far = across - 7 * static_cast<int64_t>(mib);
    place(across, Bytes(old.begin() + far, old.begin() + far + 80 * kib));
    patch.files.push_back({"FILE", 0, 0, static_cast<int64_t>(mib) / 2, 9 * static_cast<int64_t>(mib)});

    const struct {
        PatchFormat format;
        const char* file;
    } formats[] = {{PatchFormat::vcdiff, "p.xdelta"}, {PatchFormat::bps, "p.bps"}};
    for (const auto& f : formats) {
        SCOPED_TRACE(patchFormatName(f.format));
        PatchRequest request;
        request.format = f.format;
        request.targetName = "new.bin";
        request.sourceName = "image.bin";
        std::FILE* source = std::fopen(image.string().c_str(), "rb");
        ASSERT_NE(source, nullptr);
        PatchFile made;
        std::string reason;
        const bool done = makePatchFile(source, patch, request, made, reason);
        std::fclose(source);
        ASSERT_TRUE(done) << reason;
        // The 64 KiB found nowhere, and a few bytes for each copy.
        EXPECT_LT(made.bytes.size(), 64 * kib + 2 * kib);

        ApplySource from;
        from.context = const_cast<Bytes*>(&old);
        from.size = static_cast<int64_t>(old.size());
        from.read = readMemory;
        Bytes applied;
        ApplyTarget to;
        to.context = &applied;
        to.write = writeMemory;
        to.readBack = readMemory;
        Applied result;
        ASSERT_TRUE(applyPatch(made.bytes.data(), made.bytes.size(), from, to, false, result)) << result.reason;
        EXPECT_TRUE(applied == target);

        const std::optional<std::string> xdelta3 = onPath("xdelta3");
        if (f.format == PatchFormat::vcdiff && xdelta3) {
            writeFile(folder / f.file, made.bytes);
            const ProcessResult r =
                runProcess(*xdelta3, {"-d", "-f", "-s", "image.bin", f.file, "out.bin"}, folder.string());
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(readBytes(folder / "out.bin") == target);
        }
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
