// A plug-in that imports from a second library (kova_test_companion.dll)
// shipped beside it, as plug-ins with companion libraries do.
#include <windows.h>

extern "C" __declspec(dllimport) const char* CompanionText();

// Writes the companion's text into variable 1.
extern "C" __declspec(dllexport) void __cdecl Greet(HWND, int size, char* variables, void*, void*) {
  lstrcpynA(variables + 1 * size, CompanionText(), size);
}
