# The LZMA stream decoder (portable) and its dictionary memory: from the
# heap in host tools; the stub's (decompress/lzma_memory_win.cpp) is linked
# with the LZMA stub's reader in cmake/stub.cmake.
list(APPEND KOVA_PORTABLE_SOURCES
  decompress/lzma_decoder.cpp
  decompress/lzma_stream.cpp
  decompress/lzma_x86.cpp)
list(APPEND KOVA_BUILDER_SOURCES decompress/lzma_memory_host.cpp)
# Install time is mostly symbol decoding: worth the bytes of -O2 in the stub.
set_source_files_properties(decompress/lzma_decoder.cpp PROPERTIES COMPILE_OPTIONS -O2)
