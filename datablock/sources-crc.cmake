list(APPEND KOVA_PORTABLE_SOURCES datablock/crc32.cpp)
# MinGW's GCC puts zero-filled globals into .data$ sections, stored in the
# file, when -fdata-sections is on; without it the 16 KB of CRC tables stay
# in .bss and cost the stub nothing.
set_source_files_properties(datablock/crc32.cpp PROPERTIES COMPILE_OPTIONS -fno-data-sections)
