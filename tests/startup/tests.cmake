# End-to-end tests of the stub's start-up, run under Wine through the
# driver (tests/driver, tests/harness).
kova_e2e_test(startup_e2e tests/startup/startup_e2e.cpp tests/harness/wine_harness.cpp)
