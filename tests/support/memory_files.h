// An image and a new file in memory, for the appliers' ApplySource and
// ApplyTarget (patch/patch_apply.h): the context is a std::vector<uint8_t>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Bytes [offset, offset + count) of the vector into `to`; false with
// `reason` for bytes past its end.
bool readMemory(void* context, int64_t offset, uint8_t* to, size_t count, std::string& reason);

// Adds `count` bytes at the vector's end.
bool writeMemory(void* context, const uint8_t* bytes, size_t count, std::string& reason);
