// Opening and reading the disc's source files. The tool names them with a
// drive-letter path such as "Q:\OLM\EVEGRAPH.BIN"; where the host has no
// drive letters (or VARD_DRIVE_<L> is set) the letter names a folder:
// the value of VARD_DRIVE_<L>, else /mnt/<l>, and the file is looked up as
// <folder>/OLM/<NAME> with the folder and file names matched without regard
// to case, with or without a ";1" version suffix. A drive that names a
// regular file rather than a folder is a disc image (or a CUE sheet): the
// sources are then <image>/OLM/<NAME> inside it, read by image/.
#pragma once

#include <cstdint>
#include <string>

#include "driver/workspace.h"

// The drive-letter path of a source: the drive letter at offset 0, then
// ":\OLM\" (the directory name from offset 3), the file name from offset 7.
constexpr char sourcePathTemplate[] = "Q:\\OLM\\EVEGRAPH.BIN";
constexpr int32_t sourceDirectoryOffset = 3;
constexpr int32_t sourceFileNameOffset = 7;
constexpr int32_t sourcePathSize = 20;  // room for the longest path and its terminator
static_assert(sizeof sourcePathTemplate <= sourcePathSize, "the longest path fits sourcePath");

// Opens the source named by the drive-letter path `sourcePath` for reading
// in binary mode. Sets shownPath to the path that was tried, in the host's
// form, for the open-error message. Gives back false if it cannot be opened.
bool openSourceFile(SourceFile& source, const char* sourcePath, std::string& shownPath);

// Reads up to count bytes from the current position into destination and
// gives back how many were delivered; a short read leaves the rest as it was.
int32_t readSourceFile(SourceFile& source, uint8_t* destination, int32_t count);

void closeSourceFile(SourceFile& source);
