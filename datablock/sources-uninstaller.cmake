# The uninstaller writer (OpWriteUninstaller).
list(APPEND KOVA_STUB_SOURCES datablock/uninstaller_writer.cpp)
