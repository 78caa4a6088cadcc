# kovac's codec choice and its LZMA stream compressor (liblzma).
list(APPEND KOVA_BUILDER_SOURCES
  builder/compress/codec.cpp
  builder/compress/lzma_compressor.cpp
  builder/compress/part_boundary.cpp)
