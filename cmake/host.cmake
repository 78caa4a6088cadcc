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

add_library(kova_portable STATIC ${KOVA_PORTABLE_SOURCES})

if(KOVA_BUILDER_SOURCES)
  add_library(kova_builder STATIC ${KOVA_BUILDER_SOURCES})
  target_link_libraries(kova_builder PUBLIC kova_portable ${DIVSUFSORT_LIB} Threads::Threads)
  target_compile_definitions(kova_builder PUBLIC KOVA_VERSION="${KOVA_VERSION}")
else()
  add_library(kova_builder INTERFACE)
  target_link_libraries(kova_builder INTERFACE kova_portable)
endif()

if(KOVA_BUILDER_MAIN)
  add_executable(kovac ${CMAKE_SOURCE_DIR}/${KOVA_BUILDER_MAIN})
  target_link_libraries(kovac kova_builder)
endif()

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

# kova_e2e_test(name source... [TIMEOUT seconds] [PROPERTIES name value...]):
# host-side tests that run Windows programs under Wine; they find the built
# stubs and helper programs through KOVA_DIST and KOVA_WIN64 (set by the
# Makefile's test target). Each test case becomes a CTest test
# "<name>.<Suite>.<Case>" with that time limit (default 300 s), so that a
# case that hangs costs its own limit and is named. Not built with the
# sanitizers.
function(kova_e2e_test name)
  if(KOVA_SANITIZE)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "PROPERTIES" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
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

file(GLOB KOVA_TEST_FRAGMENTS CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/tests/*/tests*.cmake ${CMAKE_SOURCE_DIR}/bench/bench*.cmake)
list(SORT KOVA_TEST_FRAGMENTS)
foreach(fragment IN LISTS KOVA_TEST_FRAGMENTS)
  include(${fragment})
endforeach()
