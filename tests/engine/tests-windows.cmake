# Windows, under Wine: the window, dialog and font instructions on windows
# the tests create themselves.
kova_win_test(engine_windows_tests
  tests/engine/windows_test.cpp
  tests/engine/script_fixture.cpp)
