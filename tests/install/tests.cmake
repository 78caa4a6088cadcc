# End to end: installers built by kovac from the scripts in this folder,
# installed silently under Wine.
kova_e2e_test(install_e2e tests/install/install_e2e.cpp tests/harness/wine_harness.cpp)
