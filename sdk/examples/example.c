/*
 * example.c: a small KOVA plug-in, the starting point for your own.
 *
 * Build (MinGW-w64; use i686-w64-mingw32-gcc for 32-bit installers):
 *   x86_64-w64-mingw32-gcc -shared -Os -s -I../include -o example.dll example.c
 * Microsoft C:
 *   cl /LD /O1 /I..\include example.c user32.lib
 *
 * Script (docs/plugins.md):
 *   plugin-dir "plugins"              # a folder holding example.dll, or
 *                                     # plugins/x86_64/ and plugins/x86/
 *   example::add 2 40
 *   pop $0                            # 42
 */
#include "kova_plugin.h"

static HINSTANCE self;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) self = instance;
  return TRUE;
}

/* example::add A B: pushes A + B. */
KOVA_FUNCTION(add) {
  int a = kova_pop_int(kova);
  int b = kova_pop_int(kova);
  kova_push_int(kova, a + b);
}

/* example::upper TEXT: pushes TEXT in capitals (as the system's code page
   has them). */
KOVA_FUNCTION(upper) {
  char text[KOVA_TEXT_SIZE];
  kova_pop(kova, text);
  CharUpperA(text);
  kova_push(kova, text);
}

/* example::clean PATH: pushes PATH cleaned as the installer cleans $INSTDIR. */
KOVA_FUNCTION(clean) {
  char path[KOVA_TEXT_SIZE];
  kova_pop(kova, path);
  kova_clean_path(kova, path);
  kova_push(kova, path);
}

/* example::repeat ADDRESS COUNT: runs the script function whose address
   get-address gave COUNT times, with $0 = 1, 2, ... COUNT. Stops early, and
   counts an error, when the function aborts. Pushes how often it ran. */
KOVA_FUNCTION(repeat) {
  int address = kova_pop_int(kova);
  int count = kova_pop_int(kova);
  int done = 0;
  char number[16];
  while (done < count) {
    wsprintfA(number, "%d", done + 1);
    kova_set_var(kova, 0, number);
    if (kova_run(kova, address) == KOVA_ABORT) {
      kova_error(kova);
      break;
    }
    done++;
  }
  kova_push_int(kova, done);
}

/* example::where: pushes the file this plug-in was loaded from (a file in
   $PLUGINSDIR), then 1 when a wizard is shown or 0 in a silent run; pop the
   wizard flag first. */
KOVA_FUNCTION(where) {
  char path[KOVA_TEXT_SIZE];
  path[GetModuleFileNameA(self, path, KOVA_TEXT_SIZE - 1)] = '\0';
  kova_push(kova, path);
  kova_push_int(kova, kova_silent(kova) ? 0 : 1);
}
