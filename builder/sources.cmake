# The build tool kovac: script compiler, linker, inspector and driver.
list(APPEND KOVA_BUILDER_SOURCES
  builder/build.cpp
  builder/code.cpp
  builder/compiler.cpp
  builder/diagnostics.cpp
  builder/files.cpp
  builder/host_system.cpp
  builder/installer_report.cpp
  builder/keywords.cpp
  builder/languages.cpp
  builder/lexer.cpp
  builder/link.cpp
  builder/names.cpp
  builder/payload.cpp
  builder/strings.cpp
  builder/version.cpp)
set(KOVA_BUILDER_MAIN builder/main.cpp)
