list(APPEND KOVA_PORTABLE_SOURCES components/selection.cpp)
