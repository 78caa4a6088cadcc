// A library that a test plug-in needs (tests/engine/test_companion_plugin.cpp):
// it lies beside the plug-in, and the plug-in loads only if it is found there.
#include <windows.h>

extern "C" __declspec(dllexport) const char* CompanionText() { return "from the companion"; }
