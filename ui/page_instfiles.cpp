// The install-files page: starts the install worker when it is shown and
// carries its progress bar, status line and details list; when the worker
// is done it logs the completed line and moves the wizard on.
#include <windows.h>
#include <commctrl.h>

#include "components/selection.h"
#include "datablock/loaded_script.h"
#include "engine/expand.h"
#include "engine/report.h"
#include "platform/path.h"
#include "resources/resource_ids.h"
#include "ui/status.h"
#include "ui/wizard.h"

namespace {

constexpr int ItemTextSize = 4096;

// The text of details line i (at most 4095 characters) into buffer.
int ListLine(int i, char* buffer) {
  LVITEMA item;
  item.iSubItem = 0;
  item.pszText = buffer;
  item.cchTextMax = ItemTextSize;
  buffer[0] = '\0';
  SendMessageA(DetailsList, LVM_GETITEMTEXTA, (WPARAM)i, (LPARAM)&item);
  return lstrlenA(buffer);
}

// The details list onto the clipboard, one line per item with CR LF.
void CopyDetails(LPARAM position) {
  int count = (int)SendMessageA(DetailsList, LVM_GETITEMCOUNT, 0, 0);
  if (count <= 0) return;
  HMENU menu = CreatePopupMenu();
  AppendMenuA(menu, MF_STRING, 1, ExpandString(nullptr, LangRef(LangCopyDetails)));
  POINT at = {(short)LOWORD(position), (short)HIWORD(position)};
  if ((int32_t)position == -1) {  // from the keyboard
    RECT list;
    GetWindowRect(DetailsList, &list);
    at.x = list.left;
    at.y = list.top;
  }
  int command = TrackPopupMenu(menu, TPM_NONOTIFY | TPM_RETURNCMD, at.x, at.y, 0, DetailsList, nullptr);
  DestroyMenu(menu);
  if (command != 1) return;

  char line[ItemTextSize];
  int size = 1;
  for (int i = 0; i < count; i++) size += ListLine(i, line) + 2;
  if (!OpenClipboard(nullptr)) return;
  EmptyClipboard();
  HGLOBAL memory = GlobalAlloc(GHND, (SIZE_T)size);
  char* out = memory ? (char*)GlobalLock(memory) : nullptr;
  if (out) {
    // The worker may still be adding lines: never more than was measured.
    int left = size - 1;
    for (int i = 0; i < count; i++) {
      int length = ListLine(i, line);
      if (length + 2 > left) break;
      CopyBytes(out, line, length);
      out += length;
      *out++ = '\r';
      *out++ = '\n';
      left -= length + 2;
    }
    GlobalUnlock(memory);
    if (!SetClipboardData(CF_TEXT, memory)) GlobalFree(memory);
  }
  CloseClipboard();
}

}  // namespace

INT_PTR CALLBACK InstallFilesDlgProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND progress = GetDlgItem(page, IDC_PROGRESS_BAR);
  switch (message) {
    case WM_INITDIALOG: {
      PageRecord* p = (PageRecord*)lParam;
      DetailsButton = GetDlgItem(page, IDC_DETAILS_BUTTON);
      StatusText = GetDlgItem(page, IDC_DESCRIPTION);
      DetailsList = GetDlgItem(page, IDC_DETAILS_LIST);
      FocusControl(DetailsButton);
      ProgressTotal = (int32_t)SelectedSum(SumCodeSize);
      ProgressCounter = 0;

      RECT client;
      GetClientRect(DetailsList, &client);
      LVCOLUMNA column;
      column.mask = LVCF_WIDTH;
      column.cx = client.right - GetSystemMetrics(SM_CXVSCROLL);
      SendMessageA(DetailsList, LVM_INSERTCOLUMNA, 0, (LPARAM)&column);
      SendMessageA(DetailsList, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_LABELTIP, LVS_EX_LABELTIP);
      int32_t back = Header->logBgColor, text = Header->logTextColor;
      if (back >= 0) {
        SendMessageA(DetailsList, LVM_SETBKCOLOR, 0, back);
        SendMessageA(DetailsList, LVM_SETTEXTBKCOLOR, 0, back);
      }
      if (text >= 0) SendMessageA(DetailsList, LVM_SETTEXTCOLOR, 0, text);
      SetItemTextFromRef(page, IDC_DETAILS_BUTTON - 1000, p->params[0]);

      uint32_t flags = Header->flags;
      if (flags & (HeaderFlagDetailsShown | HeaderFlagDetailsNever)) {
        ShowWindow(DetailsButton, SW_HIDE);
        if (flags & HeaderFlagDetailsNever) {
          // Nothing can show the details later.
          DetailsButton = nullptr;
        } else {
          ShowWindow(DetailsList, SW_SHOWNA);
        }
      }
      SendMessageA(progress, PBM_SETRANGE, 0, MAKELPARAM(0, 30000));
      if (flags & HeaderFlagColoredProgress) {
        SendMessageA(progress, PBM_SETBARCOLOR, 0, text);
        SendMessageA(progress, PBM_SETBKCOLOR, 0, back);
      }
      return FALSE;
    }
    case MsgPageShown: {
      // The worker is never waited for; it reports with MsgInstallDone.
      DWORD id;
      HANDLE thread = CreateThread(nullptr, 0, InstallWorker, progress, 0, &id);
      if (thread) CloseHandle(thread);
      break;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDC_DETAILS_BUTTON) {
        ShowWindow(DetailsButton, SW_HIDE);
        ShowWindow(DetailsList, SW_SHOWNA);
        RestoreDefaultButton();
      }
      break;
    case MsgInstallDone:
      if (QuitRequested) {
        WizardResult = 2;
        NavigatePages(QuitStep);
      } else {
        // A script may have hidden the frame.
        ShowWindow(WizardWindow, SW_SHOWNA);
        if (!ExecFlags[InstallFailed]) LogStatus(CurrentPage->params[1], nullptr);
        NavigatePages(1);
      }
      break;
    case WM_CONTEXTMENU:
      if ((HWND)wParam == DetailsList) {
        CopyDetails(lParam);
        return TRUE;
      }
      break;
  }
  return CtlColorHandler(message, (HDC)wParam, (HWND)lParam);
}
