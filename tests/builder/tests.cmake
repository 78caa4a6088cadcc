# Host tests of the build tool: the instruction table, compiling against
# it, the lister, error messages, whole builds (determinism, the
# uninstaller item, the size limit) and the examples.
kova_host_test(builder_tests
  ${CMAKE_SOURCE_DIR}/tests/builder/test_util.cpp
  ${CMAKE_SOURCE_DIR}/tests/builder/instruction_table_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/builder/compile_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/builder/disassembler_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/builder/errors_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/builder/lexer_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/builder/strings_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/builder/build_test.cpp)
if(TARGET builder_tests)
  target_compile_definitions(builder_tests PRIVATE
    KOVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KOVAC_PATH="$<TARGET_FILE:kovac>")
  add_dependencies(builder_tests kovac)
endif()

# kovac answers every broken script with an error at a position, within a
# time limit, and never crashes: mutated scripts, run through the kovac of
# the same build tree (so under the sanitizers in build/asan).
kova_host_test(kovac_mutation_tests ${CMAKE_SOURCE_DIR}/tests/builder/mutation_test.cpp
               TIMEOUT 900)
if(TARGET kovac_mutation_tests)
  target_compile_definitions(kovac_mutation_tests PRIVATE KOVAC_PATH="$<TARGET_FILE:kovac>")
  add_dependencies(kovac_mutation_tests kovac)
endif()

# End to end: the demo built by kovac, behind the real stub under Wine. The
# example's registry key is shared with the file tests' example install.
kova_e2e_test(builder_e2e ${CMAKE_SOURCE_DIR}/tests/builder/demo_e2e.cpp
              ${CMAKE_SOURCE_DIR}/tests/harness/wine_harness.cpp
              PROPERTIES RESOURCE_LOCK kova_example_demo)
