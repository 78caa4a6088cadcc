# The decompressor (against libbz2's encoder through re-framed streams) and
# the CRC-32 (against zlib).
kova_host_test(decompress_tests
  ${CMAKE_SOURCE_DIR}/tests/decompress/ahead_host.cpp
  ${CMAKE_SOURCE_DIR}/tests/decompress/bz2_reframe.cpp
  ${CMAKE_SOURCE_DIR}/tests/decompress/decoder_driver.cpp
  ${CMAKE_SOURCE_DIR}/tests/decompress/decompress_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/decompress/crc32_test.cpp
  TIMEOUT 600)  # damage sweeps: seconds here, minutes under the sanitizers
# Decoding ahead on worker threads against the sequential decoder.
kova_host_test(decode_ahead_tests
  ${CMAKE_SOURCE_DIR}/tests/decompress/ahead_host.cpp
  ${CMAKE_SOURCE_DIR}/tests/decompress/bz2_reframe.cpp
  ${CMAKE_SOURCE_DIR}/tests/decompress/decoder_driver.cpp
  ${CMAKE_SOURCE_DIR}/tests/decompress/decode_ahead_test.cpp
  TIMEOUT 600)  # damage in every block: seconds here, minutes under the sanitizers
# Decoding ahead in the stub: silent installs under Wine with two workers.
kova_e2e_test(decode_ahead_e2e
  ${CMAKE_SOURCE_DIR}/tests/decompress/decode_ahead_e2e.cpp
  ${CMAKE_SOURCE_DIR}/tests/harness/wine_harness.cpp)
# The item reader over in-memory files (its platform side faked).
kova_host_test(reader_tests
  ${CMAKE_SOURCE_DIR}/datablock/reader.cpp
  ${CMAKE_SOURCE_DIR}/tests/decompress/bz2_reframe.cpp
  ${CMAKE_SOURCE_DIR}/tests/decompress/reader_fake_platform.cpp
  ${CMAKE_SOURCE_DIR}/tests/decompress/reader_test.cpp
  TIMEOUT 300)
