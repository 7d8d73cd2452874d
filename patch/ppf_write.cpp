/*
 * Lays a PPF patch out in one byte vector: the header, the block check if there is one, then a
 * record for each run. A run's `at` finds both its new and its old bytes, as the two buffers run
 * in parallel.
 */
#include "patch/ppf_write.h"

namespace {

const char ppfMagic[] = "PPF30";
constexpr uint8_t ppfEncoding = 2;  // PPF 3.0
constexpr uint8_t imageTypeBin = 0;
constexpr int32_t offsetBytes = 8;

bool continuesCharacter(char c) { return (static_cast<uint8_t>(c) & 0xC0) == 0x80; }

}  // namespace

std::string ppfDescription(const std::string& description) {
    size_t length = description.size();
    if (length > static_cast<size_t>(ppfDescriptionBytes)) {
        // The byte at `length` is the first one dropped; if it continues a character, the cut
        // moves back to that character's start. With 49 ASCII letters and then a two-byte
        // character, 50 becomes 49 and one space pads the text.
        length = ppfDescriptionBytes;
        while (length > 0 && continuesCharacter(description[length])) --length;
    }
    std::string text = description.substr(0, length);
    text.resize(ppfDescriptionBytes, ' ');
    return text;
}

std::vector<uint8_t> ppfPatch(const ChangedBytes& changes, const std::string& description,
                              const std::vector<uint8_t>& blockCheck) {
    std::vector<uint8_t> patch(ppfMagic, ppfMagic + sizeof ppfMagic - 1);
    patch.push_back(ppfEncoding);
    const std::string text = ppfDescription(description);
    patch.insert(patch.end(), text.begin(), text.end());
    patch.push_back(imageTypeBin);
    patch.push_back(blockCheck.empty() ? 0 : 1);
    patch.push_back(1);  // undo data
    patch.push_back(0);  // unused
    patch.insert(patch.end(), blockCheck.begin(), blockCheck.end());
    for (const ChangedRun& run : changes.runs) {
        for (int32_t i = 0; i < offsetBytes; ++i) patch.push_back(static_cast<uint8_t>(static_cast<uint64_t>(run.offset) >> (8 * i)));
        // Holds 255 at most, which ppfShape ensures: a run of 256 would be stored as 0 and its
        // data read as further records.
        patch.push_back(static_cast<uint8_t>(run.count));
        patch.insert(patch.end(), changes.after.begin() + static_cast<std::ptrdiff_t>(run.at),
                     changes.after.begin() + static_cast<std::ptrdiff_t>(run.at + static_cast<size_t>(run.count)));
        // No second length is written, as the old bytes are as many as the new: a run of 3 takes 8
        // + 1 + 3 + 3 = 15 bytes.
        patch.insert(patch.end(), changes.before.begin() + static_cast<std::ptrdiff_t>(run.at),
                     changes.before.begin() + static_cast<std::ptrdiff_t>(run.at + static_cast<size_t>(run.count)));
    }
    return patch;
}
