// The progress pop-up: refreshed every 250 ms, it shows the percentage in
// its title and text, and appends it to the status line while StatusMode
// keeps the line (an extraction under way).
#include "datablock/progress_popup.h"

#include "engine/report.h"
#include "engine/state.h"
#include "resources/resource_ids.h"

int32_t ProgressNumerator;
int32_t ProgressDenominator;

namespace {

const char* PopupText;

}  // namespace

INT_PTR CALLBACK ProgressPopupProc(HWND wnd, UINT msg, WPARAM, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    SetTimer(wnd, 1, 250, nullptr);
    PopupText = (const char*)lp;
    msg = WM_TIMER;
  }
  if (msg == WM_TIMER) {
    int32_t done = ProgressNumerator < ProgressDenominator ? ProgressNumerator : ProgressDenominator;
    int percent = ProgressDenominator > 0 ? MulDiv(done, 100, ProgressDenominator) : 100;
    char text[128];
    if (PopupText) {
      wsprintfA(text, PopupText, percent);
      SetWindowTextA(wnd, text);
      SetDlgItemTextA(wnd, IDC_POPUP_TEXT, text);
      ShowWindow(wnd, SW_SHOW);
    }
    if (StatusMode & StatusKeepLine) {
      wsprintfA(text, "... %d%%", percent);
      LogStatus(0, text);
    }
  }
  return FALSE;
}
