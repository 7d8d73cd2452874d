// The page's module, its vardpack side: vardpack's run as a procedure
// (vardpack/pack_run.h), its command line parsed by vardpack's own parser
// from the words the worker gives (web/pack_worker.js), over the disc that
// the worker mounted and the edited pictures that it wrote into its memory
// file system; and vard's run over the archives that vardpack made, for
// the pictures they now hold. So the report, the messages, the patch and
// the archives are vardpack's by construction, and the pictures vard's.
//
// Calling sequence: vard_pack_word once for each word of the command line
// (without the program's name), then vard_pack_run, which runs them and
// forgets them. The report and each message go to the worker as they
// come, each file of an output in memory (the three archives, a patch) to
// it whole, and the plan of a patched ISO or raw image (--image) to it as
// the changed ranges of the image's file, which the worker puts between
// slices of the picked file; the status is what vardpack's would be.
#include <emscripten.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/extract.h"
#include "driver/picture_selection.h"
#include "vardpack/image_output.h"
#include "vardpack/pack_command.h"
#include "vardpack/pack_run.h"

// The worker script's side (web/pack_worker.js): each takes what it is
// given at once and keeps nothing of the module's memory.
EM_JS(void, page_pack_report, (const char* text), { pagePackReport(UTF8ToString(text)); });
EM_JS(void, page_pack_error, (const char* text), { pagePackError(UTF8ToString(text)); });
EM_JS(void, page_pack_file, (const char* name, const uint8_t* bytes, size_t count), {
    pagePackFile(UTF8ToString(name), HEAPU8.slice(bytes, bytes + count));
});
// The ranges as numbers, three a range: its offset in the image's file,
// its count and where its bytes begin in `bytes`.
EM_JS(void, page_pack_image, (const char* source, const char* data, const char* sheetName, const uint8_t* sheet,
                              size_t sheetBytes, const double* ranges, size_t rangeCount, const uint8_t* bytes,
                              size_t byteCount), {
    pagePackImage(UTF8ToString(source), UTF8ToString(data), UTF8ToString(sheetName),
                  HEAPU8.slice(sheet, sheet + sheetBytes),
                  Array.from(HEAPF64.subarray(ranges >> 3, (ranges >> 3) + 3 * rangeCount)),
                  HEAPU8.slice(bytes, bytes + byteCount));
});
EM_JS(void, page_pack_progress, (int step, double done, double total), { pagePackProgress(step, done, total); });
EM_JS(void, page_pack_picture, (const char* name, const uint8_t* bytes, size_t count), {
    pagePackPicture(UTF8ToString(name), HEAPU8.slice(bytes, bytes + count));
});

namespace {

std::vector<std::string> packWords;

void putReport(void*, const std::string& text) {
    page_pack_report(text.c_str());
}

// vardpack prints its notes on standard error as it prints its errors.
void putNote(void*, const std::string& line) {
    page_pack_error(("vardpack: " + line).c_str());
}

// With `stopping`, the run is asked to stop at its first step.
bool putProgress(void* context, PackStep step, int64_t done, int64_t total) {
    page_pack_progress(step, static_cast<double>(done), static_cast<double>(total));
    return !*static_cast<const bool*>(context);
}

void putFile(void*, const std::string& name, const uint8_t* bytes, size_t size) {
    page_pack_file(name.c_str(), bytes, size);
}

void putImage(void*, const ImagePlan& plan) {
    std::vector<double> ranges;
    for (const PatchRange& range : plan.patch.ranges) {
        ranges.push_back(static_cast<double>(range.offset));
        ranges.push_back(static_cast<double>(range.count));
        ranges.push_back(static_cast<double>(range.at));
    }
    page_pack_image(plan.source.string().c_str(), plan.dataTarget.string().c_str(), plan.sheetTarget.string().c_str(),
                    reinterpret_cast<const uint8_t*>(plan.sheet.data()), plan.sheet.size(), ranges.data(),
                    plan.patch.ranges.size(), plan.patch.bytes.data(), plan.patch.bytes.size());
}

// The drive letter that vard's run is given for the archives; the folder's
// path is the value of its variable (driver/source.h).
constexpr char pictureDrive[] = "P";
constexpr char pictureDriveVariable[] = "VARD_DRIVE_P";

bool takePicture(void*, const char* name, const uint8_t* bytes, size_t count) {
    page_pack_picture(name, bytes, count);
    return true;
}

// The count-down (each step ends in "\r") is a terminal's; a line is vard's
// message.
void putMessage(void*, const std::string& text) {
    if (!text.empty() && text.back() == '\r') return;
    page_pack_error(text.c_str());
}

}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE void vard_pack_word(const char* word) {
    packWords.emplace_back(word);
}

// Runs vardpack with the words given since the last run, as the program
// runs its command line: a usage error is its first line ("vardpack:
// WHAT"), a failure each of its errors so; gives back the status. With
// `probe`, the run is stopped at its first step of progress, once its
// targets are checked and the disc is loaded: it then ends with
// packInterrupted where vardpack would take the command line. With
// `image`, the patched copy of an ISO or raw image goes to the worker as
// its plan (a CHD's is written as a file all the same).
extern "C" EMSCRIPTEN_KEEPALIVE int vard_pack_run(int probe, int image) {
    std::vector<const char*> argv{"vardpack"};
    for (const std::string& word : packWords) argv.push_back(word.c_str());
    PackRequest request;
    const ParsedCommand parsed = parseCommandLine(static_cast<int>(argv.size()), argv.data(), request.options);
    packWords.clear();
    if (!parsed.run) {
        if (!parsed.error.empty()) page_pack_error(("vardpack: " + parsed.error).c_str());
        return parsed.error.empty() ? packDone : packUsage;
    }
    bool stopping = probe != 0;
    request.sinks.context = &stopping;
    request.sinks.report = putReport;
    request.sinks.progress = putProgress;
    request.sinks.file = putFile;
    if (image != 0) request.sinks.image = putImage;
    request.sinks.hooks.note = putNote;
    const PackResult result = runPack(request);
    if (result.status == packUsage && !result.errors.empty()) {
        page_pack_error(("vardpack: " + result.errors.front()).c_str());
    } else {
        for (const std::string& error : result.errors) page_pack_error(("vardpack: " + error).c_str());
    }
    return result.status;
}

// Runs vard over the folder at `discPath` (which holds OLM/) for the BMP
// files of the pictures that `names` chooses (vard --only's list); gives
// back vard's status (a failure for a name of no picture).
extern "C" EMSCRIPTEN_KEEPALIVE int vard_pack_pictures(const char* discPath, const char* names) {
    PictureSelection selection{};
    std::string unmatched;
    if (!choosePictures(names, selection, unmatched)) return runFailed;
    setenv(pictureDriveVariable, discPath, 1);
    ExtractRequest request{};
    request.drive = pictureDrive;
    request.files = FileSink{{}, takePicture, nullptr};
    request.messages = MessageSink{putMessage, nullptr};
    request.progress = ProgressSink{nullptr, nullptr};
    request.only = &selection;
    return runExtraction(request).status;
}
