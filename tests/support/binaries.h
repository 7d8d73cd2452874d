// The paths of the real programs that an end-to-end test runs, from the
// definitions that vard_end_to_end_test (tests/CMakeLists.txt) gives it for
// the programs of its BINARIES: VARD_BINARY and VARDPACK_BINARY, each a
// quoted path. A program that a test's BINARIES do not name has no path here.
#pragma once

#include <string>

#ifdef VARD_BINARY
inline const std::string vard = VARD_BINARY;
#endif
#ifdef VARDPACK_BINARY
inline const std::string vardpack = VARDPACK_BINARY;
#endif
#ifdef VARDPATCH_BINARY
inline const std::string vardpatch = VARDPATCH_BINARY;
#endif
