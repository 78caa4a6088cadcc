# Host: the tool that writes test installers for the Windows tests.
if(KOVA_TARGET STREQUAL "host")
  add_library(kova_test_fixture STATIC tests/datablock/fixture.cpp)
  target_link_libraries(kova_test_fixture PUBLIC kova_builder kova_test_support ${Z_LIB})
  add_executable(datablock_fixtures tests/datablock/make_fixtures.cpp)
  target_link_libraries(datablock_fixtures kova_test_fixture)

  # The checks on data block headers and header items (portable code).
  kova_host_test(header_check_tests tests/datablock/header_check_test.cpp)
  target_link_libraries(header_check_tests kova_test_fixture)
  get_filename_component(KOVA_BUILD_ROOT ${CMAKE_BINARY_DIR}/.. ABSOLUTE)
  target_compile_definitions(header_check_tests PRIVATE KOVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KOVA_BUILD_ROOT="${KOVA_BUILD_ROOT}")
endif()

# Windows: locating, verifying and reading those installers under Wine.
if(KOVA_TARGET STREQUAL "win64" AND KOVA_HOST_BUILD)
  set(KOVA_FIXTURES ${CMAKE_BINARY_DIR}/fixtures)
  add_custom_command(
    OUTPUT ${KOVA_FIXTURES}/good.exe ${KOVA_FIXTURES}/nocrc.exe
           ${KOVA_FIXTURES}/forcecrc.exe ${KOVA_FIXTURES}/items.bin
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KOVA_FIXTURES}
    COMMAND ${KOVA_HOST_BUILD}/datablock_fixtures ${KOVA_FIXTURES}
    DEPENDS ${KOVA_HOST_BUILD}/datablock_fixtures
    COMMENT "Writing data-block test installers")
  add_custom_target(datablock_fixture_files ALL DEPENDS ${KOVA_FIXTURES}/good.exe)
  kova_win_test(datablock_tests tests/datablock/datablock_test.cpp)
  add_dependencies(datablock_tests datablock_fixture_files)
  target_compile_definitions(datablock_tests PRIVATE KOVA_FIXTURES="${KOVA_FIXTURES}")
endif()

# End to end: the real stub with written data blocks, under Wine.
if(KOVA_TARGET STREQUAL "host")
  kova_e2e_test(datablock_e2e tests/datablock/datablock_e2e.cpp tests/harness/wine_harness.cpp)
  if(TARGET datablock_e2e)
    target_link_libraries(datablock_e2e kova_test_fixture)
  endif()
endif()
