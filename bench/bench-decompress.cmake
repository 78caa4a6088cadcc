# Decompression and CRC-32 speed against libbz2 and zlib (`make bench`).
kova_bench(bench_decompress
  ${CMAKE_SOURCE_DIR}/bench/bench_decompress.cpp
  ${CMAKE_SOURCE_DIR}/tests/decompress/bz2_reframe.cpp)
kova_bench(bench_crc ${CMAKE_SOURCE_DIR}/bench/bench_crc.cpp)
if(TARGET bench_decompress)
  target_compile_definitions(bench_decompress PRIVATE KOVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
