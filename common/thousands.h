// Numbers as the reports and messages of the tools write them: vard's
// image reader and patcher and vardpack alike.
#pragma once

#include <cstdint>
#include <string>

// Groups of three digits separated by commas: "72,758", "-1,204".
std::string withThousands(int64_t value);
