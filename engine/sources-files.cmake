# File, folder, registry, INI and file-handle instructions.
list(APPEND KOVA_STUB_SOURCES
  engine/instr_files.cpp
  engine/instr_registry.cpp
  engine/instr_handles.cpp)
