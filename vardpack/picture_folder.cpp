// The folder of edited pictures: which entry each name is, every name that
// names none or the same one as another, and the run over the disc that
// reads and maps each picture as its entry comes (picture_edit.cpp).

#include "vardpack/picture_folder.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "driver/sector_tables.h"
#include "host/host_path.h"
#include "output/picture_names.h"
#include "vardpack/disc_entries.h"
#include "vardpack/picture_edit.h"
#include "vardpack/rebuild.h"

namespace {

// The run number of the picture that the file's name names ("EVEGR_1A.BMP"
// in any case), else notAPictureName; namesNoPicture for a name of that
// form that names no entry.
int32_t namedPicture(const std::filesystem::path& file) {
    const std::filesystem::path::string_type name = file.filename().native();
    return namedPictureNumber(name.data(), name.size());
}

}  // namespace

bool readPictures(PackWorkspace& pw) {
    const size_t before = pw.errors.size();
    std::error_code error;
    if (!std::filesystem::is_directory(pw.options.pictures, error)) {
        pw.errors.push_back(shownPath(pw.options.pictures) + ": is not a folder");
        return extractDisc(pw, nullptr, nullptr, before);
    }
    // The files that name entries, by entry, in name order for the messages.
    std::vector<std::filesystem::path> named[runPictureCount];
    std::vector<std::filesystem::path> files;
    // Every entry named like a picture, whatever its kind: one that is not
    // a file (a folder, a pipe, a device, a link that leads nowhere or
    // round in a loop) is an error, not a picture left as it was.
    for (std::filesystem::directory_iterator it(pw.options.pictures, error), end; !error && it != end;
         it.increment(error)) {
        if (namedPicture(it->path()) != notAPictureName) files.push_back(it->path());
    }
    if (error) {
        pw.errors.push_back(shownPath(pw.options.pictures) + ": cannot be read");
        return extractDisc(pw, nullptr, nullptr, before);
    }
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& file : files) {
        const int32_t n = namedPicture(file);
        const std::string name = shownPath(file.filename());
        std::error_code kind;
        const bool regular = std::filesystem::is_regular_file(file, kind);
        if (!regular && kind == std::errc::permission_denied) {
            pw.errors.push_back(name + ": cannot be opened");
        } else if (!regular) {
            pw.errors.push_back(name + ": not a file");
        } else if (n == namesNoPicture) {
            pw.errors.push_back(name + ": names no picture of the disc");
        } else if (n >= 0) {
            if (!named[n].empty())
                pw.errors.push_back(name + ": names the same picture as " + shownPath(named[n][0].filename()));
            named[n].push_back(file);
        }
    }
    if (pw.errors.size() > before)
        return extractDisc(pw, nullptr, nullptr, before);

    // Each named file is read and mapped as the run over the disc gives its
    // entry's picture. A damaged disc ends the run with its one message;
    // else the folder's messages come first, then the files that fail.
    FolderEdits edits{};
    std::vector<std::filesystem::path> byEntry(runPictureCount);
    edits.files = byEntry.data();
    for (int32_t n = 0; n < runPictureCount; ++n) {
        if (named[n].empty()) continue;
        byEntry[static_cast<size_t>(n)] = named[n][0];
        pw.entries[n].fileName = shownPath(named[n][0].filename());
    }
    const bool taken = takeFolderEdits(edits);
    if (!taken) pw.errors.push_back("not enough memory");
    const bool whole = extractDisc(pw, taken ? editFromFolder : nullptr, &edits, before);
    giveBackFolderEdits(edits);
    return whole;
}
