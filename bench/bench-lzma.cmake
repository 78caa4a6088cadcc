# LZMA decompression speed against liblzma (`make bench`); the size, build
# and install comparison with xz is bench/bench_lzma.sh.
kova_bench(bench_lzma_decode ${CMAKE_SOURCE_DIR}/bench/bench_lzma_decode.cpp)
if(TARGET bench_lzma_decode)
  target_compile_definitions(bench_lzma_decode PRIVATE KOVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
