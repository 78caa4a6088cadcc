# The build tool kovac: script compiler, linker, inspector and driver.
list(APPEND KOVA_BUILDER_SOURCES
  # Reading scripts and compiling them.
  builder/args.cpp
  builder/compiler.cpp
  builder/diagnostics.cpp
  builder/flow.cpp
  builder/keywords.cpp
  builder/languages.cpp
  builder/languages/chinese_simplified.cpp
  builder/languages/dutch.cpp
  builder/languages/french.cpp
  builder/languages/italian.cpp
  builder/languages/japanese.cpp
  builder/languages/korean.cpp
  builder/languages/polish.cpp
  builder/languages/portuguese_brazil.cpp
  builder/languages/russian.cpp
  builder/languages/spanish.cpp
  builder/languages/turkish.cpp
  builder/languages/ukrainian.cpp
  builder/lexer.cpp
  builder/names.cpp
  builder/operands.cpp
  builder/pages.cpp
  builder/path_checks.cpp
  builder/sections.cpp
  builder/settings.cpp
  builder/spelling.cpp
  builder/strings.cpp
  builder/uninstall_entry.cpp
  # The code commands, by instruction family.
  builder/emit/commands.cpp
  builder/emit/core.cpp
  builder/emit/extract.cpp
  builder/emit/files.cpp
  builder/emit/handles.cpp
  builder/emit/process.cpp
  builder/emit/registry.cpp
  builder/emit/uninstaller.cpp
  builder/emit/windows.cpp
  # Laying out and writing installers.
  builder/build.cpp
  builder/link.cpp
  builder/payload.cpp
  builder/resource_statements.cpp
  builder/sign.cpp
  # Reading installers back (kovac inspect, kovac --version).
  builder/block_reader.cpp
  builder/disassembler.cpp
  builder/header_view.cpp
  builder/installer_report.cpp
  builder/version.cpp
  # What differs between the host systems kovac runs on.
  builder/host_system.cpp)
set(KOVA_BUILDER_MAIN builder/main.cpp)
