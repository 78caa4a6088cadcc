// The wizard: the frame dialog that walks the script's pages, the small
// window helpers every page uses, and the page procedures.
//
// One wizard exists per process and everything runs on the user-interface
// thread; the install worker reaches the pages only by sending messages.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "datablock/layout.h"
#include "ui/installer.h"
#include "ui/status.h"
#include "engine/state.h"

// Private window messages; the numbers are fixed (plug-ins send them).
enum : UINT {
  MsgInstallDone = 0x404,         // worker -> page: the sections have run
  MsgPageShown = 0x405,           // frame -> page: made, placed and shown
  MsgPageChange = 0x408,          // -> frame, wParam: step
  MsgPageLeaving = 0x40B,         // frame -> page: about to be replaced
  MsgAdoptPage = 0x40D,           // custom page -> frame, wParam: window
  MsgRefresh = 0x40F,             // -> page: show the current state again
  MsgToggleSelected = 0x413,      // tree -> components page: space key
  MsgHoverSection = 0x419,        // -> tree, lParam: section index
  MsgInstallTypeChanged = 0x420,  // components page -> itself, lParam: type
};

// The step that ends the wizard.
constexpr int32_t QuitStep = 120;

// Wizard state (WizardWindow, WizardShown and QuitRequested are in
// engine/state.h).
extern int32_t CurrentPageIndex;  // -1 before the first page
extern int32_t PageStep;          // step of the running walk
extern int32_t WizardResult;      // 0 finished, 1 cancelled, 2 failed
extern PageRecord* CurrentPage;   // the page whose window was made last
// The current page's window; the install worker (ui/status.h) keeps it
// under the name PageWindow.
inline HWND& CurrentPageWindow = PageWindow;

// Shows the wizard and returns its result (-1 when the frame cannot be
// made). Runs the wizard-closed callback afterwards.
int32_t RunWizard();

INT_PTR CALLBACK WizardDlgProc(HWND frame, UINT message, WPARAM wParam, LPARAM lParam);
// Asks the frame to walk by step (120 first raises QuitRequested).
void NavigatePages(int32_t step);
// Sets control 1000 + n of window to the expansion of ref.
void SetItemTextFromRef(HWND window, int n, int32_t ref);
void EnableNextButton(BOOL enable);
// Moves the frame's focus to control.
void FocusControl(HWND control);
// Sends message (0, 0) to the current page window, if there is one.
void NotifyCurrentPage(UINT message);
// The text of a control of the current page, at most 1023 characters.
void GetPageItemText(int control, char* buffer);
// Gives Next (Cancel after a failed install) the default-button look.
void RestoreDefaultButton();
// Colours from the ColorRecord attached to control; the brush or 0.
INT_PTR CtlColorHandler(UINT message, HDC dc, HWND control);

// The text of variable n, null for a number outside the table.
inline char* VariableOrNull(int32_t n) {
  return (uint32_t)n < (uint32_t)VariableCount ? Variables[n] : nullptr;
}
// LangString n's StringRef is not 0 (it exists and has a text).
bool LangStringGiven(int n);
// SumSelectedSections on the loaded table, kept out of line: the pages
// share one copy.
uint32_t SelectedSum(int field);

// Page procedures, by page kind.
INT_PTR CALLBACK LicenseDlgProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK ComponentsDlgProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK DirectoryDlgProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK InstallFilesDlgProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK UninstallConfirmDlgProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

DWORD CALLBACK LicenseStreamCallback(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* written);
int CALLBACK BrowseCallback(HWND browser, UINT event, LPARAM data, LPARAM folder);
LRESULT CALLBACK TreeSubclassProc(HWND tree, UINT message, WPARAM wParam, LPARAM lParam);
// Section index of the tree item under the mouse (or the selected one), or -1.
int32_t TreeItemUnderCursor(HWND tree, bool useMouse);
// Writes prefix, the size with one decimal and its unit into control of the
// current page.
void FormatSizeText(int control, int32_t prefix, uint32_t sizeKb);
