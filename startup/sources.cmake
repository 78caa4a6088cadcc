list(APPEND KOVA_PORTABLE_SOURCES startup/command_line.cpp)
list(APPEND KOVA_ENTRY_SOURCES startup/entry.cpp platform/compiler_support.cpp)
