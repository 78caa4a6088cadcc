list(APPEND KOVA_STUB_SOURCES ui/wizard.cpp ui/page_license.cpp ui/page_directory.cpp
     ui/page_components.cpp ui/page_instfiles.cpp)
