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
#include <filesystem>
#include <string>

#include "driver/disc_layout.h"
#include "driver/workspace.h"

// The drive-letter path of a source: the drive letter at offset 0, then
// ":\OLM\" (the directory name from offset 3), the file name from offset 7.
constexpr char sourcePathTemplate[] = "Q:\\OLM\\EVEGRAPH.BIN";
constexpr int32_t sourceDirectoryOffset = 3;
constexpr int32_t sourceFileNameOffset = 7;
constexpr int32_t sourcePathSize = sourceFileNameOffset + sourceNameSize;  // 20
static_assert(sizeof sourcePathTemplate <= sourcePathSize, "the longest path fits sourcePath");

// Puts a source file's name into the path from offset 7 on. The name's
// type bounds it, so it never runs past the path's end.
void setSourceName(char sourcePath[sourcePathSize], const char (&name)[sourceNameSize]);

// Opens the source named by the drive-letter path `sourcePath` for reading
// in binary mode, closing first whatever `source` still had open. Where the
// drive names a disc image, the source is read from `image`: the image is
// opened there at the first source of a run and kept open for the others
// (a different image in its place is closed and the new one opened), and
// the caller closes it at the end with closeDiscImage. Sets `shown` to the
// path that was tried, as UTF-8 in the host's form (on Windows with
// backslashes, the path inside an image too), for the open-error message.
// Gives back false if it cannot be opened.
bool openSourceFile(SourceFile& source, DiscImage& image, const char* sourcePath, std::string& shown);

// The folder, or disc image, that drive letter `letter` names: the value of
// VARD_DRIVE_<L> without trailing separators (on Windows a bare "D:" is
// "D:\\"), else /mnt/<l>; on Windows without the variable an empty path, the
// drive path then being used as it stands.
std::filesystem::path driveFolder(char letter);

// The folder, or disc image, that a path names as VARD_DRIVE_<L> or
// `vard --disc` gives it: the path without trailing separators; on Windows
// a bare drive ("D:" or "D:\\") is that drive's root, never its current
// folder.
std::filesystem::path namedDisc(const std::filesystem::path& path);

// Opens the source named by the drive-letter path `sourcePath` (its folder
// and file name; its letter counts for nothing) inside `disc`, a folder or
// a disc image as namedDisc gives it, as openSourceFile opens it inside
// the disc that a drive names.
bool openDiscFile(SourceFile& source, DiscImage& image, const std::filesystem::path& disc, const char* sourcePath,
                  std::string& shown);

// The entry of `folder` that is `wanted`: the exact name if it exists, else
// the first entry that matches it without regard to case or ";1" (a path
// in `folder` that does not exist if none does).
std::filesystem::path findInFolder(const std::filesystem::path& folder, const std::filesystem::path& wanted);

// How a source opened for a reader that takes it whole came out.
enum WholeSourceOpen : int {
    wholeSourceOpened = 0,
    wholeSourceMissing = 1,   // not there, or it cannot be opened
    wholeSourceNotAFile = 2,  // a folder, a device or a pipe: refused unopened
};

// Opens <place>/<directory>/<fileName> for a reader that takes the file
// whole (vardpack), as openSourceFile opens it in the folder or image that
// a drive names, except that `place` is a disc
// image if it is a regular file or a block device (a CD drive read as an
// image), and that in a folder only a regular file is opened, a link to
// one followed: anything else is refused by its kind, so that a pipe
// cannot block the run nor a device be read without end.
WholeSourceOpen openWholeSource(SourceFile& source, DiscImage& image, const std::filesystem::path& place,
                                const std::string& directory, const std::string& fileName, std::string& shown);

// Opens `path` for reading in binary mode if it is a regular file, a link
// to one followed. Its kind is checked before it is opened and again on the
// open file (opened without waiting, so that a pipe put in its place in
// between cannot block); sets `notAFile` when that is why it gives back
// nullptr.
std::FILE* openRegularForReading(const std::filesystem::path& path, bool& notAFile);

// The bytes that an open source says it holds, without reading it: a
// file's size, or the size that an image's directory records for a file
// inside it (imageFileHeld tells how much of that the image holds).
int64_t sourceSize(const SourceFile& source);

// Opens the new contents of `file` as a source held in memory (an overlay
// with no ranges is its old bytes as they are), closing first whatever
// `source` still had open. The overlay must outlive the source.
void openMemoryFile(SourceFile& source, const FileOverlay& file);

// Reads up to count bytes from the current position into destination and
// gives back how many were delivered; a short read leaves the rest as it was.
int32_t readSourceFile(SourceFile& source, uint8_t* destination, int32_t count);

// Closes the source; a disc image that it was read from stays open for the
// next source.
void closeSourceFile(SourceFile& source);
