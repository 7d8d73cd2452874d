// vardpack's report of the rebuilt archives, on standard output before
// anything is written: a line for each entry packed anew (with --all for
// every entry), its block's size, its room and what is left, the palette
// entries an edit changed and the pixels that took the nearest colour; a
// note for each picture with transparent pixels; SD.BIN's sheets' room when
// a sheet changed (or with --all); and the count of pictures changed,
// packed anew with them and kept.
#pragma once

#include "vardpack/pack_workspace.h"

void printReport(PackWorkspace& pw);
