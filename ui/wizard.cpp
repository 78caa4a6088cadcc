// The wizard frame: walks the script's pages with their pre, show and leave
// callbacks, sets the buttons and the window title for each, makes the
// page's own dialog and ends when the walk leaves the page list or a quit is
// asked for. Also the helpers every page uses and the colour handling that
// every dialog procedure falls back to.
#include "ui/wizard.h"

#include "datablock/loaded_script.h"
#include "engine/expand.h"
#include "engine/runner.h"
#include "engine/script_access.h"
#include "platform/process.h"
#include "platform/system_text.h"
#include "resources/resource_ids.h"

int32_t CurrentPageIndex;
int32_t PageStep;
int32_t WizardResult;
PageRecord* CurrentPage;

namespace {

HWND NextButton;
HWND CancelButton;

// Page procedures by page kind (LicensePage .. UninstallConfirmPage).
DLGPROC const PageProcs[] = {LicenseDlgProc, ComponentsDlgProc, DirectoryDlgProc,
                             InstallFilesDlgProc, UninstallConfirmDlgProc};

int32_t PageCount() {
  const RuntimeBlock& block = Blocks[BlockPages];
  if (!block.data || block.count <= 0) return 0;
  int32_t fit = block.bytes / (int32_t)sizeof(PageRecord);
  return block.count < fit ? block.count : fit;
}

// The frame is shown once, when its first page exists.
void ShowFrameOnce(HWND frame) {
  if (!WizardShown && CurrentPageWindow) {
    ShowWindow(frame, SW_SHOWDEFAULT);
    WizardShown = 1;
  }
}

void EndWizard(HWND frame) {
  DestroyWindow(CurrentPageWindow);
  CurrentPageWindow = nullptr;
  WizardWindow = nullptr;
  EndDialog(frame, WizardResult);
}

// Puts the frame's buttons and title in the state page p asks for.
void DressFrame(HWND frame, PageRecord* p) {
  ExpandString(Var(VarPageText), p->enterText);
  SetItemTextFromRef(frame, IDC_NEXT - 1000, p->nextText);
  SetItemTextFromRef(frame, IDC_BACK - 1000, p->backText);
  SetItemTextFromRef(frame, IDC_CANCEL - 1000, p->cancelText);
  // After a failed install only Cancel leads anywhere.
  bool failed = ExecFlags[InstallFailed] != 0;
  if (failed)
    p->flags = (p->flags & ~(PageFlagNextEnabled | PageFlagBackEnabled)) | PageFlagCancelEnabled;
  uint32_t flags = p->flags;
  HWND back = GetDlgItem(frame, IDC_BACK);
  ShowWindow(back, flags & PageFlagBackVisible ? SW_SHOWNA : SW_HIDE);
  EnableWindow(back, (flags & PageFlagBackEnabled) != 0);
  EnableWindow(NextButton, (flags & PageFlagNextEnabled) != 0);
  EnableWindow(CancelButton, (flags & PageFlagCancelEnabled) != 0);
  SendMessageA(back, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  if (failed) SendMessageA(frame, DM_SETDEFID, IDC_CANCEL, 0);
  FocusControl(failed ? CancelButton : NextButton);

  // The installer's caption followed by the page's own.
  char title[2 * TextSize];
  lstrcpynA(title, CaptionBuffer, TextSize);
  ExpandString(title + lstrlenA(title), p->caption);
  SetWindowTextA(frame, title);
}

// Leaves the current page and walks by step until a page is shown, the walk
// stops at the completed step, or the wizard ends.
void ChangePage(HWND frame, int32_t step) {
  PageStep = step;
  PageRecord* pages = Pages();
  int32_t count = PageCount();
  if (CurrentPageIndex >= 0 && CurrentPageIndex < count) {
    PageRecord* current = pages + CurrentPageIndex;
    if (PageStep == 1 && RunCode(current->onLeave, nullptr)) {
      SendMessageA(CurrentPageWindow, MsgRefresh, 0, 1);
      return;
    }
    // A custom page lives in its pre callback: that callback sees the
    // request, returns, and the walk waiting for it goes on with PageStep.
    if (current->dialogId == 0) return;
  }
  NotifyCurrentPage(MsgPageLeaving);

  for (;;) {
    // PageStep is read afresh: a pre callback may have asked for another.
    CurrentPageIndex = (int32_t)((uint32_t)CurrentPageIndex + (uint32_t)PageStep);
    // Passing the last page by a walk that is not a quit completes the run.
    if (CurrentPageIndex == count && !QuitRequested) RunCallback(CompletedCallback);
    if (QuitRequested || (uint32_t)CurrentPageIndex >= (uint32_t)count) {
      EndWizard(frame);
      return;
    }
    PageRecord* p = pages + CurrentPageIndex;
    DressFrame(frame, p);
    bool skipped = RunCode(p->onPre, nullptr) || p->dialogId == 0;
    // A callback may have ended the wizard (a nested walk).
    if (!WizardWindow) return;
    if (skipped) {
      // A walk that does not move would skip the same page for ever.
      if (PageStep == 0) return;
      continue;
    }
    if (p->kind == CompletedPage) {
      // After a failed install, or without auto-close, the wizard waits
      // here with the install-files page on screen.
      if (ExecFlags[InstallFailed] || !ExecFlags[CloseAfterInstall]) break;
      continue;
    }

    DestroyWindow(CurrentPageWindow);
    CurrentPageWindow = nullptr;
    CurrentPage = p;
    if (p->dialogId > 0 && (uint32_t)p->kind < sizeof(PageProcs) / sizeof(PageProcs[0])) {
      HWND page = CreateDialogParamA(ModuleHandle,
                                     MAKEINTRESOURCEA((p->dialogId + DialogOffset) & 0xFFFF),
                                     frame, PageProcs[p->kind], (LPARAM)p);
      if (page) {
        CurrentPageWindow = page;
        SetItemTextFromRef(page, IDC_DESCRIPTION - 1000, p->descText);
        RECT anchor;
        GetWindowRect(GetDlgItem(frame, IDC_PAGE_ANCHOR), &anchor);
        MapWindowPoints(nullptr, frame, (POINT*)&anchor, 1);
        SetWindowPos(page, nullptr, anchor.left, anchor.top, 0, 0,
                     SWP_NOACTIVATE | SWP_NOSIZE | SWP_NOZORDER);
        RunCode(p->onShow, nullptr);
        ShowWindow(CurrentPageWindow, SW_SHOWNA);
        NotifyCurrentPage(MsgPageShown);
      }
    }
    break;
  }
  ShowFrameOnce(frame);
}

}  // namespace

bool LangStringGiven(int n) { return LangStringEntry(n) != 0; }

void SetItemTextFromRef(HWND window, int n, int32_t ref) {
  SetDlgItemTextA(window, 1000 + n, ExpandString(nullptr, ref));
}

void EnableNextButton(BOOL enable) { EnableWindow(NextButton, enable); }

void FocusControl(HWND control) { SendMessageA(WizardWindow, WM_NEXTDLGCTL, (WPARAM)control, TRUE); }

void NotifyCurrentPage(UINT message) {
  if (CurrentPageWindow) SendMessageA(CurrentPageWindow, message, 0, 0);
}

// Typed text the code page cannot represent reads as empty.
void GetPageItemText(int control, char* buffer) {
  GetDlgItemTextW(CurrentPageWindow, control, WideText, TextSize);
  FromWide(buffer, WideText);
}

void RestoreDefaultButton() {
  SendMessageA(ExecFlags[InstallFailed] ? CancelButton : NextButton, BM_SETSTYLE,
               BS_DEFPUSHBUTTON, TRUE);
}

void NavigatePages(int32_t step) {
  if (step == QuitStep) QuitRequested++;
  SendMessageA(WizardWindow, MsgPageChange, (WPARAM)(INT_PTR)step, 0);
}

INT_PTR CtlColorHandler(UINT message, HDC dc, HWND control) {
  if (message < WM_CTLCOLOREDIT || message > WM_CTLCOLORSTATIC) return 0;
  ColorRecord* record = (ColorRecord*)GetWindowLongPtrA(control, GWLP_USERDATA);
  // Only a record inside the loaded script counts: a plug-in's control may
  // keep anything in its user data.
  const RuntimeBlock& block = Blocks[BlockColors];
  if (!record || !block.data || (uint8_t*)record < block.data ||
      (uint8_t*)(record + 1) > block.data + block.bytes) {
    return 0;
  }
  uint32_t flags = record->flags;
  COLORREF text = record->textColor;
  if (flags & ColorTextSys) text = GetSysColor(text);
  if (flags & ColorSetText) SetTextColor(dc, text);
  SetBkMode(dc, record->bkMode);
  COLORREF back = record->bgColor;
  if (flags & ColorBackSys) back = GetSysColor(back);
  if (flags & ColorSetBack) SetBkColor(dc, back);
  if (flags & ColorBrush) {
    if (record->brush) DeleteObject((HBRUSH)(LONG_PTR)(int32_t)record->brush);
    // Solid, hollow and hatched brushes only: the other styles would take
    // a bitmap or a memory address from the hatch field, which is 0 here.
    LOGBRUSH brush = {(UINT)record->brushStyle <= BS_HATCHED ? (UINT)record->brushStyle : BS_SOLID,
                      back, 0};
    record->brush = (uint32_t)(UINT_PTR)CreateBrushIndirect(&brush);
  }
  return (INT_PTR)(LONG_PTR)(int32_t)record->brush;
}

INT_PTR CALLBACK WizardDlgProc(HWND frame, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      WizardWindow = frame;
      NextButton = GetDlgItem(frame, IDC_NEXT);
      CancelButton = GetDlgItem(frame, IDC_CANCEL);
      SetItemTextFromRef(frame, IDC_BRANDING - 1000, LangRef(LangBranding));
      SetClassLongPtrA(frame, GCLP_HICON, (LONG_PTR)ProgramIcon);
      CurrentPageIndex = -1;
      QuitRequested = RunCallback(WizardOpenCallback);
      wParam = 1;
      [[fallthrough]];
    case MsgPageChange:
      if (WizardWindow) ChangePage(frame, (int32_t)wParam);
      return FALSE;
    case WM_WINDOWPOSCHANGED:
      // The background stays directly behind the frame.
      if (BackgroundWindow)
        SetWindowPos(BackgroundWindow, frame, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      return FALSE;
    case WM_SIZE:
      if (BackgroundWindow) ShowWindow(BackgroundWindow, wParam == SIZE_MINIMIZED ? SW_HIDE : SW_SHOW);
      return FALSE;
    case MsgAdoptPage:
      DestroyWindow(CurrentPageWindow);
      CurrentPageWindow = (HWND)wParam;
      ShowFrameOnce(frame);
      return FALSE;
    case WM_QUERYENDSESSION:
      // No log-off or shut-down while the wizard is open.
      SetWindowLongPtrA(frame, DWLP_MSGRESULT, FALSE);
      return TRUE;
    case WM_CLOSE:
      // Closing the last page while Cancel is off finishes; elsewhere the
      // dialog turns it into Cancel (nothing while Cancel is off).
      if (CurrentPageIndex != PageCount() - 1 || IsWindowEnabled(CancelButton)) return FALSE;
      wParam = IDC_NEXT;
      lParam = 0;
      [[fallthrough]];
    case WM_COMMAND: {
      int id = LOWORD(wParam);
      HWND control = GetDlgItem(frame, id);
      if (control) {
        SendMessageA(control, BM_SETSTATE, FALSE, 0);
        if (!IsWindowEnabled(control)) return FALSE;
      }
      if (id == IDC_NEXT) {
        NavigatePages(1);
      } else if (id == IDC_BACK && CurrentPageIndex > 0) {
        NavigatePages(-1);
      } else if (id == IDC_CANCEL) {
        if (ExecFlags[InstallFailed]) {
          RunCallback(FailedCallback);
          WizardResult = 2;
          NavigatePages(QuitStep);
        } else if (!RunCallback(CancelCallback)) {
          WizardResult = 1;
          NavigatePages(QuitStep);
        }
      } else {
        SendMessageA(CurrentPageWindow, WM_COMMAND, wParam, lParam);
      }
      return FALSE;
    }
  }
  return CtlColorHandler(message, (HDC)wParam, (HWND)lParam);
}

int32_t RunWizard() {
  if (BackgroundWindow) ShowWindow(BackgroundWindow, SW_SHOW);
  // License pages name "RichEdit20A"; an older library only has "RichEdit",
  // which is then registered under the newer name.
  if (!LoadSystemLibrary("RichEd20.dll")) LoadSystemLibrary("RichEd32.dll");
  static const char RichEditClass[] = "RichEdit20A";
  WNDCLASSA richEdit;
  if (!GetClassInfoA(nullptr, RichEditClass, &richEdit)) {
    if (GetClassInfoA(nullptr, "RichEdit", &richEdit)) {
      richEdit.lpszClassName = RichEditClass;
      RegisterClassA(&richEdit);
    }
  }
  INT_PTR result = DialogBoxParamA(ModuleHandle, MAKEINTRESOURCEA((IDD_WIZARD + DialogOffset) & 0xFFFF),
                                   nullptr, WizardDlgProc, 0);
  // A dialog ended by the quit instruction's WM_QUIT never cleared it.
  WizardWindow = nullptr;
  CurrentPageWindow = nullptr;
  RunCallback(WizardClosedCallback);
  return (int32_t)result;
}
