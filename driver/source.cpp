/*
 * Finds a disc's source files in a host folder, a disc image or memory, and reads them through one
 * SourceFile. openSourceFile turns a drive letter into a place with driveFolder, then shares
 * openSourceAt with openDiscFile; openWholeSource makes the same choice between folder and image
 * with stricter checks of the file's kind. An open source has one of `memory`, `disc` or `file`
 * set, and reading and sizing test them in that order. Each opener therefore calls closeSourceFile
 * first, so a SourceFile must be zeroed before its first use. The DiscImage is passed separately
 * because it outlives the sources read from it.
 */
#include "driver/source.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/ascii.h"
#include "host/host_path.h"
#include "image/disc_image.h"
#include "image/iso9660.h"

#include <sys/stat.h>
#include <sys/types.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

// The exact name is tried first, so it wins over one that differs only in case; among several
// others the first in directory order is taken, an order the host decides. A folder that is
// missing or unreadable ends the loop through `error` instead of throwing, so calls can be nested
// and the failure shows only when the resulting path is opened.
std::filesystem::path findInFolder(const std::filesystem::path& folder, const std::filesystem::path& wanted) {
    std::error_code error;
    std::filesystem::path exact = folder / wanted;
    if (std::filesystem::exists(exact, error)) return exact;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (sameFileName(it->path(), wanted, true)) return it->path();
    }
    return exact;
}

// "/mnt/q//" becomes "/mnt/q", while "/" stays, as the last character is never removed. A
// separator left after an image's name would keep POSIX hosts from seeing a regular file there.
std::filesystem::path namedDisc(const std::filesystem::path& value) {
    using Native = std::filesystem::path::string_type;
    Native folder = value.native();
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
#ifdef _WIN32
    // On Windows "D:" means the current folder of drive D. The loop above has also cut "D:\" down
    // to "D:", so both get their backslash here.
    if (folder.size() == 2 && folder[1] == L':') folder += L'\\';
#endif
    return std::filesystem::path(folder);
}

std::filesystem::path driveFolder(char letter) {
    // The letter is upper case in the variable and lower case in the folder: 'q' and 'Q' both give
    // VARD_DRIVE_Q and /mnt/q.
    const char variable[] = {'V', 'A', 'R', 'D', '_', 'D', 'R', 'I', 'V', 'E', '_', asciiUpper(letter), '\0'};
    const std::filesystem::path value = environmentPath(variable);
    if (!value.empty()) return namedDisc(value);
#ifdef _WIN32
    return std::filesystem::path();
#else
    return std::filesystem::path(std::string("/mnt/") + asciiLower(letter));
#endif
}

namespace {

// Opens `path` ("OLM/SD.BIN") inside the disc image or CUE sheet
// `imagePath`, which `image` holds open if it is that image already.
bool openInImage(SourceFile& source, DiscImage& image, const std::filesystem::path& imagePath,
                 const std::string& path) {
    // The image is reopened only when the path changes, so successive sources from one image share
    // a single open.
    if (image.kind == nullptr || image.path != imagePath) {
        closeDiscImage(image);
        if (!openDiscImage(imagePath, image)) return false;
    }
    if (!findImageFile(image, path.c_str(), source.image)) return false;
    // Set only once the file is found, so after a failure the source, closed by the caller, still
    // counts as closed.
    source.disc = &image;
    return true;
}

// Opens <place>/<directory>/<fileName>, where `place` is a folder (names
// matched as findInFolder does) or a disc image or CUE sheet; as
// openSourceFile.
bool openSourceAt(SourceFile& source, DiscImage& image, const std::filesystem::path& place,
                  const std::string& directory, const std::string& fileName, std::string& shown) {
    closeSourceFile(source);
    // Set before anything can fail, from the names as asked for, not as findInFolder matches them.
    shown = shownPath(place / directory / fileName);
    std::error_code error;
    // A drive that names a file rather than a folder is a disc image.
    if (std::filesystem::is_regular_file(place, error))
        return openInImage(source, image, place, directory + "/" + fileName);

    const std::filesystem::path path = findInFolder(findInFolder(place, directory), fileName);
    // On some hosts fopen opens a folder for reading and only the reads fail, so a folder is
    // turned away here.
    if (std::filesystem::is_directory(path, error)) return false;
    source.file = openHostFile(path, "rb");
    return source.file != nullptr;
}

}  // namespace

// Copies all 13 bytes of the name array to offsets 7 to 19. The last byte is then forced to zero,
// so a name has at most 12 characters, as EVEGRAPH.BIN does.
void setSourceName(char sourcePath[sourcePathSize], const char (&name)[sourceNameSize]) {
    std::memcpy(sourcePath + sourceFileNameOffset, name, sourceNameSize);
    sourcePath[sourcePathSize - 1] = '\0';
}

bool openSourceFile(SourceFile& source, DiscImage& image, const char* sourcePath, std::string& shown) {
    // One source is open at a time: whatever was still open is closed first.
    closeSourceFile(source);
    shown = sourcePath;
    // A first character that is not a letter names no drive: nothing is opened.
    if (!isAsciiLetter(sourcePath[0])) return false;

    const std::filesystem::path folder = driveFolder(sourcePath[0]);
    // Only Windows without the variable gets here; `shown` then stays the drive path itself.
    if (folder.empty()) {
        source.file = std::fopen(sourcePath, "rb");
        return source.file != nullptr;
    }

    // The length is 7 - 3 - 1 = 3, the 1 leaving out the backslash at offset 6: "Q:\OLM\SD.BIN"
    // gives "OLM" and "SD.BIN".
    const std::string directory(sourcePath + sourceDirectoryOffset, sourceFileNameOffset - sourceDirectoryOffset - 1);
    return openSourceAt(source, image, folder, directory, sourcePath + sourceFileNameOffset, shown);
}

bool openDiscFile(SourceFile& source, DiscImage& image, const std::filesystem::path& disc, const char* sourcePath,
                  std::string& shown) {
    const std::string directory(sourcePath + sourceDirectoryOffset, sourceFileNameOffset - sourceDirectoryOffset - 1);
    return openSourceAt(source, image, disc, directory, sourcePath + sourceFileNameOffset, shown);
}

WholeSourceOpen openWholeSource(SourceFile& source, DiscImage& image, const std::filesystem::path& place,
                                const std::string& directory, const std::string& fileName, std::string& shown) {
    closeSourceFile(source);
    shown = shownPath(place / directory / fileName);
    std::error_code error;
    // Unlike openSourceAt, this also takes a block device as an image. Any failure inside an image
    // is reported as missing.
    if (std::filesystem::is_regular_file(place, error) || std::filesystem::is_block_file(place, error))
        return openInImage(source, image, place, directory + "/" + fileName) ? wholeSourceOpened
                                                                               : wholeSourceMissing;

    bool notAFile = false;
    source.file = openRegularForReading(findInFolder(findInFolder(place, directory), fileName), notAFile);
    if (source.file != nullptr) return wholeSourceOpened;
    return notAFile ? wholeSourceNotAFile : wholeSourceMissing;
}

std::FILE* openRegularForReading(const std::filesystem::path& path, bool& notAFile) {
    notAFile = false;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    // Not there at all, a link that leads nowhere, or out of reach: a file
    // that cannot be opened. A link loop leaves no kind to go by: it is no
    // file either.
    if (status.type() == std::filesystem::file_type::not_found || error == std::errc::permission_denied) return nullptr;
    if (status.type() != std::filesystem::file_type::regular) {
        notAFile = true;
        return nullptr;
    }
#ifdef _WIN32
    std::FILE* file = openHostFile(path, "rb");
    if (file == nullptr) return nullptr;
    struct _stat64 opened;
    // Asks the open file, not the path, since the path may have come to name something else after
    // the first check.
    if (_fstat64(_fileno(file), &opened) != 0 || (opened.st_mode & _S_IFMT) != _S_IFREG) {
        std::fclose(file);
        notAFile = true;
        return nullptr;
    }
    return file;
#else
    // Without O_NONBLOCK, opening a pipe that has no writer would wait for one. O_CLOEXEC keeps
    // the descriptor out of programs that the process starts.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return nullptr;
    struct stat opened;
    if (fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(descriptor);
        notAFile = true;
        return nullptr;
    }
    // The flag only kept the open from waiting on a pipe; reads of a
    // regular file never wait, and the stream reads as usual without it.
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags >= 0) fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* file = fdopen(descriptor, "rb");
    // fdopen takes over the descriptor only when it succeeds; after a failure it must be closed
    // here.
    if (file == nullptr) ::close(descriptor);
    return file;
#endif
}

// Gives 0 for a closed source and for a failed query too, so 0 does not prove an empty file. The
// read position does not move.
int64_t sourceSize(const SourceFile& source) {
    if (source.memory != nullptr) return source.memory->size;
    if (source.disc != nullptr) return source.image.size;
    if (source.file == nullptr) return 0;
#ifdef _WIN32
    struct _stat64 opened;
    if (_fstat64(_fileno(source.file), &opened) != 0) return 0;
#else
    struct stat opened;
    if (fstat(fileno(source.file), &opened) != 0) return 0;
#endif
    return opened.st_size > 0 ? static_cast<int64_t>(opened.st_size) : 0;
}

void openMemoryFile(SourceFile& source, const FileOverlay& file) {
    closeSourceFile(source);
    source.memory = &file;
    source.memoryPosition = 0;
}

// The source must be open and `count` not negative. A short result from a host file can mean its
// end or a read error; the two are not told apart here.
int32_t readSourceFile(SourceFile& source, uint8_t* destination, int32_t count) {
    if (source.memory != nullptr) {
        const int32_t delivered =
            static_cast<int32_t>(readOverlay(*source.memory, source.memoryPosition, count, destination));
        // Moves on by what was delivered, not by `count`, so the next read continues right after a
        // short one.
        source.memoryPosition += delivered;
        return delivered;
    }
    if (source.disc != nullptr) return readImageFile(*source.disc, source.image, destination, count);
    return static_cast<int32_t>(std::fread(destination, 1, static_cast<size_t>(count), source.file));
}

// Only the host file is owned and closed; the image and the overlay are merely let go. Clearing
// every pointer makes a second call do nothing.
void closeSourceFile(SourceFile& source) {
    if (source.file != nullptr) std::fclose(source.file);
    source.file = nullptr;
    source.disc = nullptr;
    source.memory = nullptr;
    source.memoryPosition = 0;
}
