// One edited picture: its file read, its colours mapped onto its entry's
// palette as the run over the disc gives the entry's picture, and what it
// becomes if it differs from the disc's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "driver/workspace.h"
#include "vardpack/pack_workspace.h"
#include "vardpack/file_picture.h"

// The edited pictures of the PICTURES folder: the file
// for each entry (empty where the folder has none), read and mapped as the
// run over the disc gives the entry's picture, and the buffers that takes;
// a file that fails adds its line to pw.errors.
struct FolderEdits {
    const std::filesystem::path* files;  // runPictureCount of them
    FilePicture picture;
    std::vector<uint8_t> bytes;     // the file
    std::vector<uint8_t> original;  // the disc's pixels, one a byte
    std::vector<uint8_t> pixels;    // the file's, mapped
};
bool takeFolderEdits(FolderEdits& edits);  // false if the memory cannot be had
void giveBackFolderEdits(FolderEdits& edits);
// The EditPicture of a run with PICTURES (context: the FolderEdits).
bool editFromFolder(PackWorkspace& pw, int32_t n, const Picture& disc, EditedPicture& edited, void* context);
