# kovac's side of plug-ins: plug-in calls, the plug-in folder, reading the
# libraries' export tables.
list(APPEND KOVA_BUILDER_SOURCES
  builder/plugin_calls.cpp
  builder/pe_exports.cpp)
