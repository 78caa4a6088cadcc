# The LZMA stream: the decoder against liblzma, kovac's compressor and
# codec settings.
kova_host_test(lzma_tests
  ${CMAKE_SOURCE_DIR}/tests/lzma/lzma_oracle.cpp
  ${CMAKE_SOURCE_DIR}/tests/lzma/lzma_decoder_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/lzma/lzma_compressor_test.cpp
  TIMEOUT 600)  # megabytes through liblzma and the decoder: minutes under the sanitizers

# End to end: the LZMA stubs under Wine.
kova_e2e_test(lzma_e2e ${CMAKE_SOURCE_DIR}/tests/lzma/lzma_e2e.cpp
              ${CMAKE_SOURCE_DIR}/tests/lzma/lzma_oracle.cpp
              ${CMAKE_SOURCE_DIR}/tests/harness/wine_harness.cpp SERIAL)
if(TARGET lzma_e2e)
  target_link_libraries(lzma_e2e kova_test_fixture)
endif()

# The item reader built for the LZMA codec, with the stream's second part
# decoded by a second thread (its platform side faked over memory).
kova_host_test(lzma_reader_tests
  ${CMAKE_SOURCE_DIR}/datablock/reader.cpp
  ${CMAKE_SOURCE_DIR}/datablock/part_ahead.cpp
  ${CMAKE_SOURCE_DIR}/tests/lzma/lzma_oracle.cpp
  ${CMAKE_SOURCE_DIR}/tests/decompress/reader_fake_platform.cpp
  ${CMAKE_SOURCE_DIR}/tests/lzma/lzma_reader_test.cpp
  TIMEOUT 600)
if(TARGET lzma_reader_tests)
  target_compile_definitions(lzma_reader_tests PRIVATE KOVA_CODEC_LZMA=1 KOVA_PART_WINDOW=262144)
endif()
