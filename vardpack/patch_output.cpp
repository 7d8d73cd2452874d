#include "vardpack/patch_output.h"

#include <cstdio>
#include <utility>

#include "common/thousands.h"
#include "host/file_state.h"
#include "host/host_path.h"
#include "patch/patch_file.h"

namespace {

std::string hex8(uint32_t value) {
    const char* const digits = "0123456789ABCDEF";
    std::string text(8, '0');
    for (int i = 7; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = digits[value & 15];
    return text;
}

// The name of the new file in VCDIFF's application header, which decoders
// use for their output when none is given: NEW's data file with --image,
// the image's own name in place, and for a patch alone PATCH's name with
// the image's extension (mod.xdelta for disc.bin gives mod.bin), so that
// it never names the player's own image.
std::filesystem::path newFileName(const ImageTarget& target, const ImagePlan& plan) {
    if (target.inPlace) return plan.source.filename();
    if (!target.newImage.empty()) {
        std::filesystem::path name = target.newImage.filename();
        if (!plan.sheetTarget.empty()) name.replace_extension(".bin");
        return name;
    }
    std::filesystem::path name = target.patch.filename();
    name.replace_extension(plan.source.extension());
    return name;
}

}  // namespace

bool planPatchOutput(const ImageTarget& target, const std::string& description, ImagePlan& plan, std::string& line,
                     std::vector<std::string>& errors) {
    plan.patchBytes.clear();
    if (plan.changedSectors == 0) {
        line = "patch: none, as no sector changed";
        return true;
    }
    PatchRequest request;
    request.format = patchFormatOf(target.patch);
    request.description = description;
    request.targetName = shownPath(newFileName(target, plan));
    request.sourceName = shownPath(plan.source.filename());
    // The block check is the bytes of a raw image's sector 16, where the
    // kind has one (image/image_kind.h).
    request.blockCheck = plan.patch.kind != nullptr && plan.patch.kind->ppfBlockCheck;
    ImageSource own{};
    ImageSource* source = imageOfPlan(target, plan, own, errors);
    if (source == nullptr) return false;
    PatchFile made;
    std::string reason;
    const bool done = makePatchFile(source->image.file, plan.patch, request, made, reason);
    closeDiscImage(own.image);
    if (!done) {
        errors.push_back(shownPath(plan.source) + ": " + reason);
        return false;
    }
    plan.patchBytes = std::move(made.bytes);
    line = "patch: " + shownPath(target.patch) + ", " + withThousands(static_cast<int64_t>(plan.patchBytes.size())) +
           " bytes (" + patchFormatName(request.format) + "), for " + shownPath(plan.source) + " (" +
           withThousands(made.sourceSize) + " bytes, CRC-32 " + hex8(made.sourceCrc) + ")";
    return true;
}
