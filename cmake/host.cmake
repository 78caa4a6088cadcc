# Host tree: portable code, the build tool, unit tests and benchmarks.
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release)
endif()
set(CMAKE_CXX_FLAGS_RELEASE "-O2")
add_compile_options(-Wall -Wextra -Wno-unused-parameter)
# KOVA_SANITIZE=ON: everything built with AddressSanitizer and UBSan, for
# the host unit tests only (`make test` runs them so in build/asan).
option(KOVA_SANITIZE "build with AddressSanitizer and UBSan; host unit tests only" OFF)
if(KOVA_SANITIZE)
  set(KOVA_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
  add_compile_options(${KOVA_SANITIZER_FLAGS} -g)
  add_link_options(${KOVA_SANITIZER_FLAGS})
endif()

find_package(Threads REQUIRED)
find_library(DIVSUFSORT_LIB divsufsort REQUIRED)
find_library(BZ2_LIB bz2 REQUIRED)
find_library(Z_LIB z REQUIRED)
find_library(LZMA_LIB lzma REQUIRED)  # the LZMA encoder of kovac; the tests' reference decoder

add_library(kova_portable STATIC ${KOVA_PORTABLE_SOURCES})
# The LZMA decoder's dictionary memory in host programs: the heap.
add_library(kova_lzma_memory STATIC ${CMAKE_SOURCE_DIR}/decompress/lzma_memory_host.cpp)
target_link_libraries(kova_portable PUBLIC kova_lzma_memory)

add_library(kova_builder STATIC ${KOVA_BUILDER_SOURCES})
target_link_libraries(kova_builder PUBLIC kova_portable ${DIVSUFSORT_LIB} ${LZMA_LIB} Threads::Threads)
target_compile_definitions(kova_builder PUBLIC KOVA_VERSION="${KOVA_VERSION}")

# kovac's own artwork (default icon, large tree pictures), drawn by the
# same script as the stub's.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KOVA_BUILTIN_ART ${CMAKE_BINARY_DIR}/art/builtin_art.cpp)
add_custom_command(
  OUTPUT ${KOVA_BUILTIN_ART}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/resources/draw_art.py builder ${KOVA_BUILTIN_ART}
  DEPENDS ${CMAKE_SOURCE_DIR}/resources/draw_art.py
  COMMENT "Drawing kovac's icon and tree pictures")
target_sources(kova_builder PRIVATE ${KOVA_BUILTIN_ART})

add_executable(kovac ${CMAKE_SOURCE_DIR}/${KOVA_BUILDER_MAIN})
target_link_libraries(kovac kova_builder)

# GoogleTest from Debian's source package.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
enable_testing()
include(GoogleTest)

# kova_host_test(name source... [TIMEOUT seconds] [PROPERTIES name value...]):
# a GoogleTest program of host unit tests. Each test case becomes a CTest
# test "<name>.<Suite>.<Case>" with that time limit (default 120 s); a
# skipped case shows as skipped.
function(kova_host_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "PROPERTIES" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} kova_builder kova_portable kova_test_support GTest::gtest_main
                        GTest::gmock ${BZ2_LIB} ${Z_LIB})
  gtest_discover_tests(${name} TEST_PREFIX ${name}. DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS unit TIMEOUT ${ARG_TIMEOUT} ${ARG_PROPERTIES})
endfunction()

# kova_e2e_test(name source... [SERIAL] [TIMEOUT seconds]
#               [PROPERTIES name value...]):
# host-side tests that run Windows programs under Wine; they find the built
# stubs and helper programs through KOVA_DIST and KOVA_WIN64 (set by the
# Makefile's test target). Each test case becomes a CTest test
# "<name>.<Suite>.<Case>" with that time limit (default 300 s), so that a
# case that hangs costs its own limit and is named. SERIAL: the cases share
# state in the Wine prefix (fixed paths, user settings), so they run one at
# a time. Not built with the sanitizers.
function(kova_e2e_test name)
  if(KOVA_SANITIZE)
    return()
  endif()
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "PROPERTIES" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(ARG_SERIAL)
    list(APPEND ARG_PROPERTIES RESOURCE_LOCK ${name})
  endif()
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} kova_builder kova_portable kova_test_support GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE KOVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name} TEST_PREFIX ${name}. DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS e2e TIMEOUT ${ARG_TIMEOUT} ${ARG_PROPERTIES})
endfunction()

# kova_bench(name source...): a benchmark program run by `make bench`.
function(kova_bench name)
  if(KOVA_SANITIZE)
    return()
  endif()
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} kova_builder kova_portable ${BZ2_LIB} ${Z_LIB} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY KOVA_BENCHES ${name})
endfunction()

function(kova_win_test name)
endfunction()
function(kova_win_tool name)
endfunction()

include(${CMAKE_SOURCE_DIR}/cmake/tests.cmake)
include(${CMAKE_SOURCE_DIR}/bench/bench-compress.cmake)
include(${CMAKE_SOURCE_DIR}/bench/bench-decompress.cmake)
include(${CMAKE_SOURCE_DIR}/bench/bench-lzma.cmake)

# The include rules of the source tree (scripts/check-includes says which).
add_test(NAME include_rules COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-includes ${CMAKE_SOURCE_DIR})
