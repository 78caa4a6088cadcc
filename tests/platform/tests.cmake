# The path, file, registry and process helpers under Wine. The double-byte
# cases need the Japanese code page, which Wine takes from LC_ALL, so they
# run as a test of their own.
kova_win_test(platform_tests tests/platform/platform_tests.cpp)
if(KOVA_TARGET STREQUAL "win64")
  add_dependencies(platform_tests kvplant)
  get_property(platform_cases DIRECTORY PROPERTY TESTS)
  list(FILTER platform_cases INCLUDE REGEX "^platform_tests\\.DbcsPath\\.")
  set_tests_properties(${platform_cases} PROPERTIES ENVIRONMENT "LC_ALL=ja_JP.UTF-8")
endif()
