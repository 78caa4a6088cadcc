list(APPEND KOVA_STUB_SOURCES ui/status.cpp ui/installer.cpp)
