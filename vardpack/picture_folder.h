// The folder of edited pictures: which entry each name is, every name that
// names none or the same one as another, and the run over the disc that
// reads and maps each picture as its entry comes (vardpack/picture_edit.h).
#pragma once

#include "vardpack/pack_workspace.h"

// Lists the PICTURES folder, then runs extractDisc with every picture of it
// that names an entry read and its colours mapped onto the entry's palette:
// the entries whose pictures differ from the disc's become edited. A name
// or a picture that fails adds its line to pw.errors and the others go
// on, so that one run tells every one; false only where the run cannot go
// on (extractDisc's).
bool readPictures(PackWorkspace& pw);
