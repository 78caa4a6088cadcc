// Process, module and message helpers.
#pragma once

#include <windows.h>

// Starts a process; a working folder that is not a folder is replaced by the
// current one. Returns the process handle (the caller closes it) or null.
HANDLE RunProcess(char* commandLine, const char* workingFolder);
// GetModuleHandleA, else LoadLibraryA (never freed), then GetProcAddress.
FARPROC GetProcFromModule(const char* module, const char* function);
// Dispatches the thread's queued messages of one number (0: all).
void PumpMessages(UINT message);
// Frees a shell item-id list through the shell's allocator.
void FreeItemIdList(void* idList);
// Loads a library only from the system folder (never from the program's own
// folder, the current folder or PATH).
HMODULE LoadSystemLibrary(const char* name);
