# zlib for the WebAssembly build (inflate for the PNG reader and libchdr),
# compiled with emcc from Debian's source package as scripts/deps.sh
# --sources unpacks it into VARD_DEPS_DIR/zlib (the machine's own release:
# the zlib of the native builds' zlib1g-dev; the PNG writer's deflate is
# libdeflate, cmake/deflate.cmake). Never
# Emscripten's port (-sUSE_ZLIB), which downloads. It is vard_zlib, which
# cmake/chd.cmake links libchdr to, and ZLIB::ZLIB, which vard_core links.
if(DEFINED ENV{VARD_DEPS_DIR} AND NOT "$ENV{VARD_DEPS_DIR}" STREQUAL "")
  set(vard_web_deps "$ENV{VARD_DEPS_DIR}")
else()
  set(vard_web_deps "$ENV{HOME}/.cache/vard-deps")
endif()
set(vard_zlib_dir "${vard_web_deps}/zlib")
if(NOT EXISTS "${vard_zlib_dir}/zlib.h")
  message(FATAL_ERROR "no zlib sources in ${vard_zlib_dir}; run scripts/deps.sh --sources")
endif()
enable_language(C)
add_library(vard_zlib STATIC
  "${vard_zlib_dir}/adler32.c" "${vard_zlib_dir}/compress.c" "${vard_zlib_dir}/crc32.c"
  "${vard_zlib_dir}/deflate.c" "${vard_zlib_dir}/infback.c" "${vard_zlib_dir}/inffast.c"
  "${vard_zlib_dir}/inflate.c" "${vard_zlib_dir}/inftrees.c" "${vard_zlib_dir}/trees.c"
  "${vard_zlib_dir}/uncompr.c" "${vard_zlib_dir}/zutil.c")
target_include_directories(vard_zlib SYSTEM PUBLIC "${vard_zlib_dir}")
target_compile_options(vard_zlib PRIVATE -w)
add_library(ZLIB::ZLIB ALIAS vard_zlib)
