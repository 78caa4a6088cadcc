list(APPEND KOVA_STUB_SOURCES
  platform/path.cpp
  platform/files.cpp
  platform/process.cpp
  platform/registry.cpp)
