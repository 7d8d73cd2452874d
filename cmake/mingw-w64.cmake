# Cross-builds the Windows console program VARD.EXE (x86-64) on Linux with
# mingw-w64 (Debian package g++-mingw-w64-x86-64).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VARD_MINGW_PREFIX x86_64-w64-mingw32 CACHE STRING "Target triple of the mingw-w64 cross tools")
# The posix thread model, which gives std::thread (vardpack packs on every
# core); its pthreads library is linked statically with the rest.
set(CMAKE_C_COMPILER ${VARD_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARD_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VARD_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VARD_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The program must run on its own, without the compiler's runtime DLLs
# (libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll) beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
