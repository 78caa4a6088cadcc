// The forms plug-in: custom wizard pages made of standard controls.
//
//   forms::create                       a new, empty page
//   forms::label X Y W H TEXT           and the other controls (docs/plugins.md)
//   forms::show                         shows the page until it is left
//
// The page is a child dialog of the wizard, built up by the calls before
// show and kept between them as windows only: the library is loaded for each
// call and freed after it, so no code of it may be reachable between calls.
// The page therefore has no dialog procedure until show gives it one, and
// every fact a control needs later (its kind, its variable, a link's target)
// is kept in the control or in a hidden companion window. Sizes are dialog
// units of the wizard's font, so pages scale with the system's DPI.
//
// While show runs, the wizard's own procedure is wrapped: before every page
// change the controls' values are written into their variables (the page's
// leave callback sees them and may refuse), and a change the wizard accepts
// ends show; the wizard then walks on by itself.
#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include "sdk/include/kova_plugin.h"

extern "C" {
// The compiler may emit calls to these for structure clears and copies; the
// library has no C runtime.
void* memset(void* dest, int value, size_t count) {
  unsigned char* d = (unsigned char*)dest;
  while (count--) *d++ = (unsigned char)value;
  return dest;
}
void* memcpy(void* dest, const void* src, size_t count) {
  unsigned char* d = (unsigned char*)dest;
  const unsigned char* s = (const unsigned char*)src;
  while (count--) *d++ = *s++;
  return dest;
}

BOOL WINAPI DllMainCRTStartup(HINSTANCE, DWORD, LPVOID) { return TRUE; }
}

namespace {

constexpr int PageId = 0x4B46;       // the page's control number in the wizard
constexpr int FirstControlId = 1200;  // controls are numbered from here, in order
constexpr int CompanionOffset = 0x1000;  // hidden text of a link or file picker
constexpr int PickerButtonWidth = 16;    // dialog units, with a gap of 2
// A control's kind and variable, as a window property: its user data
// belongs to the script (set-colors keeps a colour record there).
const char Binding[] = "KovaFormsBinding";

enum Kind : WORD { KindNone, KindLabel, KindEdit, KindCheck, KindRadio, KindDropDown, KindList,
                   KindLink, KindFolderButton, KindFileButton, KindGroup };

// ---- building the page ------------------------------------------------------

HWND Page(kova_call* kova) {
  if (!kova->window) return nullptr;
  return GetDlgItem(kova->window, PageId);
}

// The next control number of a page (kept in the dialog's user word).
int TakeId(HWND page) {
  int id = (int)GetWindowLongPtrA(page, DWLP_USER);
  SetWindowLongPtrA(page, DWLP_USER, id + 1);
  return id;
}

// X Y W H from the stack, in dialog units: negative X or Y count from the
// right or bottom edge; a W or H of 0 or less reaches to that edge less its
// size. Returns the rectangle in pixels.
RECT PopRect(kova_call* kova, HWND page) {
  int x = kova_pop_int(kova), y = kova_pop_int(kova);
  int w = kova_pop_int(kova), h = kova_pop_int(kova);
  RECT client, unit = {0, 0, 4, 8};
  GetClientRect(page, &client);
  MapDialogRect(page, &unit);
  int width = MulDiv(client.right, 4, unit.right ? unit.right : 1);
  int height = MulDiv(client.bottom, 8, unit.bottom ? unit.bottom : 1);
  if (x < 0) x += width;
  if (y < 0) y += height;
  if (w <= 0) w += width - x;
  if (h <= 0) h += height - y;
  RECT r = {x, y, x + w, y + h};
  MapDialogRect(page, &r);
  return r;
}

HWND AddWindow(HWND page, int id, const char* cls, const char* text, DWORD style, DWORD exStyle,
               const RECT& r, Kind kind, int variable) {
  HWND w = CreateWindowExA(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top,
                           r.right - r.left, r.bottom - r.top, page, (HMENU)(INT_PTR)id,
                           GetModuleHandleA(nullptr), nullptr);
  if (!w) return nullptr;
  SendMessageA(w, WM_SETFONT, SendMessageA(page, WM_GETFONT, 0, 0), FALSE);
  // Which variable (plus 1) and what kind: read back when the page is left.
  SetPropA(w, Binding, (HANDLE)(UINT_PTR)MAKELONG((WORD)(variable + 1), kind));
  return w;
}

// A hidden window that keeps a text for the control numbered id.
void AddCompanion(HWND page, int id, const char* text) {
  CreateWindowExA(0, "Static", text, WS_CHILD, 0, 0, 0, 0, page, (HMENU)(INT_PTR)(id + CompanionOffset),
                  GetModuleHandleA(nullptr), nullptr);
}

// A variable number from the stack ("12" from &$name); -1, and an error,
// for anything else (a variable's text given by mistake).
int PopVariable(kova_call* kova) {
  char text[KOVA_TEXT_SIZE];
  kova_pop(kova, text);
  bool digits = text[0] != '\0';
  for (const char* p = text; *p; p++) digits = digits && *p >= '0' && *p <= '9' && p - text < 2;
  int n = digits ? kova_parse_int(text) : -1;
  if (!kova_var(kova, n)) {
    kova_error(kova);
    return -1;
  }
  return n;
}

const char* VariableText(kova_call* kova, int variable) {
  const char* v = kova_var(kova, variable);
  return v ? v : "";
}

// Calls each(item, index) for the items of "A|B|C".
template <typename Each>
void ForEachItem(char* items, Each each) {
  int index = 0;
  for (char* start = items;; index++) {
    char* end = start;
    while (*end && *end != '|') end++;
    char kept = *end;
    *end = '\0';
    each(start, index);
    if (!kept) return;
    *end = kept;
    start = end + 1;
  }
}

// The page and the stack's arguments for one control call: the arguments
// are always taken, so that the stack stays as the script left it even when
// there is no page (a silent run, or no create before).
struct ControlCall {
  kova_call* kova;
  HWND page;
  RECT rect;
  ControlCall(kova_call* k) : kova(k), page(Page(k)) {
    RECT none = {0, 0, 0, 0};
    if (page) {
      rect = PopRect(k, page);
    } else {
      for (int i = 0; i < 4; i++) kova_pop_int(k);
      rect = none;
    }
  }
  // No page to add to: counted as an error while a wizard is there.
  bool Usable() {
    if (!page && kova->window) kova_error(kova);
    return page != nullptr;
  }
};

void AddEdit(kova_call* kova, DWORD style) {
  ControlCall c(kova);
  int variable = PopVariable(kova);
  if (!c.Usable()) return;
  HWND edit = AddWindow(c.page, TakeId(c.page), "Edit", VariableText(kova, variable),
                        ES_AUTOHSCROLL | WS_TABSTOP | WS_GROUP | style, WS_EX_CLIENTEDGE, c.rect,
                        KindEdit, variable);
  if (edit) SendMessageA(edit, EM_LIMITTEXT, KOVA_TEXT_SIZE - 1, 0);
}

// A text box with a "..." button behind it; the companion of a file
// picker's button holds the file filter.
void AddPicker(ControlCall& c, int variable, Kind button, const char* filter) {
  kova_call* kova = c.kova;
  RECT gap = {0, 0, PickerButtonWidth + 2, 0}, width = {0, 0, PickerButtonWidth, 0};
  MapDialogRect(c.page, &gap);
  MapDialogRect(c.page, &width);
  RECT edit = c.rect, press = c.rect;
  edit.right -= gap.right;
  press.left = press.right - width.right;
  HWND box = AddWindow(c.page, TakeId(c.page), "Edit", VariableText(kova, variable),
                       ES_AUTOHSCROLL | WS_TABSTOP | WS_GROUP, WS_EX_CLIENTEDGE, edit, KindEdit, variable);
  if (box) SendMessageA(box, EM_LIMITTEXT, KOVA_TEXT_SIZE - 1, 0);
  int id = TakeId(c.page);
  AddWindow(c.page, id, "Button", "...", BS_PUSHBUTTON | WS_TABSTOP, 0, press, button, -1);
  if (filter) AddCompanion(c.page, id, filter);
}

// Radio buttons, a drop-down list or a list box: "A|B|C" and a variable;
// the item equal to the variable's text (ignoring case) is chosen, else the
// first.
void AddChoice(kova_call* kova, Kind kind) {
  ControlCall c(kova);
  char items[KOVA_TEXT_SIZE];
  kova_pop(kova, items);
  int variable = PopVariable(kova);
  if (!c.Usable()) return;
  const char* value = VariableText(kova, variable);
  if (kind == KindRadio) {
    // One button per item, each H high, one under the other.
    int height = c.rect.bottom - c.rect.top;
    int chosen = 0;
    ForEachItem(items, [&](char* item, int index) {
      if (!lstrcmpiA(item, value)) chosen = index;
    });
    ForEachItem(items, [&](char* item, int index) {
      RECT r = c.rect;
      r.top += index * height;
      r.bottom += index * height;
      HWND b = AddWindow(c.page, TakeId(c.page), "Button", item,
                         BS_AUTORADIOBUTTON | (index ? 0 : WS_GROUP | WS_TABSTOP), 0, r, kind, variable);
      if (b && index == chosen) SendMessageA(b, BM_SETCHECK, BST_CHECKED, 0);
    });
    return;
  }
  HWND w;
  UINT add, find, select;
  if (kind == KindDropDown) {
    // The window's height includes the opened list.
    RECT list = {0, 0, 0, 80};
    MapDialogRect(c.page, &list);
    RECT r = c.rect;
    r.bottom += list.bottom;
    w = AddWindow(c.page, TakeId(c.page), "ComboBox", "",
                  CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_GROUP, 0, r, kind, variable);
    add = CB_ADDSTRING, find = CB_FINDSTRINGEXACT, select = CB_SETCURSEL;
  } else {
    w = AddWindow(c.page, TakeId(c.page), "ListBox", "",
                  LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP | WS_GROUP,
                  WS_EX_CLIENTEDGE, c.rect, kind, variable);
    add = LB_ADDSTRING, find = LB_FINDSTRINGEXACT, select = LB_SETCURSEL;
  }
  if (!w) return;
  ForEachItem(items, [&](char* item, int) { SendMessageA(w, add, 0, (LPARAM)item); });
  LRESULT index = value[0] ? SendMessageA(w, find, (WPARAM)-1, (LPARAM)value) : -1;
  SendMessageA(w, select, index >= 0 ? (WPARAM)index : 0, 0);
}

void DestroyPage(HWND page) {
  for (HWND c = GetWindow(page, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) RemovePropA(c, Binding);
  DestroyWindow(page);
}

// The dialog template of an empty page in the wizard's font.
HWND CreatePage(HWND frame) {
  static DWORD buffer[64];  // DWORD-aligned, as templates must be
  WORD* t = (WORD*)buffer;
  DLGTEMPLATE* head = (DLGTEMPLATE*)t;
  head->style = WS_CHILD | DS_CONTROL | DS_SETFONT | DS_3DLOOK;
  head->dwExtendedStyle = WS_EX_CONTROLPARENT;
  head->cdit = 0;
  head->x = head->y = head->cx = head->cy = 0;
  t += sizeof(DLGTEMPLATE) / sizeof(WORD);
  *t++ = 0;  // no menu
  *t++ = 0;  // the dialog class
  *t++ = 0;  // no title
  LOGFONTA font;
  HFONT frameFont = (HFONT)SendMessageA(frame, WM_GETFONT, 0, 0);
  WORD points = 8;
  const char* face = "MS Shell Dlg";
  if (frameFont && GetObjectA(frameFont, sizeof(font), &font)) {
    HDC dc = GetDC(frame);
    int height = font.lfHeight < 0 ? -font.lfHeight : font.lfHeight;
    points = (WORD)MulDiv(height, 72, GetDeviceCaps(dc, LOGPIXELSY));
    ReleaseDC(frame, dc);
    face = font.lfFaceName;
  }
  *t++ = points;
  int room = (int)((WORD*)(buffer + 64) - t) - 1;
  t += MultiByteToWideChar(CP_ACP, 0, face, -1, (WCHAR*)t, room);
  *t = 0;

  HWND page = CreateDialogIndirectParamA(GetModuleHandleA(nullptr), (LPCDLGTEMPLATEA)buffer, frame,
                                         nullptr, 0);
  if (!page) return nullptr;
  SetWindowLongPtrA(page, GWLP_ID, PageId);
  SetWindowLongPtrA(page, DWLP_USER, FirstControlId);
  RECT area;
  GetWindowRect(GetDlgItem(frame, KOVA_ID_PAGE_AREA), &area);
  MapWindowPoints(nullptr, frame, (POINT*)&area, 2);
  SetWindowPos(page, nullptr, area.left, area.top, area.right - area.left, area.bottom - area.top,
               SWP_NOACTIVATE | SWP_NOZORDER);
  return page;
}

// ---- showing the page -------------------------------------------------------

struct Showing {
  kova_call* kova;
  HWND frame;
  HWND page;
  WNDPROC frameProc;
  HFONT linkFont;
  bool refused;  // the wizard refused to leave the page (its leave callback aborted)
  bool done;     // the wizard accepted a page change
};
Showing Now;

UINT_PTR BindingOf(HWND control) { return (UINT_PTR)GetPropA(control, Binding); }
Kind KindOf(HWND control) { return (Kind)HIWORD(BindingOf(control)); }

// The controls' values into their variables.
void StoreValues() {
  for (HWND c = GetWindow(Now.page, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    char* v = kova_var(Now.kova, (int)LOWORD(BindingOf(c)) - 1);
    if (!v) continue;
    switch (KindOf(c)) {
      case KindEdit:
        GetWindowTextA(c, v, KOVA_TEXT_SIZE);
        break;
      case KindCheck:
        lstrcpyA(v, SendMessageA(c, BM_GETCHECK, 0, 0) == BST_CHECKED ? "1" : "0");
        break;
      case KindRadio:
        if (SendMessageA(c, BM_GETCHECK, 0, 0) == BST_CHECKED) GetWindowTextA(c, v, KOVA_TEXT_SIZE);
        break;
      case KindDropDown:
      case KindList: {
        bool combo = KindOf(c) == KindDropDown;
        LRESULT i = SendMessageA(c, combo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0);
        LRESULT length = i >= 0 ? SendMessageA(c, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, i, 0) : -1;
        v[0] = '\0';
        if (length >= 0 && length < KOVA_TEXT_SIZE)
          SendMessageA(c, combo ? CB_GETLBTEXT : LB_GETTEXT, i, (LPARAM)v);
        break;
      }
      default:
        break;
    }
  }
}

int CALLBACK BrowseCallback(HWND browser, UINT event, LPARAM, LPARAM start) {
  if (event == BFFM_INITIALIZED && ((char*)start)[0]) SendMessageA(browser, BFFM_SETSELECTIONA, TRUE, start);
  return 0;
}

void PickFolder(HWND edit) {
  static char path[MAX_PATH], display[MAX_PATH];
  GetWindowTextA(edit, path, MAX_PATH);
  BROWSEINFOA info = {};
  info.hwndOwner = Now.frame;
  info.pszDisplayName = display;
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  info.lpfn = BrowseCallback;
  info.lParam = (LPARAM)path;
  LPITEMIDLIST chosen = SHBrowseForFolderA(&info);
  if (!chosen) return;
  if (SHGetPathFromIDListA(chosen, path)) SetWindowTextA(edit, path);
  CoTaskMemFree(chosen);
}

void PickFile(HWND edit, HWND filterHolder) {
  static char path[KOVA_TEXT_SIZE], filter[KOVA_TEXT_SIZE + 2];
  GetWindowTextA(edit, path, KOVA_TEXT_SIZE);
  // "Text files|*.txt|All files|*.*" becomes the list of pairs the dialog
  // takes: each text ends with a zero, the list with a second one.
  int n = GetWindowTextA(filterHolder, filter, KOVA_TEXT_SIZE);
  for (int i = 0; i < n; i++) {
    if (filter[i] == '|') filter[i] = '\0';
  }
  filter[n] = filter[n + 1] = '\0';
  OPENFILENAMEA open = {};
  open.lStructSize = sizeof(open);
  open.hwndOwner = Now.frame;
  open.lpstrFilter = n ? filter : nullptr;
  open.lpstrFile = path;
  open.nMaxFile = KOVA_TEXT_SIZE;
  open.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (GetOpenFileNameA(&open)) SetWindowTextA(edit, path);
}

int Lightness(COLORREF c) { return (GetRValue(c) * 3 + GetGValue(c) * 6 + GetBValue(c)) / 10; }

// The system's link colour; where a theme makes it a shade of the
// background (Wine's light theme does), the usual link blue.
COLORREF LinkColor() {
  COLORREF link = GetSysColor(COLOR_HOTLIGHT);
  int difference = Lightness(link) - Lightness(GetSysColor(COLOR_BTNFACE));
  return difference > 96 || difference < -96 ? link : RGB(0, 102, 204);
}

void DrawLink(const DRAWITEMSTRUCT* item) {
  char text[KOVA_TEXT_SIZE];
  GetWindowTextA(item->hwndItem, text, KOVA_TEXT_SIZE);
  HDC dc = item->hDC;
  RECT r = item->rcItem;
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  HGDIOBJ old = SelectObject(dc, Now.linkFont ? (HGDIOBJ)Now.linkFont : GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, LinkColor());
  DrawTextA(dc, text, -1, &r, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
  if (item->itemState & ODS_FOCUS) {
    // Around the text only, as the system draws it for a check box.
    RECT box = r;
    DrawTextA(dc, text, -1, &box, DT_LEFT | DT_SINGLELINE | DT_CALCRECT);
    int height = box.bottom - box.top;
    box.top = r.top + (r.bottom - r.top - height) / 2;
    box.bottom = box.top + height;
    if (box.right > r.right) box.right = r.right;
    DrawFocusRect(dc, &box);
  }
  SelectObject(dc, old);
}

INT_PTR CALLBACK PageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case KOVA_MSG_REFRESH:
      Now.refused = true;
      return TRUE;
    case WM_COMMAND: {
      HWND control = (HWND)lParam;
      if (!control || HIWORD(wParam) != BN_CLICKED) return FALSE;
      int id = GetDlgCtrlID(control);
      HWND companion = GetDlgItem(page, id + CompanionOffset);
      switch (KindOf(control)) {
        case KindLink: {
          char target[KOVA_TEXT_SIZE];
          GetWindowTextA(companion, target, KOVA_TEXT_SIZE);
          if (target[0]) ShellExecuteA(Now.frame, "open", target, nullptr, nullptr, SW_SHOWNORMAL);
          return TRUE;
        }
        case KindFolderButton:
          PickFolder(GetDlgItem(page, id - 1));
          return TRUE;
        case KindFileButton:
          PickFile(GetDlgItem(page, id - 1), companion);
          return TRUE;
        default:
          return FALSE;
      }
    }
    case WM_DRAWITEM: {
      const DRAWITEMSTRUCT* item = (const DRAWITEMSTRUCT*)lParam;
      if (KindOf(item->hwndItem) != KindLink) return FALSE;
      DrawLink(item);
      return TRUE;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
      // Colours that the script gave a control (set-colors) are the
      // wizard's to apply, as on its own pages.
      return (INT_PTR)SendMessageA(Now.frame, message, wParam, lParam);
    case WM_SETCURSOR:
      if (KindOf((HWND)wParam) != KindLink) return FALSE;
      SetCursor(LoadCursorA(nullptr, IDC_HAND));
      SetWindowLongPtrA(page, DWLP_MSGRESULT, TRUE);
      return TRUE;
  }
  return FALSE;
}

// Wraps the wizard's procedure while the page is shown.
LRESULT CALLBACK FrameHook(HWND frame, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != KOVA_MSG_PAGE_CHANGE || Now.done)
    return CallWindowProcA(Now.frameProc, frame, message, wParam, lParam);
  StoreValues();
  Now.refused = false;
  LRESULT result = CallWindowProcA(Now.frameProc, frame, message, wParam, lParam);
  if (!Now.refused) Now.done = true;
  return result;
}

}  // namespace

// ---- the functions --------------------------------------------------------

KOVA_FUNCTION(create) {
  HWND frame = kova->window;
  if (!frame) return;
  // Pages belong to the wizard's thread: not from a section's code.
  if (GetWindowThreadProcessId(frame, nullptr) != GetCurrentThreadId()) {
    kova_error(kova);
    return;
  }
  if (HWND old = GetDlgItem(frame, PageId)) DestroyPage(old);
  if (!CreatePage(frame)) kova_error(kova);
}

KOVA_FUNCTION(label) {
  ControlCall c(kova);
  char text[KOVA_TEXT_SIZE];
  kova_pop(kova, text);
  if (c.Usable()) AddWindow(c.page, TakeId(c.page), "Static", text, SS_LEFT | WS_GROUP, 0, c.rect, KindLabel, -1);
}

KOVA_FUNCTION(text) { AddEdit(kova, 0); }
KOVA_FUNCTION(password) { AddEdit(kova, ES_PASSWORD); }
KOVA_FUNCTION(number) { AddEdit(kova, ES_NUMBER); }

KOVA_FUNCTION(check) {
  ControlCall c(kova);
  char text[KOVA_TEXT_SIZE];
  kova_pop(kova, text);
  int variable = PopVariable(kova);
  if (!c.Usable()) return;
  HWND box = AddWindow(c.page, TakeId(c.page), "Button", text, BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP, 0,
                       c.rect, KindCheck, variable);
  if (box && kova_parse_int(VariableText(kova, variable)))
    SendMessageA(box, BM_SETCHECK, BST_CHECKED, 0);
}

KOVA_FUNCTION(radio) { AddChoice(kova, KindRadio); }
KOVA_FUNCTION(dropdown) { AddChoice(kova, KindDropDown); }
KOVA_FUNCTION(list) { AddChoice(kova, KindList); }

KOVA_FUNCTION(link) {
  ControlCall c(kova);
  char text[KOVA_TEXT_SIZE], target[KOVA_TEXT_SIZE];
  kova_pop(kova, text);
  kova_pop(kova, target);
  if (!c.Usable()) return;
  int id = TakeId(c.page);
  AddWindow(c.page, id, "Button", text, BS_OWNERDRAW | WS_TABSTOP | WS_GROUP, 0, c.rect, KindLink, -1);
  AddCompanion(c.page, id, target);
}

KOVA_FUNCTION(folder) {
  ControlCall c(kova);
  int variable = PopVariable(kova);
  if (c.Usable()) AddPicker(c, variable, KindFolderButton, nullptr);
}

KOVA_FUNCTION(file) {
  ControlCall c(kova);
  char filter[KOVA_TEXT_SIZE];
  kova_pop(kova, filter);
  int variable = PopVariable(kova);
  if (c.Usable()) AddPicker(c, variable, KindFileButton, filter);
}

KOVA_FUNCTION(group) {
  ControlCall c(kova);
  char text[KOVA_TEXT_SIZE];
  kova_pop(kova, text);
  if (c.Usable()) AddWindow(c.page, TakeId(c.page), "Button", text, BS_GROUPBOX | WS_GROUP, 0, c.rect, KindGroup, -1);
}

KOVA_FUNCTION(show) {
  HWND frame = kova->window;
  HWND page = Page(kova);
  if (!page) {
    if (frame) kova_error(kova);
    return;
  }
  Now = Showing{kova, frame, page, nullptr, nullptr, false, false};
  LOGFONTA font;
  HFONT pageFont = (HFONT)SendMessageA(page, WM_GETFONT, 0, 0);
  if (pageFont && GetObjectA(pageFont, sizeof(font), &font)) {
    font.lfUnderline = TRUE;
    Now.linkFont = CreateFontIndirectA(&font);
  }
  SetWindowLongPtrA(page, DWLP_DLGPROC, (LONG_PTR)PageProc);
  Now.frameProc = (WNDPROC)SetWindowLongPtrA(frame, GWLP_WNDPROC, (LONG_PTR)FrameHook);
  // The wizard takes the page in place of the one it showed (and shows
  // itself if this is its first page).
  SendMessageA(frame, KOVA_MSG_ADOPT_PAGE, (WPARAM)page, 0);
  ShowWindow(page, SW_SHOWNA);
  if (HWND first = GetNextDlgTabItem(page, nullptr, FALSE)) SendMessageA(frame, WM_NEXTDLGCTL, (WPARAM)first, TRUE);

  // The wizard's modal loop waits below us: keep its keyboard handling.
  MSG message;
  while (!Now.done && IsWindow(frame)) {
    if (!GetMessageA(&message, nullptr, 0, 0)) {
      PostQuitMessage((int)message.wParam);  // for the wizard's own loop
      break;
    }
    if (!IsDialogMessageA(frame, &message)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  if (IsWindow(frame)) SetWindowLongPtrA(frame, GWLP_WNDPROC, (LONG_PTR)Now.frameProc);
  // Nothing of this library may stay reachable once the call returns.
  DestroyPage(page);
  if (Now.linkFont) DeleteObject(Now.linkFont);
  Now = Showing{};
}
