# The test folders, each with its list file (tests.cmake). Every tree
# includes all of them: kova_host_test, kova_e2e_test, kova_win_test and
# kova_win_tool (cmake/host.cmake, cmake/stub.cmake) do nothing in the trees
# a test does not belong to. The data-block fixtures come before the
# folders whose tests use them.
foreach(folder IN ITEMS
    builder cmdline compress datablock decompress driver engine files harness install platform
    startup wizard docs kovacwin plugins publish lzma unicode)
  include(${CMAKE_SOURCE_DIR}/tests/${folder}/tests.cmake)
endforeach()
