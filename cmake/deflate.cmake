# libdeflate: the deflate of the PNG writer (output/png.cpp, the one file
# that calls it), as the target vard_deflate. The Linux builds link
# Debian's libdeflate-dev, its static library (libdeflate.a) so that the
# statically linked release programs take it whole; the Windows build and
# the page (WebAssembly) compile it from Debian's source package of the
# same release, as scripts/deps.sh --sources unpacks it into
# VARD_DEPS_DIR/libdeflate (cmake/chd.cmake names that folder), never from
# Emscripten's ports. Its files are compiled without the tool's warnings
# (-w), so that they cannot break a -Werror build. One release of
# libdeflate everywhere: its output depends on its release and level, so
# every build writes the same PNG bytes.
if(WIN32 OR EMSCRIPTEN)
  set(vard_deflate_dir "${VARD_DEPS_DIR}/libdeflate")
  if(NOT EXISTS "${vard_deflate_dir}/libdeflate.h" OR NOT EXISTS "${vard_deflate_dir}/lib/deflate_compress.c")
    message(FATAL_ERROR "no libdeflate sources in ${vard_deflate_dir}; run scripts/deps.sh --sources")
  endif()
  enable_language(C)
  # The library's own files and those of each processor family (each
  # compiles to nothing on the others).
  file(GLOB vard_deflate_sources "${vard_deflate_dir}/lib/*.c" "${vard_deflate_dir}/lib/x86/*.c"
       "${vard_deflate_dir}/lib/arm/*.c")
  add_library(vard_deflate STATIC ${vard_deflate_sources})
  target_include_directories(vard_deflate SYSTEM PUBLIC "${vard_deflate_dir}")
  target_compile_options(vard_deflate PRIVATE -w)
  message(STATUS "PNG writer: libdeflate compiled from ${vard_deflate_dir}")
else()
  find_path(VARD_DEFLATE_INCLUDE libdeflate.h)
  find_library(VARD_DEFLATE_STATIC NAMES libdeflate.a)
  if(NOT VARD_DEFLATE_INCLUDE OR NOT VARD_DEFLATE_STATIC)
    message(FATAL_ERROR "no libdeflate (libdeflate.h and libdeflate.a); install libdeflate-dev (scripts/deps.sh)")
  endif()
  add_library(vard_deflate STATIC IMPORTED)
  set_target_properties(vard_deflate PROPERTIES IMPORTED_LOCATION "${VARD_DEFLATE_STATIC}"
                                                INTERFACE_INCLUDE_DIRECTORIES "${VARD_DEFLATE_INCLUDE}")
endif()
