# kovac's reading and rewriting of the stub's PE resources (icon, version
# information, manifest) and its PE checksum. The artwork kovac adds is
# drawn at build time (cmake/host.cmake).
list(APPEND KOVA_BUILDER_SOURCES
  builder/pe/icon_file.cpp
  builder/pe/manifest.cpp
  builder/pe/pe_checksum.cpp
  builder/pe/pe_image.cpp
  builder/pe/resource_tree.cpp
  builder/pe/stub_resources.cpp
  builder/pe/version_info.cpp)
