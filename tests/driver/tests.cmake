# Windows-side test tools (win64 tree only):
#   kvdrive      runs a Windows program under test and answers its message
#                boxes; the end-to-end tests reach it through tests/harness
#   kvprobe      the program the driver's own tests drive
#   kvplant.dll  a library planted next to a program: it leaves a marker
#                file when something loads it
if(KOVA_TARGET STREQUAL "win64")
  kova_win_tool(kvdrive tests/driver/kvdrive.cpp)
  kova_win_tool(kvprobe tests/driver/kvprobe.cpp)
  add_library(kvplant SHARED tests/driver/kvplant.cpp)
  set_target_properties(kvplant PROPERTIES PREFIX "")
  target_link_options(kvplant PRIVATE -static)
  target_link_libraries(kvplant kernel32)
endif()
