// vardpack's output of a CHD disc: the patched copy is a new CHD
// (image/chd_write.h) made of the old one and the frames that the plan
// changes (image/chd_patch.h), for --image NEW and --in-place alike; the
// rest of the image output (its checks, the temporary file, the rename) is
// that of every image (vardpack/image_output.h).
#pragma once

#include <filesystem>
#include <string>

#include "image/chd_image.h"
#include "vardpack/image_output.h"

// Writes the CHD `plan.source`, open as `reader`, with the plan's changed
// frames to `temporary` (a name of the caller's output set,
// host/output_set.h) and has it put on the disk; every old hunk is read
// (for the new SHA-1s), so a damaged one anywhere stops the copy. False
// with the reason, as "WHAT: reason"; a failed write gives the system's
// own.
bool writeChdCopy(const ImageTarget& target, const ImagePlan& plan, ChdReader& reader,
                  const std::filesystem::path& temporary, std::vector<std::string>& errors);
