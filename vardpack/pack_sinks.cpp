#include "vardpack/pack_sinks.h"

#include <mutex>

namespace {

// The sinks of a workspace that was given none (the steps run on their
// own, as the tests do): nothing is told.
const PackSinks noSinks{};

}  // namespace

const PackSinks& sinksOf(const PackWorkspace& pw) {
    return pw.sinks != nullptr ? *pw.sinks : noSinks;
}

void say(PackWorkspace& pw, const std::string& text) {
    pw.report += text;
    const PackSinks& sinks = sinksOf(pw);
    if (sinks.report != nullptr) sinks.report(sinks.context, text);
}

bool goOn(PackWorkspace& pw, PackStep step, int64_t done, int64_t total) {
    const PackSinks& sinks = sinksOf(pw);
    std::lock_guard<std::mutex> lock(pw.progressLock);
    if (!pw.stopped && sinks.progress != nullptr && !sinks.progress(sinks.context, step, done, total)) pw.stopped = true;
    return !pw.stopped;
}
