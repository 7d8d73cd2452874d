#include "vardpack/folder_output.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "driver/source.h"
#include "host/host_path.h"

bool writeFolderOutput(PackWorkspace& pw) {
    std::error_code error;
    const std::filesystem::path olm = findInFolder(pw.options.output, "OLM");
    std::filesystem::create_directories(olm, error);
    if (!std::filesystem::is_directory(olm, error)) {
        pw.errors.push_back("vardpack: " + shownPath(olm) + ": cannot be made");
        return false;
    }
    std::filesystem::path finals[sourceFileCount];
    std::filesystem::path temporaries[sourceFileCount];
    bool written = true;
    for (int32_t f = 0; f < sourceFileCount && written; ++f) {
        finals[f] = findInFolder(olm, sourceFileName(f));
        temporaries[f] = temporaryBeside(finals[f]);
        listTemporaryFile(temporaries[f]);
        if (!writeFileToDisk(temporaries[f], pw.newFiles[f].data(), pw.newFiles[f].size())) {
            pw.errors.push_back("vardpack: " + shownPath(finals[f]) + ": cannot be written (" +
                                shownPath(temporaries[f]) + ")");
            written = false;
        }
    }
    for (int32_t f = 0; f < sourceFileCount && written; ++f) {
        if (!replaceFile(temporaries[f], finals[f])) {
            pw.errors.push_back("vardpack: " + shownPath(finals[f]) + ": cannot be replaced");
            written = false;
        }
    }
    for (int32_t f = 0; f < sourceFileCount; ++f) {
        if (temporaries[f].empty()) continue;
        removeFile(temporaries[f]);
        unlistTemporaryFile(temporaries[f]);
    }
    if (written) printText("written: " + shownPath(olm) + "\n");
    return written;
}
