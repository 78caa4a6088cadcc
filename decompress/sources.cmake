list(APPEND KOVA_PORTABLE_SOURCES decompress/decompress.cpp decompress/decode_ahead.cpp)
