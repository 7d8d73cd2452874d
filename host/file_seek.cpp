/*
 * Picks the Windows or POSIX call for wide offsets; in fileEnd a failed seek or tell gives 0, the
 * same as an empty file.
 */
#include "host/file_seek.h"

#ifndef _WIN32
#include <sys/types.h>
#endif

bool seekFileFrom(std::FILE* file, int64_t offset, int whence) {
#ifdef _WIN32
    return _fseeki64(file, offset, whence) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), whence) == 0;
#endif
}

int64_t fileEnd(std::FILE* file) {
    if (!seekFileFrom(file, 0, SEEK_END)) return 0;
#ifdef _WIN32
    const int64_t end = _ftelli64(file);
#else
    const int64_t end = ftello(file);
#endif
    return end < 0 ? 0 : end;
}
