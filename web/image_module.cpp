// The page's module, its side of the patched image: vardpatch's run as a
// procedure (vardpatch/apply_run.h), its command line parsed by
// vardpatch's own parser from the words that the worker gives
// (web/image_worker.js), over the image that the worker mounted, the patch
// that it wrote into its memory file system and a NEW in a folder of its
// own; and the CRC-32 of the files that the worker puts in a zip. So the
// checks, the report and the messages are vardpatch's by construction.
//
// Calling sequence: vard_patch_word once for each word of the command line
// (without the program's name), then vard_patch_run, which runs them and
// forgets them. The report and each message go to the worker as they
// come; the status is what vardpatch's would be. For a CRC-32, the worker
// fills vard_crc_buffer's bytes and calls vard_crc32 for each piece.
#include <emscripten.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "vardpatch/apply_command.h"
#include "vardpatch/apply_run.h"

// The worker script's side (web/image_worker.js).
EM_JS(void, page_patch_report, (const char* text), { pagePatchReport(UTF8ToString(text)); });
EM_JS(void, page_patch_error, (const char* text), { pagePatchError(UTF8ToString(text)); });

namespace {

std::vector<std::string> patchWords;

void putReport(void*, const std::string& text) {
    page_patch_report(text.c_str());
}

void putNote(void*, const std::string& line) {
    page_patch_error(("vardpatch: " + line).c_str());
}

// The piece of a file whose CRC-32 the worker asks for, a window's worth
// at most (web/worker.js reads the picked files in windows of 1 MiB).
constexpr size_t crcBufferBytes = size_t{1} << 20;
uint8_t crcBuffer[crcBufferBytes];

}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE void vard_patch_word(const char* word) {
    patchWords.emplace_back(word);
}

// Runs vardpatch with the words given since the last run, as the program
// runs its command line: a usage error is its first line ("vardpatch:
// WHAT"), a failure each of its errors so; gives back the status.
extern "C" EMSCRIPTEN_KEEPALIVE int vard_patch_run() {
    std::vector<const char*> argv{"vardpatch"};
    for (const std::string& word : patchWords) argv.push_back(word.c_str());
    ApplyRequest request;
    const ParsedApply parsed = parseApplyCommand(static_cast<int>(argv.size()), argv.data(), request.options);
    patchWords.clear();
    if (!parsed.run) {
        if (!parsed.error.empty()) page_patch_error(("vardpatch: " + parsed.error).c_str());
        return parsed.error.empty() ? vardpatchDone : vardpatchUsage;
    }
    request.sinks.report = putReport;
    request.sinks.hooks.note = putNote;
    const ApplyResult result = runApply(request);
    if (result.status == vardpatchUsage && !result.errors.empty()) {
        page_patch_error(("vardpatch: " + result.errors.front()).c_str());
    } else {
        for (const std::string& error : result.errors) page_patch_error(("vardpatch: " + error).c_str());
    }
    return result.status;
}

extern "C" EMSCRIPTEN_KEEPALIVE uint8_t* vard_crc_buffer() {
    return crcBuffer;
}

extern "C" EMSCRIPTEN_KEEPALIVE size_t vard_crc_buffer_bytes() {
    return crcBufferBytes;
}

// The CRC-32 of the first `count` bytes of vard_crc_buffer's, continued
// from `crc` (that of what came before them, 0 for none). As a double, so
// that JavaScript sees it unsigned.
extern "C" EMSCRIPTEN_KEEPALIVE double vard_crc32(double crc, size_t count) {
    return crc32Of(static_cast<uint32_t>(crc), crcBuffer, count < crcBufferBytes ? count : crcBufferBytes);
}
