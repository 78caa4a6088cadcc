# The wizard end to end: installers built by kovac from the scripts in this
# folder, driven page by page under Wine.
kova_e2e_test(wizard_e2e tests/wizard/wizard_e2e.cpp tests/harness/wine_harness.cpp)

# Windows, under Wine: the helpers the pages share (size texts, colours).
kova_win_test(wizard_tests tests/wizard/wizard_test.cpp tests/engine/script_fixture.cpp)
