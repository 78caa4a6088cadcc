# Helpers every host test shares (support.h), and the Wine harness of the
# end-to-end tests (wine_harness.h): end-to-end tests list
# tests/harness/wine_harness.cpp among their sources.
if(KOVA_TARGET STREQUAL "host")
  add_library(kova_test_support STATIC tests/harness/support.cpp)
  target_link_libraries(kova_test_support PUBLIC GTest::gtest)
  target_compile_definitions(kova_test_support PRIVATE KOVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
elseif(KOVA_TARGET STREQUAL "win64")
  add_library(kova_test_support STATIC tests/harness/support_win.cpp)
  target_link_libraries(kova_test_support PUBLIC GTest::gtest)
endif()

# The harness's own tests: the driver records and answers boxes, follows
# children and kills a program that never ends.
kova_e2e_test(harness_selftest tests/harness/harness_selftest.cpp tests/harness/wine_harness.cpp)
