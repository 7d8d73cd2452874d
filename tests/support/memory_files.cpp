/*
 * Serves reads from, and appends writes to, a byte vector that the caller owns and passes as
 * `context`.
 */
#include "tests/support/memory_files.h"

#include <cstring>
#include <vector>

bool readMemory(void* context, int64_t offset, uint8_t* to, size_t count, std::string& reason) {
    const std::vector<uint8_t>& bytes = *static_cast<const std::vector<uint8_t>*>(context);
    // The sign is tested first, because the cast would turn a negative offset into a huge one.
    if (offset < 0 || static_cast<size_t>(offset) + count > bytes.size()) {
        reason = "read past the end";
        return false;
    }
    std::memcpy(to, bytes.data() + offset, count);
    return true;
}

bool writeMemory(void* context, const uint8_t* bytes, size_t count, std::string&) {
    std::vector<uint8_t>& made = *static_cast<std::vector<uint8_t>*>(context);
    made.insert(made.end(), bytes, bytes + count);
    return true;
}
