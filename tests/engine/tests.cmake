# Host: the portable parts of the engine and the section selection.
kova_host_test(engine_portable_tests
  tests/engine/parse_int_test.cpp
  tests/engine/core_ops_test.cpp
  tests/engine/selection_test.cpp)

# Windows, under Wine: string expansion, the code runner, the instructions
# of the core and extract families, status output and the install worker.
# The extraction tests read items of the data-block fixture installer.
set(KOVA_ENGINE_WIN_TEST_SOURCES
  tests/engine/script_fixture.cpp
  tests/engine/expand_test.cpp
  tests/engine/runner_test.cpp
  tests/engine/core_test.cpp
  tests/engine/extract_test.cpp
  tests/engine/process_test.cpp
  tests/engine/installer_test.cpp)
kova_win_test(engine_tests ${KOVA_ENGINE_WIN_TEST_SOURCES})

# Windows, under Wine: the window, dialog and font instructions on windows
# the tests create themselves.
kova_win_test(engine_windows_tests
  tests/engine/windows_test.cpp
  tests/engine/script_fixture.cpp)
if(KOVA_TARGET STREQUAL "win64")
  # A plug-in library for the library-call tests.
  add_library(kova_test_plugin SHARED tests/engine/test_plugin.cpp)
  set_target_properties(kova_test_plugin PROPERTIES PREFIX "")
  target_link_options(kova_test_plugin PRIVATE -static)
  # A plug-in that needs a second library, found beside it.
  add_library(kova_test_companion SHARED tests/engine/test_companion.cpp)
  add_library(kova_test_companion_plugin SHARED tests/engine/test_companion_plugin.cpp)
  target_link_libraries(kova_test_companion_plugin kova_test_companion)
  set_target_properties(kova_test_companion kova_test_companion_plugin PROPERTIES PREFIX "")
  target_link_options(kova_test_companion PRIVATE -static)
  target_link_options(kova_test_companion_plugin PRIVATE -static)
  add_dependencies(engine_tests kova_test_plugin kova_test_companion_plugin)
  target_link_libraries(engine_tests version)
  target_compile_definitions(engine_tests PRIVATE
    KOVA_TEST_PLUGIN="$<TARGET_FILE:kova_test_plugin>"
    KOVA_TEST_COMPANION="$<TARGET_FILE:kova_test_companion>"
    KOVA_TEST_COMPANION_PLUGIN="$<TARGET_FILE:kova_test_companion_plugin>")
endif()
if(TARGET datablock_fixture_files)
  add_dependencies(engine_tests datablock_fixture_files)
  target_compile_definitions(engine_tests PRIVATE KOVA_FIXTURES="${CMAKE_BINARY_DIR}/fixtures")
endif()
