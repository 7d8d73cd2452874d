// Rebuilding the three archives around edited pictures. The disc's pictures
// are what vard's own extraction gives for them, run in memory; the new
// archives are checked by that same extraction before anything is written,
// so the two programs cannot disagree about a picture.
#pragma once

#include <cstdint>
#include <string>

#include "vardpack/pack_workspace.h"

// Takes the three sets of kept pictures; false if the memory cannot be had.
bool takePackWorkspace(PackWorkspace& pw);
void giveBackPackWorkspace(PackWorkspace& pw);

// Reads the disc's three files whole from pw.disc into pw.files and
// analyses them (analyseDisc). False with pw.errors if a file cannot be
// read or an entry is damaged.
bool loadDisc(PackWorkspace& pw);

// Runs the extraction over the files already in pw.files: pw.entries
// (places and blocks) and pw.discPictures. False with pw.errors if an entry
// is damaged or the memory cannot be had.
bool analyseDisc(PackWorkspace& pw);

// Reads every picture of the PICTURES folder that names an entry, maps its
// colours onto the entry's palette, and marks the entries whose pictures
// differ from the disc's as edited, with their new pictures in
// pw.intendedPictures. False with pw.errors for every file that fails.
bool readPictures(PackWorkspace& pw);

// Packs every edited entry anew, builds the new files and runs the
// extraction over them until every picture comes out as intended; an entry
// whose picture would change because it took bytes from one packed anew is
// packed anew as well. False with pw.errors for every entry that does not
// fit. `progress` shows a count of packed entries on the console.
bool rebuildArchives(PackWorkspace& pw, bool progress);

// Marks entry n as edited, its intended picture the disc's until the
// caller changes it.
void markEdited(PackWorkspace& pw, int32_t n);

// What entry n's picture must become: the edited picture, or the disc's.
const KeptPicture& intendedPicture(const PackWorkspace& pw, int32_t n);

// The bytes of a kept picture's pixels: one a pixel with 256 colours, two
// pixels a byte with 16.
int32_t pixelBytes(const KeptPicture& picture);

// True if the two pictures have the same size, palette and pixels.
bool samePicture(const KeptPicture& a, const KeptPicture& b);

// The number of entries in each state.
int32_t countEntries(const PackWorkspace& pw, EntryState state);

// True for a tiled entry whose sectors the file holds only in part: the
// archive ends inside them, and its room is the bytes up to that end.
bool roomCutShort(const DiscEntry& e);
// "11 sectors": the sectors that the table gives a tiled entry.
std::string sectorsText(const DiscEntry& e);
// A tiled entry's room for the report: "22,528 bytes (11 sectors)", or for
// one cut short "9,000 bytes (11 sectors, the file ends 13,528 bytes short
// of them)".
std::string roomText(const DiscEntry& e);

// The bytes of SD.BIN that are read: the first 102,400, or the whole file
// where it is shorter.
int64_t sheetPackLimit(const PackWorkspace& pw);
