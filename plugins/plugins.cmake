# Plug-ins built for both Windows trees (win64 and win32): the forms plug-in
# that kovac ships (build/dist/share/kova/plugins/<arch>/) and the SDK's
# example, which the tests use. Both land in <tree>/plugins/.
set(KOVA_PLUGIN_OUTPUT ${CMAKE_BINARY_DIR}/plugins)

# forms.dll: no C runtime, system libraries only, kept small.
add_library(kova_forms SHARED ${CMAKE_SOURCE_DIR}/plugins/forms/forms.cpp)
set_target_properties(kova_forms PROPERTIES OUTPUT_NAME forms PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${KOVA_PLUGIN_OUTPUT} ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/implib)
target_compile_options(kova_forms PRIVATE -Os -ffreestanding -fno-exceptions -fno-rtti
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-threadsafe-statics -fno-stack-protector
  -ffunction-sections -fdata-sections -Wall -Wextra -Wno-unused-parameter -Wno-cast-function-type
  -Wno-missing-field-initializers)
target_compile_definitions(kova_forms PRIVATE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601 WINVER=0x0601)
target_link_options(kova_forms PRIVATE -nostdlib -s
  -Wl,--gc-sections,--no-insert-timestamp,--dynamicbase,--nxcompat)
target_link_libraries(kova_forms kernel32 user32 gdi32 shell32 comdlg32 ole32 gcc)

# example.dll: built the way docs/plugins.md tells a plug-in writer to.
add_library(kova_example SHARED ${CMAKE_SOURCE_DIR}/sdk/examples/example.c)
set_target_properties(kova_example PROPERTIES OUTPUT_NAME example PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${KOVA_PLUGIN_OUTPUT} ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/implib)
target_include_directories(kova_example PRIVATE ${CMAKE_SOURCE_DIR}/sdk/include)
target_compile_options(kova_example PRIVATE -Os -Wall -Wextra)
target_link_options(kova_example PRIVATE -s -static-libgcc)

add_custom_target(kova_plugins ALL DEPENDS kova_forms kova_example)
