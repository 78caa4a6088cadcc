# Third-party libraries for kovac.exe, built from Debian's source packages
# that scripts/third-party unpacks into KOVA_THIRD_PARTY (never committed).
# MinGW has no packages of them; the host tree links Debian's binaries.
#   kova_divsufsort   libdivsufsort: suffix sorting for the compressor
#   kova_lzma         liblzma: the encoders of xz-utils (LZMA1/LZMA2, .xz
#                     streams, the x86 and ARM64 branch filters, delta)
# Both are small C builds of the files the encoders need; they take the
# compiler flags of the including tree.
if(DEFINED ENV{KOVA_THIRD_PARTY})  # the Makefile exports it
  set(_default "$ENV{KOVA_THIRD_PARTY}")
else()
  set(_default "${CMAKE_SOURCE_DIR}/build/third-party")
endif()
set(KOVA_THIRD_PARTY "${_default}" CACHE PATH
    "folder with the unpacked source packages (scripts/third-party)")
set(_tp "${KOVA_THIRD_PARTY}")
foreach(_pkg libdivsufsort xz-utils)
  if(NOT EXISTS "${_tp}/${_pkg}/.kova-unpacked")
    message(FATAL_ERROR "the source package ${_pkg} is missing in ${_tp}; "
                        "run scripts/third-party ${_tp} (make does it)")
  endif()
endforeach()
# Rebuild when a newer source package was unpacked.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_tp}/versions.txt")

# ---- libdivsufsort -------------------------------------------------------
set(_ds "${_tp}/libdivsufsort")
set(_ds_gen "${CMAKE_BINARY_DIR}/third-party/divsufsort")
# The variables its header templates expect (32-bit indexes, as Debian's
# libdivsufsort, so that kovac.exe sorts exactly as the Linux kovac does).
function(_kova_divsufsort_headers _ds _ds_gen)
  set(W64BIT "")
  set(INCFILE "#include <inttypes.h>")
  set(DIVSUFSORT_EXPORT "")
  set(DIVSUFSORT_IMPORT "")
  set(SAUCHAR_TYPE uint8_t)
  set(SAINT32_TYPE int32_t)
  set(SAINDEX_TYPE int32_t)
  set(SAINT_PRId PRId32)
  set(SAINDEX_PRId PRId32)
  set(INLINE inline)
  file(STRINGS "${_ds}/VERSION" PROJECT_VERSION_FULL LIMIT_COUNT 1)
  foreach(_h HAVE_INTTYPES_H HAVE_STDDEF_H HAVE_STDINT_H HAVE_STDLIB_H HAVE_STRING_H
             HAVE_MEMORY_H HAVE_SYS_TYPES_H)
    set(${_h} 1)
  endforeach()
  configure_file("${_ds}/include/divsufsort.h.cmake" "${_ds_gen}/divsufsort.h" @ONLY)
  configure_file("${_ds}/include/config.h.cmake" "${_ds_gen}/config.h")
endfunction()
_kova_divsufsort_headers("${_ds}" "${_ds_gen}")
add_library(kova_divsufsort STATIC
  "${_ds}/lib/divsufsort.c" "${_ds}/lib/sssort.c" "${_ds}/lib/trsort.c" "${_ds}/lib/utils.c")
target_include_directories(kova_divsufsort PUBLIC "${_ds_gen}" PRIVATE "${_ds}/include")
target_compile_definitions(kova_divsufsort PRIVATE HAVE_CONFIG_H=1)
target_compile_options(kova_divsufsort PRIVATE -O2 -w)

# ---- liblzma (encoders) --------------------------------------------------
set(_xz "${_tp}/xz-utils/src")
set(_lz "${_xz}/liblzma")
add_library(kova_lzma STATIC
  "${_xz}/common/tuklib_cpucores.c" "${_xz}/common/tuklib_physmem.c"
  "${_lz}/check/check.c" "${_lz}/check/crc32_fast.c" "${_lz}/check/crc32_table.c"
  "${_lz}/check/crc64_fast.c" "${_lz}/check/crc64_table.c" "${_lz}/check/sha256.c"
  "${_lz}/common/alone_encoder.c" "${_lz}/common/block_buffer_encoder.c"
  "${_lz}/common/block_encoder.c" "${_lz}/common/block_header_encoder.c"
  "${_lz}/common/block_util.c" "${_lz}/common/common.c"
  "${_lz}/common/easy_buffer_encoder.c" "${_lz}/common/easy_encoder.c"
  "${_lz}/common/easy_encoder_memusage.c" "${_lz}/common/easy_preset.c"
  "${_lz}/common/filter_buffer_encoder.c" "${_lz}/common/filter_common.c"
  "${_lz}/common/filter_encoder.c" "${_lz}/common/filter_flags_encoder.c"
  "${_lz}/common/hardware_cputhreads.c" "${_lz}/common/hardware_physmem.c"
  "${_lz}/common/index.c" "${_lz}/common/index_encoder.c" "${_lz}/common/outqueue.c"
  "${_lz}/common/stream_buffer_encoder.c" "${_lz}/common/stream_encoder.c"
  "${_lz}/common/stream_encoder_mt.c" "${_lz}/common/stream_flags_common.c"
  "${_lz}/common/stream_flags_encoder.c" "${_lz}/common/vli_encoder.c"
  "${_lz}/common/vli_size.c"
  "${_lz}/delta/delta_common.c" "${_lz}/delta/delta_encoder.c"
  "${_lz}/lz/lz_encoder.c" "${_lz}/lz/lz_encoder_mf.c"
  "${_lz}/lzma/fastpos_table.c" "${_lz}/lzma/lzma2_encoder.c" "${_lz}/lzma/lzma_encoder.c"
  "${_lz}/lzma/lzma_encoder_optimum_fast.c" "${_lz}/lzma/lzma_encoder_optimum_normal.c"
  "${_lz}/lzma/lzma_encoder_presets.c"
  "${_lz}/rangecoder/price_table.c"
  "${_lz}/simple/simple_coder.c" "${_lz}/simple/simple_encoder.c"
  "${_lz}/simple/x86.c" "${_lz}/simple/arm64.c")
target_include_directories(kova_lzma PUBLIC "${_lz}/api" PRIVATE
  "${_lz}/common" "${_lz}/check" "${_lz}/lz" "${_lz}/rangecoder" "${_lz}/lzma"
  "${_lz}/delta" "${_lz}/simple" "${_xz}/common")
target_compile_definitions(kova_lzma PUBLIC LZMA_API_STATIC PRIVATE
  HAVE_ENCODERS HAVE_ENCODER_LZMA1 HAVE_ENCODER_LZMA2 HAVE_ENCODER_X86
  HAVE_ENCODER_ARM64 HAVE_ENCODER_DELTA
  HAVE_CHECK_CRC32 HAVE_CHECK_CRC64 HAVE_CHECK_SHA256
  HAVE_MF_BT2 HAVE_MF_BT3 HAVE_MF_BT4 HAVE_MF_HC3 HAVE_MF_HC4
  HAVE_STDBOOL_H HAVE__BOOL HAVE_STDINT_H HAVE_INTTYPES_H
  TUKLIB_FAST_UNALIGNED_ACCESS TUKLIB_SYMBOL_PREFIX=lzma_ MYTHREAD_VISTA NDEBUG)
target_compile_options(kova_lzma PRIVATE -O2 -w)
unset(_tp)
