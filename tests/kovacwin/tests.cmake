# kovac's portability, installed layout and releases:
#  - host tests of the stub version reader and the keyword list;
#  - the editor grammar against `kovac --list-keywords`;
#  - kovac.exe under Wine against the Linux kovac, byte for byte;
#  - make install, make dist (twice, the same bytes) and KOVA's own setup.exe
#    installed, used and uninstalled under Wine.
kova_host_test(kovacwin_tests
  ${CMAKE_SOURCE_DIR}/tests/builder/test_util.cpp
  ${CMAKE_SOURCE_DIR}/tests/kovacwin/tool_info_test.cpp)

kova_e2e_test(kovacwin_e2e ${CMAKE_SOURCE_DIR}/tests/kovacwin/kovac_exe_e2e.cpp
              ${CMAKE_SOURCE_DIR}/tests/harness/wine_harness.cpp)
kova_e2e_test(release_e2e ${CMAKE_SOURCE_DIR}/tests/kovacwin/release_e2e.cpp
              ${CMAKE_SOURCE_DIR}/tests/harness/wine_harness.cpp)

if(KOVA_TARGET STREQUAL "host")
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME editor_grammar
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/kovacwin/grammar_test.py
                   $<TARGET_FILE:kovac> ${CMAKE_SOURCE_DIR}/editors/kvs.tmLanguage.json)
  # The release test changes the user's PATH in the Wine prefix and runs
  # make in this build folder.
  set_tests_properties(release_e2e PROPERTIES RESOURCE_LOCK kova_user_environment)
endif()
