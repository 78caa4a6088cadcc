# The compressor and the data block writer of the build tool.
list(APPEND KOVA_BUILDER_SOURCES
  builder/block_writer.cpp
  builder/compress/block_encoder.cpp
  builder/compress/block_sort.cpp
  builder/compress/crc32.cpp
  builder/compress/huffman.cpp
  builder/compress/stream_compressor.cpp)
