list(APPEND KOVA_STUB_SOURCES
  datablock/locator.cpp
  datablock/reader.cpp
  datablock/reader_platform.cpp
  datablock/header_load.cpp)
