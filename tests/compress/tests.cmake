# Host tests of the compressor and the data block writer.
kova_host_test(compress_tests
  tests/compress/compress_test_util.cpp
  tests/compress/compressor_test.cpp
  tests/compress/block_writer_test.cpp
  TIMEOUT 600)  # exhaustive sorts and oracles: minutes under the sanitizers
