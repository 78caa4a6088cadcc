# The LZMA stream decoder (portable). Its dictionary memory comes from the
# heap in host programs (decompress/lzma_memory_host.cpp, cmake/host.cmake)
# and from the system in the LZMA stub (decompress/lzma_memory_win.cpp,
# linked with that stub's reader in cmake/stub.cmake).
list(APPEND KOVA_PORTABLE_SOURCES
  decompress/lzma_decoder.cpp
  decompress/lzma_stream.cpp
  decompress/lzma_x86.cpp)
