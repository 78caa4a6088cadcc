# End to end: installers whose folders, files and texts hold characters
# beyond code page 1252, in a 1252 installer and in a unicode one.
kova_e2e_test(unicode_e2e tests/unicode/unicode_e2e.cpp tests/harness/wine_harness.cpp)

# Host: kovac's conversion into code page 1252 and the unicode setting.
kova_host_test(unicode_tests
  ${CMAKE_SOURCE_DIR}/tests/builder/test_util.cpp
  ${CMAKE_SOURCE_DIR}/tests/unicode/kovac_unicode_test.cpp)

# Windows: the conversion helper and the cut under UTF-8, under Wine.
kova_win_test(unicode_win_tests tests/unicode/system_text_test.cpp)
