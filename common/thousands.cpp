/*
 * Groups the magnitude's digits from the right, then prepends any minus sign.
 */
#include "common/thousands.h"

std::string withThousands(int64_t value) {
    const bool negative = value < 0;
    // Subtracting as unsigned avoids overflow for INT64_MIN, whose magnitude exceeds int64_t.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return negative ? "-" + digits : digits;
}
