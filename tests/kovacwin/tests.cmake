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
              ${CMAKE_SOURCE_DIR}/tests/harness/wine_harness.cpp SERIAL TIMEOUT 600)
# The release test changes the user's PATH in the Wine prefix, and its
# setup.exe announces that to all windows, which starts Wine's desktop
# process: one case at a time, and not beside the demo's install and
# uninstall tests, which count the processes their programs start.
kova_e2e_test(release_e2e ${CMAKE_SOURCE_DIR}/tests/kovacwin/release_e2e.cpp
              ${CMAKE_SOURCE_DIR}/tests/harness/wine_harness.cpp TIMEOUT 900
              PROPERTIES RESOURCE_LOCK kova_example_demo)

if(KOVA_TARGET STREQUAL "host")
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME editor_grammar
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/kovacwin/grammar_test.py
                   $<TARGET_FILE:kovac> ${CMAKE_SOURCE_DIR}/editors/kvs.tmLanguage.json)
endif()

# The cross-built liblzma and libdivsufsort under Wine, against Debian's xz
# tool (the same liblzma release, built by Debian) and a plain sort.
kova_win_test(third_party_tests ${CMAKE_SOURCE_DIR}/tests/kovacwin/third_party_test.cpp SERIAL)
if(KOVA_TARGET STREQUAL "win64")
  find_program(XZ_TOOL xz REQUIRED)
  set(_input ${CMAKE_BINARY_DIR}/kova-x64.exe)
  set(_expected ${CMAKE_BINARY_DIR}/third-party/kova-x64.exe.x86-lzma2)
  add_custom_command(OUTPUT ${_expected}
    COMMAND ${XZ_TOOL} --format=raw --x86 --lzma2=preset=6 --threads=1 --stdout ${_input} > ${_expected}
    DEPENDS kova_stub ${_input}
    COMMENT "Compressing the stub with Debian's xz for the liblzma test")
  add_custom_target(third_party_expected DEPENDS ${_expected})
  add_dependencies(third_party_tests third_party_expected)
  target_link_libraries(third_party_tests kova_lzma kova_divsufsort)
  target_compile_definitions(third_party_tests PRIVATE KOVA_LZMA_INPUT="Z:${_input}"
                             KOVA_LZMA_EXPECTED="Z:${_expected}")
endif()
