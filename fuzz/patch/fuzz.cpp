// The patch appliers (applyPatch: VCDIFF, PPF 3.0, BPS, told by the first
// bytes) on any bytes as the patch, applied to a fixed image of 38,912
// bytes (past PPF's block check) and, for PPF, taken back with --undo as
// well. The patch is a copy in an allocation of its own size, so a read
// past it is a read past the buffer, which AddressSanitizer reports.
// The new file is kept in memory up to 4 MiB; a write past that fails, as
// a full disk would, so that a patch that asks for a huge file ends.
//
// An apply must keep its promises: a fault and a reason exactly on
// failure, what it says it wrote exactly what the target got, and a PPF
// patch applied whole gives a file of the image's size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "patch/patch_apply.h"

namespace {

constexpr size_t imageBytes = 0x9800;
constexpr size_t targetLimit = size_t{4} << 20;

const std::vector<uint8_t>& image() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(imageBytes);
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
        return b;
    }();
    return bytes;
}

bool readImage(void*, int64_t offset, uint8_t* to, size_t count, std::string& reason) {
    const std::vector<uint8_t>& bytes = image();
    if (offset < 0 || static_cast<size_t>(offset) > bytes.size() || count > bytes.size() - static_cast<size_t>(offset)) {
        reason = "read past the image";
        return false;
    }
    std::memcpy(to, bytes.data() + offset, count);
    return true;
}

bool writeTarget(void* context, const uint8_t* bytes, size_t count, std::string& reason) {
    std::vector<uint8_t>& made = *static_cast<std::vector<uint8_t>*>(context);
    if (count > targetLimit - made.size()) {
        reason = "too large";
        return false;
    }
    made.insert(made.end(), bytes, bytes + count);
    return true;
}

bool readTarget(void* context, int64_t offset, uint8_t* to, size_t count, std::string& reason) {
    const std::vector<uint8_t>& made = *static_cast<const std::vector<uint8_t>*>(context);
    if (offset < 0 || static_cast<size_t>(offset) > made.size() || count > made.size() - static_cast<size_t>(offset)) {
        reason = "read past what was made";
        return false;
    }
    std::memcpy(to, made.data() + offset, count);
    return true;
}

void applyOnce(const uint8_t* patch, size_t size, bool undo) {
    ApplySource source;
    source.size = static_cast<int64_t>(imageBytes);
    source.read = readImage;
    std::vector<uint8_t> made;
    ApplyTarget target;
    target.context = &made;
    target.write = writeTarget;
    target.readBack = readTarget;
    Applied applied;
    const bool done = applyPatch(patch, size, source, target, undo, applied);
    if (done != (applied.fault == ApplyFault::none) || done != applied.reason.empty()) std::abort();
    if (applied.written != static_cast<int64_t>(made.size())) std::abort();
    if (done && applied.format == PatchFormat::ppf && made.size() != imageBytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    applyOnce(bytes.data(), size, false);
    if (size >= 5 && std::memcmp(data, "PPF30", 5) == 0) applyOnce(bytes.data(), size, true);
    return 0;
}
