// Reading files straight out of a CD image: an ISO 9660 file system
// (ECMA-119) in an image of plain 2,048-byte sectors or of raw sectors
// (2,352 bytes, MODE1 or MODE2 form 1; 2,336 bytes, MODE2 without sync and
// header; 2,448 bytes, 2,352 plus 96 of subchannel), or the first data track
// of a CUE sheet. The kind of sector is recognised from the content: the
// sync pattern and the "CD001" volume descriptor at sector 16.
//
// Only what the extractor needs: the primary volume descriptor, its
// directory records, names matched without regard to case and with or
// without ";1", files of one extent, read front to back. Every count and
// place the image records is checked against the image's real size, so a
// damaged image gives a failed open or a short read, never a read outside a
// buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "image/cd_sector.h"

// Where the user data of each sector lies in the image file.
struct ImageLayout {
    int64_t trackStart;   // byte of the image file where sector 0 begins
    int64_t imageEnd;     // bytes in the image file
    int32_t sectorBytes;  // 2048, 2336, 2352 or 2448
    int32_t dataOffset;   // of the 2,048 bytes of user data within a sector
};

// A file inside an image: its one extent, and how far it has been read.
struct ImageFile {
    ImageLayout layout;
    int64_t firstSector;  // logical sector of the file's first byte
    int64_t size;         // bytes, as its directory record gives them
    int64_t position;     // of the next byte to deliver, 0 to size
};

// A CUE sheet is short text; a longer file is not taken for one.
constexpr size_t cueSheetLimit = 16384;

// The first data track of a CUE sheet.
struct CueTrack {
    std::string fileName;  // as its FILE line names it
    int32_t sectorBytes;   // from its TRACK mode
    int32_t dataOffset;
    int64_t startSector;   // its INDEX 01, in sectors from the start of the file
};

// Sets the position of the image file to byte `offset`, with 64-bit
// offsets on every host. False if it cannot.
bool seekImage(std::FILE* image, int64_t offset);

// The first data track of the CUE sheet text[0, length). False if it has
// none.
bool parseCueSheet(const char* text, size_t length, CueTrack& track);

// The name that a FILE line of a CUE sheet gives, and the bytes
// text[begin, end) that give it, quotes included, for writing the sheet
// anew with another name in their place.
struct CueFileName {
    std::string name;
    size_t begin;
    size_t end;
};

// Every FILE line of the CUE sheet text[0, length), in order.
std::vector<CueFileName> cueFileNames(const char* text, size_t length);

// The file that the FILE name `name` of the sheet at `cuePath` names, as
// openDiscImage finds it: relative to the sheet's folder, the exact name if
// it is there, else one that matches without regard to case, else the
// exact name of a file that is not there.
std::filesystem::path cueFilePath(const std::filesystem::path& cuePath, const std::string& name);

// Opens the image at `path`, or the data track of the CUE sheet at `path`
// (its FILE relative to the sheet's folder, matched without regard to
// case; on Windows read as UTF-8 where it is valid UTF-8, else in the ANSI
// code page), and recognises its layout. `path` may be a regular file or a
// block device (a CD drive read as an image: its size is found by seeking
// to its end); a sheet's FILE must be a regular file. Gives back the image
// file open for reading, or nullptr; sets *dataFile, if given, to the file
// it opened: `path` itself, or the file of the sheet's data track.
std::FILE* openDiscImage(const std::filesystem::path& path, ImageLayout& layout,
                         std::filesystem::path* dataFile = nullptr);

// Looks up `path` ("OLM/SD.BIN": names separated by '/') from the root
// directory of the primary volume descriptor. False if any part of the path
// is missing or damaged, or the file is a directory, has more than one
// extent or is recorded interleaved.
bool findImageFile(std::FILE* image, const ImageLayout& layout, const char* path, ImageFile& file);

// The bytes of `file` that the image holds: its recorded size, or fewer
// where the image ends before the file does; exactly what readImageFile
// delivers of it read front to back. A reader that takes a file whole
// sizes it by this, never by the recorded size alone, which a damaged
// directory may give as anything up to 4 GiB.
int64_t imageFileHeld(const ImageFile& file);

// Delivers up to `count` of the file's next bytes into `destination`; gives
// back how many. Never more than the file's recorded size, and only the
// bytes that the image holds: a truncated image gives a short count.
int32_t readImageFile(std::FILE* image, ImageFile& file, uint8_t* destination, int32_t count);
