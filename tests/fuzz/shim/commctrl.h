// Host stand-in for <commctrl.h> (see windows.h in this folder).
#pragma once

#include <windows.h>

#define PBM_SETPOS (WM_USER + 2)

// Called for every PBM_SETPOS sent (the code runner moves the progress bar
// once per instruction): lets a test count the instructions run.
extern void (*ShimOnProgress)();
