#include "vardpack/pack_report.h"

#include <string>
#include <vector>

#include "common/thousands.h"
#include "vardpack/assemble.h"
#include "vardpack/disc_entries.h"
#include "vardpack/pack_sinks.h"

namespace {

// "palette entry 3 changed", "palette entries 3, 5 and 17 changed"; past
// the eighth, "palette entries 1, 2, 3, 4, 5, 6, 7, 8 and 4 more changed".
std::string changedEntriesText(const std::vector<uint8_t>& entries) {
    constexpr size_t listedEntries = 8;
    const size_t count = entries.size();
    const size_t listed = count > listedEntries ? listedEntries : count;
    std::string text = count == 1 ? "palette entry " : "palette entries ";
    for (size_t i = 0; i < listed; ++i) {
        if (i > 0) text += i + 1 == listed && listed == count ? " and " : ", ";
        text += std::to_string(entries[i]);
    }
    if (listed < count) text += " and " + withThousands(static_cast<int64_t>(count - listed)) + " more";
    return text + " changed";
}

// One line of the report for entry n, or nothing.
void reportEntry(PackWorkspace& pw, int32_t n) {
    const DiscEntry& e = pw.entries[n];
    if (e.state == entryKept && !pw.options.all) return;
    const std::string name = entryName(pw, n);
    const int64_t bytes = e.state == entryKept ? e.blockBytes : static_cast<int64_t>(e.block.size());
    std::string line = name + "  " + withThousands(bytes);
    if (e.file < tiledArchiveCount) {
        line += " of " + roomText(e) + ", " + withThousands(e.room - bytes) + " left";
    } else {
        // The sheets share SD.BIN: what this one may grow by with the
        // others as they are, not the bytes after the last one.
        const int64_t more = sheetMoreBytes(pw, n);
        line += " bytes, " + withThousands(more) + (more == 1 ? " more fits" : " more fit");
    }
    if (e.state == entryEdited) {
        if (pw.options.all) line += ", edited";
        if (!e.changedEntries.empty()) line += ", " + changedEntriesText(e.changedEntries);
        if (e.nearestPixels > 0)
            line += ", " + withThousands(e.nearestPixels) +
                    (e.nearestPixels == 1 ? " pixel took" : " pixels took") + " the nearest palette colour";
    } else if (e.state == entryRepacked) {
        line += ", packed anew: it took bytes from " + entryName(pw, e.dependsOn);
    }
    say(pw, line + "\n");
}

}  // namespace

void printReport(PackWorkspace& pw) {
    bool sheets = pw.options.all;
    for (int32_t n = 0; n < runPictureCount; ++n) {
        reportEntry(pw, n);
        // A note, not an error: the picture is read all the same, edited
        // or not, so its line (if any) comes first.
        const int32_t transparent = pw.entries[n].transparentPixels;
        if (transparent > 0)
            say(pw, pw.entries[n].fileName + ": " + withThousands(transparent) +
                      (transparent == 1 ? " transparent pixel taken by its colour" : " transparent pixels taken by their colour") +
                      " (the disc's pictures have no transparency)\n");
        sheets = sheets || (pw.entries[n].file == tiledArchiveCount && pw.entries[n].state != entryKept);
    }
    if (sheets) {
        const int64_t used = pw.sheetsEnd;
        const int64_t limit = sheetPackLimit(pw);
        say(pw, "SD.BIN  " + withThousands(used) + " of " + withThousands(limit) + " bytes used, " +
                    withThousands(limit - used) + " left\n");
    }
    const int32_t edited = countEntries(pw, entryEdited);
    const int32_t repacked = countEntries(pw, entryRepacked);
    std::string counts = withThousands(edited) + (edited == 1 ? " picture changed, " : " pictures changed, ");
    if (repacked > 0) counts += withThousands(repacked) + " packed anew with them, ";
    counts += withThousands(runPictureCount - edited - repacked) + " kept";
    say(pw, counts + "\n");
}
