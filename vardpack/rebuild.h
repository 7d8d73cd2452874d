// Rebuilding the three archives around edited pictures. The disc's pictures
// are what vard's own extraction gives for them, run in memory; the new
// archives are checked by that same extraction before anything is written,
// so the two programs cannot disagree about a picture. No picture is kept:
// the check compares each with the hash of what it must be.
#pragma once

#include <cstdint>
#include <string>

#include "vardpack/pack_workspace.h"

struct ImageSource;  // vardpack/image_source.h

// Takes the picture that an edit makes and the workspace that the bytes to
// pack are made in; false if the memory cannot be had.
bool takePackWorkspace(PackWorkspace& pw);
void giveBackPackWorkspace(PackWorkspace& pw);

// Reads the disc's three files whole from pw.disc into pw.files and
// analyses them (analyseDisc). False with pw.errors if a file cannot be
// read or the memory cannot be had.
// (Every procedure here reports as vardpack/pack_run.h says: false, and a
// line "WHAT: what is wrong" in pw.errors for each failure.)
bool loadDisc(PackWorkspace& pw);

// As loadDisc, with a disc image read through disc.image: the one open
// there already (checkImageTarget's, for the image output) if it is
// pw.disc's, else opened there and left open for the caller to close; the
// extent in it of each archive read is kept in disc.archives.
bool loadDisc(PackWorkspace& pw, ImageSource& disc);

// Finds the entries in the files already in pw.files (pw.entries: places
// and blocks); false with pw.errors if the memory cannot be had.
bool analyseDisc(PackWorkspace& pw);

// What an edit makes of entry n's picture, `disc` as the extraction gives
// it: true if the picture is edited, with its palette and pixels written to
// `edited`; false to leave the entry as it is.
using EditPicture = bool (*)(PackWorkspace& pw, int32_t n, const Picture& disc, EditedPicture& edited, void* context);

// The extraction over the disc's files, as the first of a run: each picture
// hashed as it comes (discHash), told to the caller's progress, and handed
// to `edit` (if not null); an entry that it edits is marked edited, the
// hash of its new picture kept (intendedHash) and its bytes handed to the
// packers, and its block is there when this returns. False where the run
// cannot go on: an entry is damaged (vard stops there too), and then its
// message is the only one of pw.errors from `from` on; a packer's memory
// could not be had ("not enough memory"); or the caller asked the run to
// stop (pw.stopped, and no line).
bool extractDisc(PackWorkspace& pw, EditPicture edit, void* context, size_t from);

// Lists the PICTURES folder, then runs extractDisc with every picture of it
// that names an entry read and its colours mapped onto the entry's palette:
// the entries whose pictures differ from the disc's become edited. A name
// or a picture that fails adds its line to pw.errors and the others go
// on, so that one run tells every one; false only where the run cannot go
// on (extractDisc's).
bool readPictures(PackWorkspace& pw);

// Builds the new files around the blocks packed so far and runs the
// extraction over them until every picture comes out as intended; an entry
// whose picture would change because it took bytes from one packed anew is
// packed anew as well (from the disc's picture, which a run over the disc
// gives again). False with pw.errors for every entry that does not fit,
// or with none where the caller asked the run to stop (pw.stopped).
bool rebuildArchives(PackWorkspace& pw);

// Marks entry n as edited.
void markEdited(PackWorkspace& pw, int32_t n);

// The SHA-256 of a picture: its width, height and number of colours (each
// four bytes, little-endian), its palette words as stored, then its rows.
void pictureHash(const Picture& picture, uint8_t digest[sha256Bytes]);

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
// How many bytes more sheet n's block (n a run number) may take in the new
// SD.BIN with every other sheet as it is there, the sheets after it moved
// to their sector boundaries.
int64_t sheetMoreBytes(const PackWorkspace& pw, int32_t n);
