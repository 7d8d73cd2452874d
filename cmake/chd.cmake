# CHD images are read through libchdr, compiled here from Debian's source
# package as scripts/deps.sh --sources unpacks it into VARD_DEPS_DIR, with
# zlib and zstd from Debian: on Linux the packages zlib1g-dev and
# libzstd-dev (its static library), for the Windows build
# libz-mingw-w64-dev and zstd (its decompressor and compressor) compiled
# from Debian's source package like libchdr; the WebAssembly build compiles
# zstd so too, and zlib (cmake/web_zlib.cmake). Of what libchdr bundles, Debian's copy keeps the
# LZMA decoder and dr_flac, which are compiled from it; its miniz is left
# for the packaged zlib. Without the sources the programs build with CHD
# off (VARD_WITH_CHD 0) and say so.
#
# The third-party C code is compiled without the tool's warnings (-w), so
# that its warnings cannot break a -Werror build; the sanitizer and fuzzer
# options still apply to it.
# The same default as scripts/deps.sh --sources: the environment's
# VARD_DEPS_DIR, else ~/.cache/vard-deps.
if(DEFINED ENV{VARD_DEPS_DIR} AND NOT "$ENV{VARD_DEPS_DIR}" STREQUAL "")
  set(vard_deps_default "$ENV{VARD_DEPS_DIR}")
else()
  set(vard_deps_default "$ENV{HOME}/.cache/vard-deps")
endif()
set(VARD_DEPS_DIR "${vard_deps_default}" CACHE PATH
    "Where scripts/deps.sh --sources unpacked the source packages (libchdr, libzstd)")
set(vard_chdr_dir "${VARD_DEPS_DIR}/libchdr")
set(vard_zstd_dir "${VARD_DEPS_DIR}/libzstd")
set(VARD_WITH_CHD OFF)

if(EXISTS "${vard_chdr_dir}/include/libchdr/chd.h" AND EXISTS "${vard_chdr_dir}/src/libchdr_chd.c")
  enable_language(C)
  set(vard_zstd_target "")
  if(WIN32 OR EMSCRIPTEN)
    if(EXISTS "${vard_zstd_dir}/lib/zstd.h")
      # The decompressor, in portable C (no assembly), and the compressor
      # of the CD Zstandard hunks that a patched CHD writes anew (one
      # thread: no ZSTD_MULTITHREAD).
      file(GLOB vard_zstd_sources "${vard_zstd_dir}/lib/common/*.c" "${vard_zstd_dir}/lib/decompress/*.c"
                                  "${vard_zstd_dir}/lib/compress/*.c")
      add_library(vard_zstd STATIC ${vard_zstd_sources})
      target_include_directories(vard_zstd SYSTEM PUBLIC "${vard_zstd_dir}/lib")
      target_compile_definitions(vard_zstd PRIVATE ZSTD_DISABLE_ASM XXH_NAMESPACE=ZSTD_)
      target_compile_options(vard_zstd PRIVATE -w)
      set(vard_zstd_target vard_zstd)
    endif()
  else()
    find_path(VARD_ZSTD_INCLUDE zstd.h)
    find_library(VARD_ZSTD_STATIC NAMES libzstd.a)
    if(VARD_ZSTD_INCLUDE AND VARD_ZSTD_STATIC)
      add_library(vard_zstd STATIC IMPORTED)
      set_target_properties(vard_zstd PROPERTIES IMPORTED_LOCATION "${VARD_ZSTD_STATIC}"
                                                 INTERFACE_INCLUDE_DIRECTORIES "${VARD_ZSTD_INCLUDE}")
      set(vard_zstd_target vard_zstd)
    endif()
  endif()
  # zlib's static library, so that a statically linked program (the release
  # preset, the Windows build) takes it whole.
  # The WebAssembly build has compiled its own (cmake/web_zlib.cmake).
  if(NOT TARGET vard_zlib)
    find_package(ZLIB)
    find_library(VARD_ZLIB_STATIC NAMES libz.a)
  endif()
  if(NOT TARGET vard_zlib AND ZLIB_FOUND AND VARD_ZLIB_STATIC)
    add_library(vard_zlib STATIC IMPORTED)
    set_target_properties(vard_zlib PROPERTIES IMPORTED_LOCATION "${VARD_ZLIB_STATIC}"
                                               INTERFACE_INCLUDE_DIRECTORIES "${ZLIB_INCLUDE_DIRS}")
  endif()
  # The mends of libchdr that this repository carries: cmake/patches/<file>.patch
  # for src/<file>, each noted in docs/chd.md. The build compiles a patched
  # copy of the file in the build folder; the unpacked sources stay as
  # Debian has them. The copy is replaced only when the patched file differs,
  # so that configuring again rebuilds nothing.
  set(vard_chdr_patched "${CMAKE_BINARY_DIR}/libchdr-patched")
  file(MAKE_DIRECTORY "${vard_chdr_patched}/src")
  foreach(patched libchdr_bitstream.c libchdr_chd.c)
    set(patch_file "${CMAKE_CURRENT_LIST_DIR}/patches/${patched}.patch")
    set(patch_output "${vard_chdr_patched}/${patched}.new")
    execute_process(
      COMMAND patch --quiet --output=${patch_output} "${vard_chdr_dir}/src/${patched}" "${patch_file}"
      RESULT_VARIABLE patch_result)
    if(NOT patch_result EQUAL 0)
      message(FATAL_ERROR "${patch_file} does not apply to ${vard_chdr_dir}/src/${patched}")
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${patch_output}" "${vard_chdr_patched}/src/${patched}")
    file(REMOVE "${patch_output}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch_file}" "${vard_chdr_dir}/src/${patched}")
  endforeach()
  if(vard_zstd_target AND TARGET vard_zlib)
    set(VARD_WITH_CHD ON)
    add_library(vard_chdr STATIC
      "${vard_chdr_patched}/src/libchdr_bitstream.c"
      "${vard_chdr_dir}/src/libchdr_cdrom.c"
      "${vard_chdr_patched}/src/libchdr_chd.c"
      "${vard_chdr_dir}/src/libchdr_codec_cdfl.c"
      "${vard_chdr_dir}/src/libchdr_codec_cdlz.c"
      "${vard_chdr_dir}/src/libchdr_codec_cdzl.c"
      "${vard_chdr_dir}/src/libchdr_codec_cdzs.c"
      "${vard_chdr_dir}/src/libchdr_codec_flac.c"
      "${vard_chdr_dir}/src/libchdr_codec_huff.c"
      "${vard_chdr_dir}/src/libchdr_codec_lzma.c"
      "${vard_chdr_dir}/src/libchdr_codec_zlib.c"
      "${vard_chdr_dir}/src/libchdr_codec_zstd.c"
      "${vard_chdr_dir}/src/libchdr_flac.c"
      "${vard_chdr_dir}/src/libchdr_huffman.c"
      "${vard_chdr_dir}/deps/lzma-25.01/src/LzmaDec.c")
    target_include_directories(vard_chdr SYSTEM PUBLIC "${vard_chdr_dir}/include"
                                         PRIVATE "${vard_chdr_dir}/src" "${vard_chdr_dir}/deps/lzma-25.01/include")
    # Sync, header and ECC of each sector and its subcode are given back as
    # the CHD holds them (2,448 bytes a frame), each hunk's CRC checked.
    target_compile_definitions(vard_chdr PUBLIC WANT_RAW_DATA_SECTOR=1 WANT_SUBCODE=1 VERIFY_BLOCK_CRC=1
                                         PRIVATE CHDR_SYSTEM_ZLIB CHDR_SYSTEM_ZSTD)
    target_compile_options(vard_chdr PRIVATE -w)
    target_link_libraries(vard_chdr PUBLIC ${vard_zstd_target} vard_zlib)
    message(STATUS "CHD images: read through libchdr from ${vard_chdr_dir}")
  else()
    message(STATUS "CHD images: off (no static zstd or zlib library for libchdr)")
  endif()
else()
  message(STATUS "CHD images: off (no libchdr sources in ${VARD_DEPS_DIR}; run scripts/deps.sh --sources)")
endif()

# liblzma, the compressor of the CD LZMA hunks that the writer of patched
# CHDs makes anew: on Linux Debian's liblzma-dev (its static library), for
# the Windows build and the page compiled from Debian's source package
# xz-utils (scripts/deps.sh --sources), the encoder of raw LZMA alone.
if(VARD_WITH_CHD AND NOT TARGET vard_lzma)
  if(WIN32 OR EMSCRIPTEN)
    include("${CMAKE_CURRENT_LIST_DIR}/lzma.cmake")
  else()
    find_path(VARD_LZMA_INCLUDE lzma.h)
    find_library(VARD_LZMA_STATIC NAMES liblzma.a)
    if(VARD_LZMA_INCLUDE AND VARD_LZMA_STATIC)
      add_library(vard_lzma STATIC IMPORTED)
      set_target_properties(vard_lzma PROPERTIES IMPORTED_LOCATION "${VARD_LZMA_STATIC}"
                                                 INTERFACE_INCLUDE_DIRECTORIES "${VARD_LZMA_INCLUDE}")
    endif()
  endif()
  if(TARGET vard_lzma)
    message(STATUS "CHD images: CD LZMA hunks written through liblzma")
  else()
    message(STATUS "CHD images: CD LZMA hunks not written (no liblzma)")
  endif()
endif()
