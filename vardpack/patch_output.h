// vardpack's patch output (--patch PATCH): the patch that turns the disc's
// image file, as it is, into the patched copy that --image writes, in the
// format that PATCH's extension names (patch/patch_file.h). It is made in
// memory once the image's new sectors are planned, and written with the
// image output, in the same step (vardpack/image_output.h).
#pragma once

#include <string>
#include <vector>

#include "vardpack/image_output.h"

// Makes the patch of `plan` into plan.patchBytes, reading the image file
// that the plan was made from (target.source's, else opened for it), with `description` as PPF's description and
// BPS's metadata. Gives back the report's line for it (without its line
// end): the patch's name, size and format and the image's name, size and
// CRC-32, or that there is none when no sector changes. False with the
// reason as "WHAT: reason" if the image cannot be read.
bool planPatchOutput(const ImageTarget& target, const std::string& description, ImagePlan& plan, std::string& line,
                     std::vector<std::string>& errors);
