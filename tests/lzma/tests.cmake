# The LZMA stream: the decoder against liblzma, kovac's compressor and
# codec settings.
kova_host_test(lzma_tests
  ${CMAKE_SOURCE_DIR}/tests/lzma/lzma_oracle.cpp
  ${CMAKE_SOURCE_DIR}/tests/lzma/lzma_decoder_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/lzma/lzma_compressor_test.cpp)
