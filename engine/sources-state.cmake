list(APPEND KOVA_STUB_SOURCES engine/state.cpp engine/pointer_text.cpp)
