# The compressor benchmark (host tree only).
kova_bench(bench_compress bench/bench_compress.cpp)
