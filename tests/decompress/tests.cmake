# The decompressor (against libbz2's encoder through re-framed streams) and
# the CRC-32 (against zlib).
kova_host_test(decompress_tests
  ${CMAKE_SOURCE_DIR}/tests/decompress/bz2_reframe.cpp
  ${CMAKE_SOURCE_DIR}/tests/decompress/decoder_driver.cpp
  ${CMAKE_SOURCE_DIR}/tests/decompress/decompress_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/decompress/crc32_test.cpp
  TIMEOUT 600)  # damage sweeps: seconds here, minutes under the sanitizers
