list(APPEND KOVA_PORTABLE_SOURCES
  engine/parse_int.cpp
  engine/core_ops.cpp)
list(APPEND KOVA_STUB_SOURCES
  engine/runner.cpp
  engine/expand.cpp
  engine/instr_core.cpp
  engine/instr_extract.cpp
  engine/instr_windows.cpp
  engine/instr_process.cpp)
