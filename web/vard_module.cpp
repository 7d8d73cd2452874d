// The page's module: vard's run as a procedure, called from the page's Web
// Worker (web/worker.js), with the disc at a path of the worker's file
// system (the picked files, mounted there). Each picture file that the run
// writes, each message and each step of its progress is handed to the
// worker's script as it comes; the run's status is what vard_run gives back.
#include <emscripten.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "driver/extract.h"
#include "driver/picture_selection.h"

// The worker script's side (web/worker.js): each takes what it is given at
// once and keeps nothing of the module's memory.
EM_JS(void, page_take_file, (const char* name, const uint8_t* bytes, size_t count), {
    pageTakeFile(UTF8ToString(name), HEAPU8.slice(bytes, bytes + count));
});
EM_JS(void, page_message, (const char* text), { pageMessage(UTF8ToString(text)); });
EM_JS(void, page_progress, (int step, int archive, int entry, int entryCount),
      { pageProgress(step, archive, entry, entryCount); });

namespace {

// The drive letter that the run is given; the disc's path is the value of
// its variable (driver/source.h).
constexpr char pageDrive[] = "Q";
constexpr char pageDriveVariable[] = "VARD_DRIVE_Q";

bool takeFile(void*, const char* name, const uint8_t* bytes, size_t count) {
    page_take_file(name, bytes, count);
    return true;
}

// The count-down (each step ends in "\r") is a terminal's; the page shows
// the progress instead, so only whole lines are handed on.
void putMessage(void*, const std::string& text) {
    if (!text.empty() && text.back() == '\r') return;
    page_message(text.c_str());
}

bool reportProgress(void*, const RunProgress& progress) {
    page_progress(progress.step, progress.archive, progress.entry, progress.entryCount);
    return true;
}

}  // namespace

// Runs vard over the disc at `discPath` (a folder holding OLM/, a disc
// image or a CUE sheet), as BMP files or, with `png`, as PNG files, of the
// pictures that `only` names as `vard --only` takes them, or of every one
// if it is null or empty; gives back the run's status (vard's exit status).
extern "C" EMSCRIPTEN_KEEPALIVE int vard_run_chosen(const char* discPath, int png, const char* only) {
    setenv(pageDriveVariable, discPath, 1);
    PictureSelection selection;
    const bool chosen = only != nullptr && only[0] != '\0';
    if (chosen) {
        std::string unmatched;
        if (!choosePictures(only, selection, unmatched)) {
            putMessage(nullptr, "no picture named.[" + unmatched + "]\n");
            return runFailed;
        }
    }
    ExtractRequest request{};
    request.drive = pageDrive;
    request.png = png != 0;
    request.files = FileSink{{}, takeFile, nullptr};
    request.messages = MessageSink{putMessage, nullptr};
    request.progress = ProgressSink{reportProgress, nullptr};
    request.only = chosen ? &selection : nullptr;
    return runExtraction(request).status;
}

extern "C" EMSCRIPTEN_KEEPALIVE int vard_run(const char* discPath, int png) {
    return vard_run_chosen(discPath, png, nullptr);
}

// `vard --list` over the disc at `discPath`, through vard's own command
// line: its header and a line for each entry, as messages; gives back its
// status (1 if an entry is damaged).
extern "C" EMSCRIPTEN_KEEPALIVE int vard_list(const char* discPath) {
    setenv(pageDriveVariable, discPath, 1);
    const char* const words[] = {"vard", "--list", pageDrive};
    return runCommandLine(3, words, FileSink{{}, takeFile, nullptr}, MessageSink{putMessage, nullptr});
}

// For the page's tests of a module that stops: 0 aborts, as a failed
// allocation or a broken invariant does, and 1 lets a C++ exception
// escape. The worker calls it only when the page was opened for its tests.
extern "C" EMSCRIPTEN_KEEPALIVE void vard_fail_for_tests(int how) {
    if (how == 0) std::abort();
    throw std::runtime_error("an exception that nothing catches");
}
