// The sectors of a CD-ROM (ECMA-130) as disc images hold them, for the image
// reader, the patcher and the sector coder alike.
//
// A raw sector is 2,352 bytes: 12 bytes of sync, a 4-byte header (the
// address in minutes, seconds and frames as BCD, then the mode), then in
// MODE1 the 2,048 bytes of user data, in MODE2 an 8-byte subheader before
// them. An image may keep each sector whole, with 96 bytes of subchannel
// after it, without its sync and header (MODE2 only), or as its user data
// alone.
#pragma once

#include <cstdint>

// The user data of a sector: a logical sector of the file system on it, and
// the whole of each sector of a plain (ISO) image.
constexpr int32_t imageSectorSize = 2048;

constexpr uint8_t syncPattern[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr int32_t sectorAddressAt = 12;
constexpr int32_t sectorModeAt = 15;
constexpr int32_t sectorHeaderEnd = 16;  // sync and header
constexpr int32_t mode2SubheaderBytes = 8;
static_assert(sizeof syncPattern == sectorAddressAt && sectorAddressAt + 3 == sectorModeAt &&
                  sectorModeAt + 1 == sectorHeaderEnd,
              "sync, three bytes of address, the mode");

constexpr int32_t rawSectorBytes = 2352;
// A MODE2 sector without its sync and header, as 2,336-byte images hold it.
constexpr int32_t headlessSectorBytes = 2336;
static_assert(rawSectorBytes - headlessSectorBytes == sectorHeaderEnd, "a headless sector lacks sync and header");
constexpr int32_t subchannelBytes = 96;
constexpr int32_t subchannelSectorBytes = rawSectorBytes + subchannelBytes;
static_assert(subchannelSectorBytes == 2448, "a sector with subchannel");
// MODE1: header, user data, then 288 bytes of EDC, zeros and parity; MODE2
// form 1: header, subheader, user data, then 280 bytes of EDC and parity.
static_assert(rawSectorBytes - sectorHeaderEnd - imageSectorSize == 288, "a MODE1 sector's user data");
static_assert(rawSectorBytes - sectorHeaderEnd - mode2SubheaderBytes - imageSectorSize == 280,
              "a MODE2 form 1 sector's user data");

// Addresses count 75 sectors (frames) to a second of playing time.
constexpr int64_t framesPerSecond = 75;
