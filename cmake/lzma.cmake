# liblzma's raw LZMA encoder for the Windows build and the page, compiled
# from Debian's source package xz-utils as scripts/deps.sh --sources
# unpacks it into VARD_DEPS_DIR/xz-utils (the machine's release: the
# liblzma of the Linux build's liblzma-dev, so that every build writes the
# same CD LZMA hunks). Only what lzma_raw_buffer_encode with the LZMA1
# filter needs: the filter tables with that one encoder, the LZ match
# finders, the range coder's prices and the CRC-32 table of the match
# finders' hash; no threads, no checks, no decoders. Without the sources
# vard_lzma is not made and no CD LZMA hunk is written.
set(vard_xz_dir "${VARD_DEPS_DIR}/xz-utils")
set(vard_lzma_dir "${vard_xz_dir}/src/liblzma")
if(EXISTS "${vard_lzma_dir}/api/lzma.h")
  add_library(vard_lzma STATIC
    "${vard_lzma_dir}/common/common.c"
    "${vard_lzma_dir}/common/filter_common.c"
    "${vard_lzma_dir}/common/filter_encoder.c"
    "${vard_lzma_dir}/common/filter_buffer_encoder.c"
    "${vard_lzma_dir}/common/filter_flags_encoder.c"
    "${vard_lzma_dir}/common/vli_size.c"
    "${vard_lzma_dir}/common/vli_encoder.c"
    "${vard_lzma_dir}/check/crc32_table.c"
    "${vard_lzma_dir}/lz/lz_encoder.c"
    "${vard_lzma_dir}/lz/lz_encoder_mf.c"
    "${vard_lzma_dir}/lzma/fastpos_table.c"
    "${vard_lzma_dir}/lzma/lzma_encoder.c"
    "${vard_lzma_dir}/lzma/lzma_encoder_optimum_fast.c"
    "${vard_lzma_dir}/lzma/lzma_encoder_optimum_normal.c"
    "${vard_lzma_dir}/lzma/lzma_encoder_presets.c"
    "${vard_lzma_dir}/rangecoder/price_table.c")
  target_include_directories(vard_lzma SYSTEM PUBLIC "${vard_lzma_dir}/api")
  target_include_directories(vard_lzma PRIVATE
    "${vard_xz_dir}/src/common" "${vard_lzma_dir}/common" "${vard_lzma_dir}/check" "${vard_lzma_dir}/lz"
    "${vard_lzma_dir}/lzma" "${vard_lzma_dir}/rangecoder" "${vard_lzma_dir}/delta" "${vard_lzma_dir}/simple")
  # What configure would find, given here: the C99 headers, the size of
  # size_t, the one encoder and its match finders; linked statically.
  target_compile_definitions(vard_lzma PUBLIC LZMA_API_STATIC
    PRIVATE HAVE_STDINT_H HAVE_INTTYPES_H HAVE_STDBOOL_H HAVE__BOOL SIZEOF_SIZE_T=${CMAKE_SIZEOF_VOID_P}
            HAVE_ENCODERS HAVE_ENCODER_LZMA1 HAVE_MF_HC3 HAVE_MF_HC4 HAVE_MF_BT2 HAVE_MF_BT3 HAVE_MF_BT4)
  target_compile_options(vard_lzma PRIVATE -w)
endif()
