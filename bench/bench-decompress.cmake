# Decompression and CRC-32 speed against libbz2 and zlib (`make bench`).
kova_bench(bench_decompress
  ${CMAKE_SOURCE_DIR}/bench/bench_decompress.cpp
  ${CMAKE_SOURCE_DIR}/tests/decompress/ahead_host.cpp
  ${CMAKE_SOURCE_DIR}/tests/decompress/bz2_reframe.cpp)
# Writes an installer's stream as a bzip2 file of the same blocks, for the
# install benchmark's reference tools.
kova_bench(kova2bz2
  ${CMAKE_SOURCE_DIR}/bench/kova2bz2.cpp
  ${CMAKE_SOURCE_DIR}/tests/decompress/bz2_reframe.cpp)
kova_bench(bench_crc ${CMAKE_SOURCE_DIR}/bench/bench_crc.cpp)
if(TARGET bench_decompress)
  target_compile_definitions(bench_decompress PRIVATE KOVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
