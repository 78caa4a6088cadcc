# The wizard end to end: installers built by kovac from the scripts in this
# folder, driven page by page under Wine.
kova_e2e_test(wizard_e2e tests/wizard/wizard_e2e.cpp tests/harness/wine_harness.cpp)

# Windows, under Wine: the helpers the pages share (size texts, colours).
kova_win_test(wizard_tests tests/wizard/wizard_test.cpp tests/engine/script_fixture.cpp)

# Custom pages made with the forms plug-in (installer, silent run,
# uninstaller), and the wizard paths the tests above do not walk: a rich-text
# license with a link, Escape, components without install types, a walk
# moved from inside a page's pre function, folder browsing and free space.
kova_e2e_test(wizard_pages_e2e tests/wizard/custom_e2e.cpp tests/wizard/paths_e2e.cpp
              tests/harness/wine_harness.cpp SERIAL)
