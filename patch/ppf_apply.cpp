#include "patch/ppf_apply.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/thousands.h"

namespace {

constexpr size_t headerBytes = 60;
constexpr size_t encodingAt = 5;
constexpr uint8_t encodingPpf3 = 2;
constexpr size_t imageTypeAt = 56;
constexpr size_t blockCheckFlagAt = 57;
constexpr size_t undoFlagAt = 58;
constexpr uint8_t imageTypeBin = 0;
constexpr uint8_t imageTypeGi = 1;
constexpr size_t offsetBytes = 8;
const char beginDiz[] = "@BEGIN_FILE_ID.DIZ";
const char endDiz[] = "@END_FILE_ID.DIZ";
constexpr size_t beginDizBytes = sizeof beginDiz - 1;
constexpr size_t endDizBytes = sizeof endDiz - 1;
constexpr size_t dizLengthBytes = 2;  // little-endian, after endDiz

// The pieces in which the image is copied.
constexpr size_t copyPieceBytes = size_t{1} << 20;

// One record, as this apply uses it: `count` bytes at `offset` become
// after[0, count), where the image must hold before[0, count) (null: it
// is not checked).
struct Record {
    int64_t offset;
    size_t count;
    const uint8_t* after;
    const uint8_t* before;
};

bool damaged(Applied& applied, const std::string& what) {
    return applyFailed(applied, ApplyFault::patch, "is damaged or cut short (" + what + ")");
}

std::string notForIt(const std::string& what) {
    return "the image is not the one this patch is for (" + what + ")";
}

std::string hexOffset(int64_t value) {
    const char* const digits = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), digits[value & 15]);
        value >>= 4;
    } while (value != 0);
    return "0x" + text;
}

// Where the records end: before a FILE_ID.DIZ at the end, if there is one.
bool recordsEnd(const uint8_t* patch, size_t size, size_t start, size_t& end, Applied& applied) {
    end = size;
    const size_t trailer = endDizBytes + dizLengthBytes;
    if (size < start + trailer || std::memcmp(patch + size - trailer, endDiz, endDizBytes) != 0) return true;
    const size_t text = static_cast<size_t>(patch[size - 2]) | static_cast<size_t>(patch[size - 1]) << 8;
    if (size - trailer - start < text + beginDizBytes ||
        std::memcmp(patch + size - trailer - text - beginDizBytes, beginDiz, beginDizBytes) != 0)
        return damaged(applied, "its FILE_ID.DIZ does not begin where its length says");
    end = size - trailer - text - beginDizBytes;
    return true;
}

// The records of patch[at, end), each with its undo data after its bytes
// where the patch has them; false with the failure if one is cut short.
bool readRecords(const uint8_t* patch, size_t at, size_t end, bool undoData, bool undo,
                 std::vector<Record>& records, Applied& applied) {
    while (at < end) {
        const std::string number = "record " + withThousands(static_cast<int64_t>(records.size()) + 1);
        if (end - at < offsetBytes + 1) return damaged(applied, number + " ends inside its offset and length");
        uint64_t offset = 0;
        for (size_t i = 0; i < offsetBytes; ++i) offset |= static_cast<uint64_t>(patch[at + i]) << (8 * i);
        const size_t count = patch[at + offsetBytes];
        at += offsetBytes + 1;
        if (count == 0) return damaged(applied, number + " changes no byte");
        if (offset > static_cast<uint64_t>(INT64_MAX) - count)
            return damaged(applied, number + " lies past any image");
        if (end - at < count * (undoData ? 2 : 1)) return damaged(applied, number + " ends inside its bytes");
        const uint8_t* fresh = patch + at;
        const uint8_t* old = undoData ? patch + at + count : nullptr;
        at += count * (undoData ? 2 : 1);
        records.push_back(undo ? Record{static_cast<int64_t>(offset), count, old, fresh}
                               : Record{static_cast<int64_t>(offset), count, fresh, old});
    }
    return true;
}

// Reads the image's bytes of each record and compares them with the
// record's `before`; false with the failure at the first that differs,
// saying whether the image holds every record's `after` already.
bool compareRecords(const std::vector<Record>& records, const ApplySource& image, bool undo, Applied& applied) {
    std::vector<uint8_t> held(255);
    const Record* first = nullptr;  // the first that differs
    bool allAfter = true;           // the image holds every record's `after`
    for (const Record& r : records) {
        std::string reason;
        if (!image.read(image.context, r.offset, held.data(), r.count, reason))
            return applyFailed(applied, ApplyFault::image, reason);
        if (first == nullptr && std::memcmp(held.data(), r.before, r.count) != 0) first = &r;
        allAfter = allAfter && std::memcmp(held.data(), r.after, r.count) == 0;
    }
    if (first == nullptr) return true;
    const std::string at = withThousands(first->offset) + " (" + hexOffset(first->offset) + ")";
    if (!undo)
        return applyFailed(applied, ApplyFault::image,
                           allAfter ? "the image is patched with this patch already: it holds every byte that the patch "
                                      "writes; --undo takes it back"
                                    : notForIt("its bytes at " + at + " are not those that the patch replaces"));
    return applyFailed(applied, ApplyFault::image,
                       allAfter ? "the image is not patched with this patch: it holds the bytes from before it"
                                : notForIt("its bytes at " + at + " are not those that the patch writes"));
}

// Compares the image's bytes at `at` with the patch's block check, as the
// image holds them: patched, with `undo`, where a record lies over them.
bool checkBlock(const uint8_t* block, int64_t at, const std::vector<Record>& records, bool undo,
                const ApplySource& image, Applied& applied) {
    const std::string where = hexOffset(at);
    if (image.size < at + ppfBlockCheckBytes)
        return applyFailed(applied, ApplyFault::image,
                           notForIt("it has " + withThousands(image.size) + " bytes, too few for the block check at " +
                                    where));
    std::vector<uint8_t> expected(block, block + ppfBlockCheckBytes);
    if (undo) {
        for (const Record& r : records) {
            const int64_t from = std::max(r.offset, at);
            const int64_t to = std::min(r.offset + static_cast<int64_t>(r.count), at + ppfBlockCheckBytes);
            if (from < to)
                std::memcpy(expected.data() + (from - at), r.before + (from - r.offset), static_cast<size_t>(to - from));
        }
    }
    std::vector<uint8_t> held(ppfBlockCheckBytes);
    std::string reason;
    if (!image.read(image.context, at, held.data(), held.size(), reason))
        return applyFailed(applied, ApplyFault::image, reason);
    if (held != expected)
        return applyFailed(applied, ApplyFault::image,
                           notForIt("its 1,024 bytes at " + where + " differ from the patch's block check"));
    return true;
}

// Copies the image to the target a piece at a time, each record's `after`
// in place.
bool copyWithRecords(const std::vector<Record>& records, const ApplySource& image, const ApplyTarget& target,
                     Applied& applied) {
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<int64_t>(image.size, copyPieceBytes)));
    size_t next = 0;  // the first record that ends after the piece's start
    for (int64_t start = 0; start < image.size;) {
        const size_t count = static_cast<size_t>(std::min<int64_t>(image.size - start, copyPieceBytes));
        const int64_t end = start + static_cast<int64_t>(count);
        std::string reason;
        if (!image.read(image.context, start, piece.data(), count, reason))
            return applyFailed(applied, ApplyFault::image, reason);
        // A record may begin in one piece and end in the next.
        for (size_t k = next; k < records.size() && records[k].offset < end; ++k) {
            const Record& r = records[k];
            const int64_t from = std::max(r.offset, start);
            const int64_t to = std::min(r.offset + static_cast<int64_t>(r.count), end);
            std::memcpy(piece.data() + (from - start), r.after + (from - r.offset), static_cast<size_t>(to - from));
        }
        while (next < records.size() && records[next].offset + static_cast<int64_t>(records[next].count) <= end) ++next;
        if (!target.write(target.context, piece.data(), count, reason))
            return applyFailed(applied, ApplyFault::target, reason);
        applied.written = end;
        start = end;
    }
    return true;
}

}  // namespace

bool applyPpf(const uint8_t* patch, size_t size, const ApplySource& image, const ApplyTarget& target, bool undo,
              Applied& applied) {
    applied.format = PatchFormat::ppf;
    if (size < headerBytes) return damaged(applied, "it ends inside its header");
    if (patch[encodingAt] != encodingPpf3)
        return damaged(applied, "its encoding method is " + std::to_string(patch[encodingAt]) + ", where PPF 3.0 has 2");
    const uint8_t imageType = patch[imageTypeAt];
    if (imageType != imageTypeBin && imageType != imageTypeGi)
        return damaged(applied, "its image type is " + std::to_string(imageType) + ", where PPF 3.0 has 0 (BIN) or 1 (GI)");
    if (patch[blockCheckFlagAt] > 1 || patch[undoFlagAt] > 1)
        return damaged(applied, "its flags of the block check and the undo data are neither 0 nor 1");
    applied.blockCheck = patch[blockCheckFlagAt] == 1;
    applied.undoData = patch[undoFlagAt] == 1;
    if (undo && !applied.undoData)
        return applyFailed(applied, ApplyFault::patch, "has no undo data, so --undo cannot take an image back with it");
    size_t at = headerBytes;
    const uint8_t* block = nullptr;
    if (applied.blockCheck) {
        if (size - at < static_cast<size_t>(ppfBlockCheckBytes)) return damaged(applied, "it ends inside its block check");
        block = patch + at;
        at += ppfBlockCheckBytes;
    }
    size_t end = size;
    std::vector<Record> records;
    if (!recordsEnd(patch, size, at, end, applied) || !readRecords(patch, at, end, applied.undoData, undo, records, applied))
        return false;
    applied.pieces = static_cast<int64_t>(records.size());

    // In the order of the image; two records over one byte would make the
    // undo data of the second that of the first's bytes.
    std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.offset < b.offset; });
    for (size_t k = 1; k < records.size(); ++k)
        if (records[k].offset < records[k - 1].offset + static_cast<int64_t>(records[k - 1].count))
            return damaged(applied, "two of its records change byte " + withThousands(records[k].offset));
    if (!records.empty()) {
        const Record& last = records.back();
        const int64_t lastByte = last.offset + static_cast<int64_t>(last.count) - 1;
        if (lastByte >= image.size)
            return applyFailed(applied, ApplyFault::image,
                               notForIt("it has " + withThousands(image.size) + " bytes, and the patch changes byte " +
                                        withThousands(lastByte)));
    }
    if (block != nullptr &&
        !checkBlock(block, imageType == imageTypeGi ? ppfBlockCheckAtGi : ppfBlockCheckAt, records, undo, image, applied))
        return false;
    if (applied.undoData && !compareRecords(records, image, undo, applied)) return false;
    return copyWithRecords(records, image, target, applied);
}
