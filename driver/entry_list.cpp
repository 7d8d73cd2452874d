/*
 * Turns an entry's figures into one tab-separated line, each number passing through a helper that
 * writes negatives as "-".
 */
#include "driver/entry_list.h"

namespace {

std::string figure(int32_t value) {
    return value < 0 ? std::string("-") : std::to_string(value);
}

}  // namespace

std::string entryListLine(const EntryFigures& entry) {
    std::string line = std::string(entry.name) + '\t' + entry.archive + '\t' + figure(entry.firstSector) + '\t' +
                       figure(entry.sectors) + '\t';
    // Four fields here too, so a damaged entry's line still has the header's eight columns.
    if (entry.damaged) return line + "-\tdamaged\t-\t-\n";
    return line + figure(entry.packedBytes) + '\t' + figure(entry.unpackedBytes) + '\t' + figure(entry.width) + 'x' +
           figure(entry.height) + '\t' + figure(entry.colours) + '\n';
}
