// The installer run between a verified data block and the exit sequence.
#pragma once

#include <windows.h>
#include <stdint.h>

// Kept by the installer start for the wizard: the program icon, the
// background window (null when the script asks for none) and the chosen
// language's dialog offset.
extern HICON ProgramIcon;
extern HWND BackgroundWindow;
extern int32_t DialogOffset;

// Chooses the language and install folder, runs the start-up callback, then
// installs silently or shows the wizard. Returns the run result.
int32_t RunInstaller();
// Chooses the LangTable that fits VarLanguage and makes its texts current.
void SelectLanguage();
// Window procedure of the background window (class "_Kb").
LRESULT CALLBACK BackgroundWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
