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
// Loads a library by its path. One named by a full path (drive and root, or
// a share) has its own folder searched first for the libraries it needs,
// then the system folder: a plug-in finds the companions shipped beside it
// although the process searches only the system folder. Any other name is
// loaded with the process's search order.
HMODULE LoadPluginLibrary(const char* path);
// Loads a library only from the system folder (never from the program's own
// folder, the current folder or PATH).
HMODULE LoadSystemLibrary(const char* name);
