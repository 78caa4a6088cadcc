# The script examples of the documentation compile (host).
kova_host_test(docs_examples_tests tests/docs/docs_examples_test.cpp tests/builder/test_util.cpp)
if(TARGET docs_examples_tests)
  get_filename_component(KOVA_DOCS_BUILD_ROOT ${CMAKE_BINARY_DIR}/.. ABSOLUTE)
  target_compile_definitions(docs_examples_tests PRIVATE
    KOVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KOVA_BUILD_ROOT="${KOVA_DOCS_BUILD_ROOT}")
endif()
