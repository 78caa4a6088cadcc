# Windows trees: the stub (no C runtime) and, on x86_64, the Windows-side
# test programs that CTest runs under Wine.
if(KOVA_TARGET STREQUAL "win64")
  set(KOVA_STUB_NAME kova-x64)
  set(KOVA_ENTRY_FLAG -Wl,-e,ProgramEntry)
else()
  set(KOVA_STUB_NAME kova-x86)
  set(KOVA_ENTRY_FLAG -Wl,-e,_ProgramEntry)
endif()

set(KOVA_STUB_COMPILE_FLAGS
    -Os -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
    -fno-unwind-tables -ffunction-sections
    -fno-stack-protector -fno-threadsafe-statics -fno-ident -Wall -Wextra
    -Wno-unused-parameter -Wno-cast-function-type -Wno-missing-field-initializers)
set(KOVA_SYSTEM_LIBS kernel32 user32 gdi32 advapi32 shell32 ole32 shlwapi comctl32 uuid)

# Freestanding: the compiler must not turn loops into calls of C library
# functions (strlen, ...) that a program without a C runtime does not have.
add_library(kova_portable STATIC ${KOVA_PORTABLE_SOURCES})
target_compile_options(kova_portable PRIVATE ${KOVA_STUB_COMPILE_FLAGS} -ffreestanding)

add_library(kova_stub_core STATIC ${KOVA_STUB_SOURCES})
target_compile_options(kova_stub_core PRIVATE ${KOVA_STUB_COMPILE_FLAGS} -ffreestanding)
target_compile_definitions(kova_stub_core PUBLIC WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601 WINVER=0x0601)
target_link_libraries(kova_stub_core PUBLIC kova_portable)

# Resources: the icon and the tree-state bitmap are drawn by a script.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KOVA_ART ${CMAKE_BINARY_DIR}/art)
add_custom_command(
  OUTPUT ${KOVA_ART}/kova.ico ${KOVA_ART}/treestates.bmp
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/resources/draw_art.py ${KOVA_ART}
  DEPENDS ${CMAKE_SOURCE_DIR}/resources/draw_art.py
  COMMENT "Drawing the stub's icon and tree pictures")
add_custom_target(kova_art DEPENDS ${KOVA_ART}/kova.ico ${KOVA_ART}/treestates.bmp)
set(CMAKE_RC_FLAGS "-I${CMAKE_SOURCE_DIR} -I${KOVA_ART}")

add_executable(kova_stub WIN32 ${KOVA_ENTRY_SOURCES} ${CMAKE_SOURCE_DIR}/resources/kova.rc)
add_dependencies(kova_stub kova_art)
set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/kova.rc PROPERTIES
  OBJECT_DEPENDS "${KOVA_ART}/kova.ico;${KOVA_ART}/treestates.bmp;${CMAKE_SOURCE_DIR}/resources/kova.manifest;${CMAKE_SOURCE_DIR}/resources/resource_ids.h")
set_target_properties(kova_stub PROPERTIES OUTPUT_NAME ${KOVA_STUB_NAME})
target_compile_options(kova_stub PRIVATE ${KOVA_STUB_COMPILE_FLAGS} -ffreestanding)
target_link_options(kova_stub PRIVATE -nostdlib -s ${KOVA_ENTRY_FLAG}
  -Wl,--gc-sections,--no-insert-timestamp -Wl,--dynamicbase,--nxcompat)
if(KOVA_TARGET STREQUAL "win64")
  target_link_options(kova_stub PRIVATE -Wl,--high-entropy-va)
endif()
target_link_libraries(kova_stub kova_stub_core kova_portable ${KOVA_SYSTEM_LIBS} gcc)
add_custom_command(TARGET kova_stub POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E echo_append "stub size ${KOVA_STUB_NAME}.exe: "
  COMMAND stat -c %s $<TARGET_FILE:kova_stub>)

function(kova_host_test name)
endfunction()
function(kova_e2e_test name)
endfunction()
function(kova_bench name)
endfunction()

if(KOVA_TARGET STREQUAL "win64")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  enable_testing()

  # kova_win_test(name source... [TIMEOUT seconds] [PROPERTIES name value...]):
  # a Windows GoogleTest program linked with the stub's modules. CTest runs
  # each of its test cases under Wine as a test "<name>.<Suite>.<Case>" (the
  # cases are read from the sources, so the build never starts Wine) with
  # that time limit (default 180 s); a skipped case shows as skipped.
  include(GoogleTest)
  function(kova_win_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "PROPERTIES" ${ARGN})
    if(NOT ARG_TIMEOUT)
      set(ARG_TIMEOUT 180)
    endif()
    add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} kova_stub_core kova_portable kova_test_support
                          GTest::gtest_main ${KOVA_SYSTEM_LIBS})
    target_link_options(${name} PRIVATE -static)
    target_compile_definitions(${name} PRIVATE KOVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    gtest_add_tests(TARGET ${name} TEST_PREFIX ${name}. TEST_LIST cases)
    set_tests_properties(${cases} PROPERTIES LABELS windows TIMEOUT ${ARG_TIMEOUT}
                         SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" ${ARG_PROPERTIES})
  endfunction()

  # kova_win_tool(name source...): a Windows helper program used by tests.
  function(kova_win_tool name)
    add_executable(${name} ${ARGN})
    target_link_libraries(${name} ${KOVA_SYSTEM_LIBS})
    target_link_options(${name} PRIVATE -static)
  endfunction()
else()
  function(kova_win_test name)
  endfunction()
  function(kova_win_tool name)
  endfunction()
endif()

file(GLOB KOVA_TEST_FRAGMENTS CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/tests/*/tests*.cmake)
list(SORT KOVA_TEST_FRAGMENTS)
foreach(fragment IN LISTS KOVA_TEST_FRAGMENTS)
  include(${fragment})
endforeach()
