# The harness's own tests: the driver records and answers boxes, follows
# children and kills a program that never ends. End-to-end tests list
# tests/harness/wine_harness.cpp among their sources.
kova_e2e_test(harness_selftest tests/harness/harness_selftest.cpp tests/harness/wine_harness.cpp)
