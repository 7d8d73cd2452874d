/*
 * Passes a run's events to the caller's function pointers, each with the caller's own context; a
 * null table or entry makes the call a no-op.
 */
#include "host/run_hooks.h"

void tellNote(const RunHooks* hooks, const std::string& line) {
    // The table is tested first, since reading a member through null would be undefined.
    if (hooks != nullptr && hooks->note != nullptr) hooks->note(hooks->context, line);
}

void tellListed(const RunHooks* hooks, const std::filesystem::path& path, bool folder) {
    if (hooks != nullptr && hooks->listed != nullptr) hooks->listed(hooks->context, path, folder);
}

void tellUnlisted(const RunHooks* hooks, const std::filesystem::path& path, bool folder) {
    if (hooks != nullptr && hooks->unlisted != nullptr) hooks->unlisted(hooks->context, path, folder);
}

void tellHold(const RunHooks* hooks) {
    if (hooks != nullptr && hooks->hold != nullptr) hooks->hold(hooks->context);
}

// Must follow every tellHold, on failure too: replaceFiles breaks out of its loops instead of
// returning, so it still gets here.
void tellRelease(const RunHooks* hooks) {
    if (hooks != nullptr && hooks->release != nullptr) hooks->release(hooks->context);
}
