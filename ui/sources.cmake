list(APPEND KOVA_STUB_SOURCES ui/message_box.cpp)
