// A plug-in library for the engine tests: exercises the plug-in calling
// convention (window, string size, variables, stack head, PluginExtra).
#include <windows.h>

#include <stdint.h>

namespace {

struct Node {
  Node* next;
  char text[1024];
};

struct Extra {
  int32_t* execFlags;
  int32_t(__stdcall* runCode)(int32_t index, HWND progress);
  void(__stdcall* cleanPath)(char* path);
};

}  // namespace

extern "C" {

// Pops the top of the stack into variable 1, writes what it was given into
// variable 2, pushes "from plugin", cleans variable 3, raises ErrorCount and
// runs the code range at the position held in variable 4 (1-based).
__declspec(dllexport) void __cdecl Exercise(HWND window, int size, char* variables, Node** stack,
                                            Extra* extra) {
  char* var1 = variables + 1 * size;
  char* var2 = variables + 2 * size;
  if (*stack) {
    Node* top = *stack;
    lstrcpynA(var1, top->text, size);
    *stack = top->next;
    GlobalFree(top);
  }
  wsprintfA(var2, "%d %d", (int)(INT_PTR)window, size);
  Node* node = (Node*)GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(Node));
  lstrcpyA(node->text, "from plugin");
  node->next = *stack;
  *stack = node;
  extra->cleanPath(variables + 3 * size);
  extra->execFlags[2] += 1;
  int position = 0;
  for (const char* p = variables + 4 * size; *p >= '0' && *p <= '9'; p++) position = position * 10 + (*p - '0');
  if (position) extra->runCode(position - 1, nullptr);
}

__declspec(dllexport) int ReturnsZero() { return 0; }
__declspec(dllexport) int ReturnsOne() { return 1; }

}  // extern "C"
