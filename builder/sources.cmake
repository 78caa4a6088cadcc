# The build tool kovac: script compiler, linker, inspector and driver.
list(APPEND KOVA_BUILDER_SOURCES
  builder/build.cpp
  builder/code.cpp
  builder/compiler.cpp
  builder/diagnostics.cpp
  builder/files.cpp
  builder/installer_report.cpp
  builder/languages.cpp
  builder/lexer.cpp
  builder/link.cpp
  builder/names.cpp
  builder/payload.cpp
  builder/resource_statements.cpp
  builder/strings.cpp)
set(KOVA_BUILDER_MAIN builder/main.cpp)
