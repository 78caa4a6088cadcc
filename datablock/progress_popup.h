// The delayed progress pop-up (dialog 111) of the long reads: verifying the
// installer and unpacking data.
#pragma once

#include <windows.h>
#include <stdint.h>

// What the pop-up shows: numerator / denominator, in percent. Set by the
// code that reads.
extern int32_t ProgressNumerator;
extern int32_t ProgressDenominator;

// Dialog procedure; the lParam of WM_INITDIALOG is the format text (with one
// %d for the percentage), or null for a pop-up that stays invisible and only
// extends the status line while StatusMode keeps the line.
INT_PTR CALLBACK ProgressPopupProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
