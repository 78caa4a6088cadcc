// Status output, message boxes and the install worker.
#pragma once

#include <windows.h>
#include <stdint.h>

extern char StatusLine[2048];
// The wizard's current page window (null without a wizard): the install
// worker reports to it.
extern HWND PageWindow;

// Writes the expansion of ref followed by extra to the status text and the
// details list, as StatusMode says. Does nothing without a details list.
void LogStatus(int32_t ref, const char* extra);
// MessageBoxA with style = flags & 0x1FFFFF; in a silent run returns the
// answer in bits 21.. without showing anything (when it is not 0).
int ShowMessage(const char* text, uint32_t flags);
// Runs every selected section's code; returns InstallFailed.
DWORD WINAPI InstallWorker(LPVOID progressWindow);
