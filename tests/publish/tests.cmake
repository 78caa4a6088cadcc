# Publishing: kovac's PE resources (icon, version information, manifest,
# checksum) and the statements that ask for them, on the host; installers
# that carry them read back by Debian's pefile (read_pe.py) and run under
# Wine, with the examples of docs/command-line.md.
kova_host_test(publish_tests
  ${CMAKE_SOURCE_DIR}/tests/publish/resources_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/publish/statements_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/publish/uninstall_entry_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/publish/sign_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/builder/test_util.cpp)
if(TARGET publish_tests)
  target_compile_definitions(publish_tests PRIVATE KOVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
kova_e2e_test(publish_e2e ${CMAKE_SOURCE_DIR}/tests/publish/publish_e2e.cpp
              ${CMAKE_SOURCE_DIR}/tests/harness/wine_harness.cpp SERIAL)
if(TARGET publish_e2e)
  target_link_libraries(publish_e2e ${Z_LIB})
endif()
# Signing with osslsigncode and the Add/Remove Programs entry, under Wine.
kova_e2e_test(sign_e2e ${CMAKE_SOURCE_DIR}/tests/publish/sign_e2e.cpp
              ${CMAKE_SOURCE_DIR}/tests/harness/wine_harness.cpp)
