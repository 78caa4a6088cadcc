# The path, file, registry and process helpers under Wine. The double-byte
# cases need the Japanese code page, which Wine takes from LC_ALL, so they
# run as a test of their own.
kova_win_test(platform_tests tests/platform/platform_tests.cpp)
if(KOVA_TARGET STREQUAL "win64")
  add_dependencies(platform_tests kvplant)
  set_tests_properties(platform_tests PROPERTIES ENVIRONMENT "GTEST_FILTER=-DbcsPath.*")
  add_test(NAME platform_tests_dbcs COMMAND platform_tests --gtest_filter=DbcsPath.*)
  set_tests_properties(platform_tests_dbcs PROPERTIES ENVIRONMENT "LC_ALL=ja_JP.UTF-8" TIMEOUT 600)
endif()
