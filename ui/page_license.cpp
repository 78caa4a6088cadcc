// The license page (rich text streamed in, accept and decline, links) and
// the uninstall-confirmation page.
#include <windows.h>
#include <richedit.h>
#include <shellapi.h>

#include "datablock/loaded_script.h"
#include "engine/expand.h"
#include "engine/script_access.h"
#include "resources/resource_ids.h"
#include "ui/wizard.h"

namespace {

int32_t StreamPosition;
bool Leaving;

// The license text: a StringBlock offset, or -(n+1) for LangString n whose
// reference is the offset. Never expanded.
const char* LicenseSource(int32_t where) {
  if (where < 0) {
    where = LangStringEntry(-(where + 1));
  }
  return PlainString(where);
}

}  // namespace

DWORD CALLBACK LicenseStreamCallback(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* written) {
  *written = 0;
  if (size > 1) {
    lstrcpynA((char*)buffer, (const char*)cookie + StreamPosition, size);
    *written = lstrlenA((char*)buffer);
    StreamPosition += *written;
  }
  return 0;
}

INT_PTR CALLBACK LicenseDlgProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND text = GetDlgItem(page, IDC_PAGE_TEXT);
  if (message == WM_INITDIALOG) {
    PageRecord* p = (PageRecord*)lParam;
    const char* source = LicenseSource(p->params[0]);
    // The first byte is the stream format; an empty text has none.
    WPARAM format = SF_TEXT;
    if (*source) format = (BYTE)*source++;
    SetItemTextFromRef(page, IDC_LICENSE_ACCEPT - 1000, p->params[1]);
    SetItemTextFromRef(page, IDC_LICENSE_DECLINE - 1000, p->params[2]);
    BOOL accepted = !(p->flags & PageFlagLicenseChoice) || (p->flags & PageFlagLicenseAccepted);
    CheckDlgButton(page, accepted ? IDC_LICENSE_ACCEPT : IDC_LICENSE_DECLINE, BST_CHECKED);
    EnableNextButton(accepted);
    FocusControl(text);
    SendMessageA(text, EM_AUTOURLDETECT, TRUE, 0);
    int32_t color = Header->licenseBgColor;
    SendMessageA(text, EM_SETBKGNDCOLOR, 0, color < 0 ? GetSysColor(-color) : (COLORREF)color);
    SendMessageA(text, EM_SETEVENTMASK, 0, ENM_LINK | ENM_KEYEVENTS);
    StreamPosition = 0;
    SendMessageA(text, EM_EXLIMITTEXT, 0, lstrlenA(source));
    EDITSTREAM stream = {(DWORD_PTR)source, 0, LicenseStreamCallback};
    SendMessageA(text, EM_STREAMIN, format, (LPARAM)&stream);
    Leaving = false;
    return FALSE;
  }
  if (message == WM_COMMAND && HIWORD(wParam) == 0 && !Leaving &&
      (CurrentPage->flags & PageFlagLicenseChoice)) {
    uint32_t accepted = SendMessageA(GetDlgItem(page, IDC_LICENSE_ACCEPT), BM_GETCHECK, 0, 0) & 1;
    CurrentPage->flags = (CurrentPage->flags & ~PageFlagLicenseAccepted) | accepted;
    EnableNextButton(accepted);
    RestoreDefaultButton();
  }
  if (message == WM_NOTIFY && ((NMHDR*)lParam)->hwndFrom == text) {
    NMHDR* header = (NMHDR*)lParam;
    if (header->code == EN_LINK) {
      ENLINK* link = (ENLINK*)lParam;
      CHARRANGE range = link->chrg;
      // Only a proper range that fits the expansion buffer is read.
      if (link->msg == WM_LBUTTONDOWN && range.cpMin >= 0 && range.cpMax >= range.cpMin &&
          range.cpMax - range.cpMin < ExpandBufferSize) {
        TEXTRANGEA target = {range, ExpandBuffer};
        SendMessageA(text, EM_GETTEXTRANGE, 0, (LPARAM)&target);
        SetCursor(LoadCursorA(nullptr, IDC_WAIT));
        ShellExecuteA(page, "open", ExpandBuffer, nullptr, nullptr, SW_SHOWNORMAL);
        SetCursor(LoadCursorA(nullptr, IDC_ARROW));
      }
    }
    if (header->code == EN_MSGFILTER) {
      MSGFILTER* filter = (MSGFILTER*)lParam;
      if (filter->msg == WM_KEYDOWN) {
        // Posted, not sent: Next destroys this page, and the text control
        // is still in the middle of handling the key.
        if (filter->wParam == VK_RETURN) PostMessageA(WizardWindow, WM_COMMAND, IDC_NEXT, 0);
        if (filter->wParam == VK_ESCAPE) PostMessageA(WizardWindow, WM_CLOSE, 0, 0);
        // Handled, result 0: the control still processes the key.
        SetWindowLongPtrA(page, DWLP_MSGRESULT, 0);
        return TRUE;
      }
    }
  }
  if (message == MsgPageLeaving) Leaving = true;
  return CtlColorHandler(message, (HDC)wParam, (HWND)lParam);
}

INT_PTR CALLBACK UninstallConfirmDlgProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    PageRecord* p = (PageRecord*)lParam;
    SetItemTextFromRef(page, IDC_UNINST_PROMPT - 1000, p->params[0]);
    char* folder = VariableOrNull(p->params[3]);
    SetDlgItemTextA(page, IDC_PAGE_TEXT, folder ? folder : "");
  }
  return CtlColorHandler(message, (HDC)wParam, (HWND)lParam);
}
