// Status output and the install worker. The status lines and message boxes
// that the engine asks for (engine/report.h) are implemented here and in
// ui/message_box.cpp.
#pragma once

#include <windows.h>
#include <stdint.h>

extern char StatusLine[2048];
// The wizard's current page window (null without a wizard): the install
// worker reports to it.
extern HWND PageWindow;

// Runs every selected section's code; returns InstallFailed.
DWORD WINAPI InstallWorker(LPVOID progressWindow);
