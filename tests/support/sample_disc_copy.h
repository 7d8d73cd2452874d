// The discs that mkdisc makes, made once for all the test programs of a
// build and copied into each test's folder: mkdisc packs every picture of
// the disc (seconds, more under a sanitizer), and most end-to-end suites
// start from the same disc.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_process.h"

// Writes into `folder` the disc that `mkdisc folder options...` writes (its
// OLM folder and files), copied from the one made for the build by the
// build's mkdisc, or made now by it where there is none yet or it is older
// than that program. Gives back status 0, or the failed run of mkdisc (with
// what it printed) or of the copy (with the reason in `err`). Safe to call
// from test programs that run at the same time; the copy is the caller's
// own, to change as it likes.
ProcessResult copySampleDisc(const std::filesystem::path& folder, const std::vector<std::string>& options = {});
