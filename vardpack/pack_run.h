// vardpack: puts edited BMP pictures back into the disc's three archives.
//   vardpack [--check] [--all] [--keep-palette] [--nearest] DISC PICTURES OUTPUT
// The report goes to standard output, errors to standard error as
// "vardpack: WHAT: what is wrong"; the status is 0 when done, 1 when
// anything failed (and nothing was written), 2 for a usage error.
#pragma once

// The whole run for a command line whose arguments are UTF-8 on Windows
// (argv[0] is the program's name).
int runPack(int argc, const char* const* argv);
