// DISC as vardpack holds it open for a run that writes into its image
// (--image, --in-place, --patch): opened once, when the target is checked
// (checkImageTarget), and read from then on by the loading of the archives
// (loadDisc), the plan, the patch and the copy, never opened again by name.
// What was taken at the open goes with it: the state of the image's file,
// which the plan and the writer compare with the file's state then, the
// sheet's text, and where the loading found each archive, so that the plan
// does not look for them in the image's directory again.
//
// The caller gives it and closes it: closeDiscImage(source.image). The
// writer closes it once the copy is made, before anything is renamed (a
// file that is open cannot be replaced on Windows).
#pragma once

#include <string>

#include "driver/disc_layout.h"
#include "host/file_state.h"
#include "image/disc_image.h"
#include "image/iso9660.h"

struct ImageSource {
    DiscImage image{};  // open while image.kind is not none
    FileState state{};  // of image.dataFile, taken before any of its archives was read
    std::string sheet;  // DISC's cue sheet as the open read it; empty where DISC is the image itself
    ImageFile archives[sourceFileCount]{};  // each archive's extent in the image, where found[f]
    bool found[sourceFileCount]{};
};
