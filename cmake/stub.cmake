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
if(KOVA_TARGET STREQUAL "win64")
  # The stub is linked as one image, so every variable is reached directly
  # (RIP-relative) rather than through a table of pointers that the default
  # code model keeps for variables that might live in a DLL.
  list(APPEND KOVA_STUB_COMPILE_FLAGS -mcmodel=small)
else()
  # The 32-bit stub carries the same features within the same 64 KiB, with
  # longer instructions and a relocation for every address: its code is
  # built for size first (-Oz), switches become compare chains (their jump
  # tables are addresses, each with a relocation), and the stack keeps the
  # 4-byte alignment that the 32-bit Windows ABI promises. The decoders and
  # the CRC, which every install spends its time in, stay at -Os.
  list(APPEND KOVA_STUB_COMPILE_FLAGS -Oz -fno-jump-tables -mpreferred-stack-boundary=2)
  set_source_files_properties(
    ${CMAKE_SOURCE_DIR}/decompress/decompress.cpp ${CMAKE_SOURCE_DIR}/decompress/decode_ahead.cpp
    ${CMAKE_SOURCE_DIR}/decompress/lzma_decoder.cpp ${CMAKE_SOURCE_DIR}/decompress/lzma_x86.cpp
    ${CMAKE_SOURCE_DIR}/datablock/crc32.cpp
    PROPERTIES COMPILE_OPTIONS -Os)
endif()
set(KOVA_SYSTEM_LIBS kernel32 user32 gdi32 advapi32 shell32 ole32 shlwapi comctl32 uuid)

# Freestanding: the compiler must not turn loops into calls of C library
# functions (strlen, ...) that a program without a C runtime does not have.
add_library(kova_portable STATIC ${KOVA_PORTABLE_SOURCES})
target_compile_options(kova_portable PRIVATE ${KOVA_STUB_COMPILE_FLAGS} -ffreestanding)

# The item reader is compiled once per codec (KOVA_CODEC_LZMA picks the
# stream decoder it drives); everything else is shared by both stubs.
set(KOVA_READER_SOURCE ${CMAKE_SOURCE_DIR}/datablock/reader.cpp)
list(REMOVE_ITEM KOVA_STUB_SOURCES ${KOVA_READER_SOURCE})
add_library(kova_stub_core STATIC ${KOVA_STUB_SOURCES})
target_compile_options(kova_stub_core PRIVATE ${KOVA_STUB_COMPILE_FLAGS} -ffreestanding)
target_compile_definitions(kova_stub_core PUBLIC WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601 WINVER=0x0601)
target_link_libraries(kova_stub_core PUBLIC kova_portable)
foreach(codec IN ITEMS blocksort lzma)
  set(reader kova_reader_${codec})
  add_library(${reader} OBJECT ${KOVA_READER_SOURCE})
  target_compile_options(${reader} PRIVATE ${KOVA_STUB_COMPILE_FLAGS} -ffreestanding)
  target_link_libraries(${reader} PUBLIC kova_stub_core)
endforeach()
target_compile_definitions(kova_reader_lzma PRIVATE KOVA_CODEC_LZMA=1)
target_sources(kova_reader_lzma PRIVATE ${CMAKE_SOURCE_DIR}/decompress/lzma_memory_win.cpp
               ${CMAKE_SOURCE_DIR}/datablock/part_ahead.cpp
               ${CMAKE_SOURCE_DIR}/datablock/part_ahead_platform.cpp)

# Resources: the icon and the tree-state bitmap are drawn by a script.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KOVA_ART ${CMAKE_BINARY_DIR}/art)
add_custom_command(
  OUTPUT ${KOVA_ART}/kova.ico ${KOVA_ART}/treestates.bmp
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/resources/draw_art.py stub ${KOVA_ART}
  DEPENDS ${CMAKE_SOURCE_DIR}/resources/draw_art.py
  COMMENT "Drawing the stub's icon and tree pictures")
add_custom_target(kova_art DEPENDS ${KOVA_ART}/kova.ico ${KOVA_ART}/treestates.bmp)
# The manifest carries the version (MAJOR.MINOR.PATCH.0) in its identity.
set(KOVA_MANIFEST_VERSION ${KOVA_VERSION}.0)
configure_file(${CMAKE_SOURCE_DIR}/resources/kova.manifest.in ${KOVA_ART}/kova.manifest @ONLY)
set(CMAKE_RC_FLAGS "-I${CMAKE_SOURCE_DIR} -I${KOVA_ART}")

# kova_stub_variant(target file reader): one stub, linked with the reader
# of its codec.
function(kova_stub_variant target file reader)
  add_executable(${target} WIN32 ${KOVA_ENTRY_SOURCES} ${CMAKE_SOURCE_DIR}/resources/kova.rc)
  add_dependencies(${target} kova_art)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${file})
  target_compile_options(${target} PRIVATE ${KOVA_STUB_COMPILE_FLAGS} -ffreestanding)
  target_link_options(${target} PRIVATE -nostdlib -s ${KOVA_ENTRY_FLAG}
    -Wl,--gc-sections,--no-insert-timestamp -Wl,--dynamicbase,--nxcompat)
  if(KOVA_TARGET STREQUAL "win64")
    target_link_options(${target} PRIVATE -Wl,--high-entropy-va)
  endif()
  target_link_libraries(${target} ${reader} kova_stub_core kova_portable ${KOVA_SYSTEM_LIBS} gcc)
  # Every stub stays within 64 KiB: a larger one fails the build.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E echo_append "stub size ${file}.exe: "
    COMMAND stat -c %s $<TARGET_FILE:${target}>
    COMMAND sh -c "test $(stat -c %s \"$1\") -le 65536 || { echo \"$1 is larger than 64 KiB\" >&2; rm -f \"$1\"; exit 1; }" sh $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/kova.rc PROPERTIES
  OBJECT_DEPENDS "${KOVA_ART}/kova.ico;${KOVA_ART}/treestates.bmp;${KOVA_ART}/kova.manifest;${CMAKE_SOURCE_DIR}/resources/resource_ids.h")
kova_stub_variant(kova_stub ${KOVA_STUB_NAME} kova_reader_blocksort)
kova_stub_variant(kova_stub_lzma ${KOVA_STUB_NAME}-lzma kova_reader_lzma)

include(${CMAKE_SOURCE_DIR}/plugins/plugins.cmake)  # plug-ins, both trees

function(kova_host_test name)
endfunction()
function(kova_e2e_test name)
endfunction()
function(kova_bench name)
endfunction()

# kovac.exe, the build tool for Windows.
if(KOVA_TARGET STREQUAL "win64")
  include(${CMAKE_SOURCE_DIR}/cmake/kovac-win.cmake)
endif()

if(KOVA_TARGET STREQUAL "win64")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  enable_testing()

  # The stub's modules once more, for the Windows tests: with every check
  # for undefined behaviour that needs no run-time library (misaligned
  # loads, signed overflow, shifts, bounds, ...). A breach stops the test
  # program at once, so the tests show it; the stub itself is built without.
  add_library(kova_stub_checked STATIC ${KOVA_STUB_SOURCES} ${KOVA_READER_SOURCE} ${KOVA_PORTABLE_SOURCES})
  target_compile_options(kova_stub_checked PRIVATE ${KOVA_STUB_COMPILE_FLAGS} -ffreestanding
                         -fsanitize=undefined -fsanitize-undefined-trap-on-error)
  target_compile_definitions(kova_stub_checked PUBLIC WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601
                             WINVER=0x0601)

  # kova_win_test(name source... [SERIAL] [TIMEOUT seconds]
  #               [PROPERTIES name value...]):
  # a Windows GoogleTest program linked with the stub's modules (the checked
  # build). CTest runs each of its test cases under Wine as a test
  # "<name>.<Suite>.<Case>" (the cases are read from the sources, so the
  # build never starts Wine) with that time limit (default 180 s); a
  # skipped case shows as skipped. SERIAL: the cases share files or keys
  # in the Wine prefix, so they run one at a time.
  include(GoogleTest)
  function(kova_win_test name)
    cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "PROPERTIES" ${ARGN})
    if(NOT ARG_TIMEOUT)
      set(ARG_TIMEOUT 180)
    endif()
    if(ARG_SERIAL)
      list(APPEND ARG_PROPERTIES RESOURCE_LOCK ${name})
    endif()
    add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} kova_stub_checked kova_test_support GTest::gtest_main
                          ${KOVA_SYSTEM_LIBS})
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

include(${CMAKE_SOURCE_DIR}/cmake/tests.cmake)
