# Host: the tool that writes the installer whose items the Windows tests of
# the file, registry and uninstaller instructions read.
if(KOVA_TARGET STREQUAL "host")
  add_executable(files_fixtures tests/files/make_fixtures.cpp)
  target_link_libraries(files_fixtures kova_test_fixture)
endif()

# End to end: the demo installer and its uninstaller under Wine.
# The example's registry key and shortcuts are shared with builder_e2e.
kova_e2e_test(files_e2e tests/files/uninstall_e2e_test.cpp tests/harness/wine_harness.cpp
              PROPERTIES RESOURCE_LOCK kova_example_demo)

# Windows: deletion, reboot moves and the file, registry, INI, handle and
# uninstaller instructions under Wine.
if(KOVA_TARGET STREQUAL "win64" AND KOVA_HOST_BUILD)
  set(KOVA_FILES_FIXTURES ${CMAKE_BINARY_DIR}/fixtures-files)
  add_custom_command(
    OUTPUT ${KOVA_FILES_FIXTURES}/files.exe
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KOVA_FILES_FIXTURES}
    COMMAND ${KOVA_HOST_BUILD}/files_fixtures ${KOVA_FILES_FIXTURES}
    DEPENDS ${KOVA_HOST_BUILD}/files_fixtures
    COMMENT "Writing the file-instruction test installer")
  add_custom_target(files_fixture_files ALL DEPENDS ${KOVA_FILES_FIXTURES}/files.exe)
  kova_win_test(files_tests
    tests/files/files_support.cpp
    tests/files/delete_test.cpp
    tests/files/file_ops_test.cpp
    tests/files/registry_test.cpp
    tests/files/handles_test.cpp
    tests/files/uninstaller_test.cpp
    PROPERTIES FIXTURES_REQUIRED files_root_drive)
  add_dependencies(files_tests files_fixture_files)
  target_compile_definitions(files_tests PRIVATE KOVA_FIXTURES="${KOVA_FILES_FIXTURES}")

  # Drive Q: of the Wine prefix becomes a scratch folder with a marker file,
  # so that deleting a bare drive root can be tested on a root that holds
  # nothing else. An existing q: that is not this folder is left alone (the
  # root cases then skip).
  set(KOVA_FILES_ROOT ${CMAKE_BINARY_DIR}/files-root)
  set(KOVA_FILES_QLINK "\"$WINEPREFIX/dosdevices/q:\"")
  add_test(NAME files_root_drive_setup COMMAND bash -c
    ". '${CMAKE_SOURCE_DIR}/scripts/wine-env' && rm -rf '${KOVA_FILES_ROOT}' && mkdir -p '${KOVA_FILES_ROOT}' && : > '${KOVA_FILES_ROOT}/kova-files-root.marker' && if [ ! -e ${KOVA_FILES_QLINK} ] && [ ! -L ${KOVA_FILES_QLINK} ]; then ln -s '${KOVA_FILES_ROOT}' ${KOVA_FILES_QLINK}; fi")
  add_test(NAME files_root_drive_cleanup COMMAND bash -c
    ". '${CMAKE_SOURCE_DIR}/scripts/wine-env' && if [ \"$(readlink ${KOVA_FILES_QLINK})\" = '${KOVA_FILES_ROOT}' ]; then rm -f ${KOVA_FILES_QLINK}; fi; rm -rf '${KOVA_FILES_ROOT}'")
  set_tests_properties(files_root_drive_setup PROPERTIES FIXTURES_SETUP files_root_drive)
  set_tests_properties(files_root_drive_cleanup PROPERTIES FIXTURES_CLEANUP files_root_drive)
endif()
