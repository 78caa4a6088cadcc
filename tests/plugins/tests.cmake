# Plug-ins: kovac's side on the host (the libraries built in the Windows
# trees, compiled calls, errors), the SDK header against the engine's
# records under Wine, and calls of the SDK's example in a real installer.
kova_host_test(plugin_build_tests tests/plugins/plugin_build_test.cpp tests/builder/test_util.cpp)
if(TARGET plugin_build_tests)
  get_filename_component(KOVA_BUILD_ROOT ${CMAKE_BINARY_DIR}/.. ABSOLUTE)
  target_compile_definitions(plugin_build_tests PRIVATE
    KOVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KOVA_BUILD_ROOT="${KOVA_BUILD_ROOT}")
endif()

kova_win_test(sdk_tests tests/plugins/sdk_test.cpp SERIAL)

kova_e2e_test(plugins_e2e tests/plugins/plugins_e2e.cpp tests/harness/wine_harness.cpp)
