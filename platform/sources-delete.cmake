# Deletion and operations at the next reboot.
list(APPEND KOVA_STUB_SOURCES platform/delete.cpp)
