// The components page: the sections as a tree with check pictures, the
// install types in a drop-down list, groups that follow their members and
// members that follow their group, the hover callback and the space text.
#include <windows.h>
#include <commctrl.h>

#include "components/sections.h"
#include "engine/expand.h"
#include "engine/runner.h"
#include "engine/script_access.h"
#include "platform/path.h"
#include "resources/resource_ids.h"
#include "ui/wizard.h"

namespace {

// One tree item per section (null: none). Lives from WM_INITDIALOG to
// MsgPageLeaving; a page that stays on screen after that ignores clicks.
HTREEITEM* ItemTable;
HIMAGELIST StateImages;
WNDPROC TreeProc;
int32_t LastHovered;

// The tree pictures from large to small: 32 and 24 pixels (for 200 and
// 150 %), then the 16 pixels every stub has.
const uint8_t TreePictureSizes[] = {32, 24, 16};
const uint16_t TreePictureIds[] = {IDB_TREESTATES_32, IDB_TREESTATES_24, IDB_TREESTATES};

bool SectionInRange(int32_t s) { return (uint32_t)s < LoadedSections().count; }

// The install type's name, 0 when it has none (or is out of range).
int32_t TypeName(uint32_t type) {
  return type < (uint32_t)InstallTypeEntries ? Header->installTypes[type] : 0;
}

}  // namespace

uint32_t SelectedSum(int field) { return SumSelectedSections((SectionSumField)field); }

int32_t TreeItemUnderCursor(HWND tree, bool useMouse) {
  HTREEITEM item = (HTREEITEM)SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0);
  if (useMouse) {
    TVHITTESTINFO hit;
    DWORD position = GetMessagePos();
    hit.pt.x = (short)LOWORD(position);
    hit.pt.y = (short)HIWORD(position);
    ScreenToClient(tree, &hit.pt);
    SendMessageA(tree, TVM_HITTEST, 0, (LPARAM)&hit);
    // Icon, label, state picture or the space right of the label.
    item = (hit.flags & 0x66) ? hit.hItem : nullptr;
  }
  if (!item) return -1;
  TVITEMA data;
  data.mask = TVIF_PARAM;
  data.hItem = item;
  data.lParam = -1;
  SendMessageA(tree, TVM_GETITEMA, 0, (LPARAM)&data);
  return (int32_t)data.lParam;
}

LRESULT CALLBACK TreeSubclassProc(HWND tree, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CHAR && wParam == ' ') {
    NotifyCurrentPage(MsgToggleSelected);
    return 0;
  }
  if (message == WM_DESTROY) LastHovered = -1;
  if (message == WM_MOUSEMOVE && IsWindowVisible(tree)) {
    message = MsgHoverSection;
    lParam = TreeItemUnderCursor(tree, true);
  }
  if (message == MsgHoverSection && (int32_t)lParam != LastHovered) {
    LastHovered = (int32_t)lParam;
    // The callback finds the section in variable 0, which keeps its text.
    char saved[TextSize];
    CopyString(saved, Var(0));
    IntToString(Var(0), LastHovered);
    RunCallback(SectionHoverCallback);
    CopyString(Var(0), saved);
  }
  return CallWindowProcA(TreeProc, tree, message, wParam, lParam);
}

INT_PTR CALLBACK ComponentsDlgProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND tree = GetDlgItem(page, IDC_COMP_TREE);
  HWND types = GetDlgItem(page, IDC_INSTALL_TYPES);
  SectionTable table = LoadedSections();
  uint32_t headerFlags = Header->flags;

  if (message == WM_INITDIALOG) {
    PageRecord* p = (PageRecord*)lParam;
    ItemTable = (HTREEITEM*)GlobalAlloc(GPTR, table.count * sizeof(HTREEITEM) + 1);
    TreeProc = (WNDPROC)SetWindowLongPtrA(tree, GWLP_WNDPROC, (LONG_PTR)TreeSubclassProc);
    LastHovered = -1;

    // Pictures for the screen's DPI: the largest set that is not too big
    // (kovac adds 24 and 32 pixels to the 16 of the stub).
    HDC screen = GetDC(nullptr);
    int wanted = MulDiv(16, GetDeviceCaps(screen, LOGPIXELSY), 96);
    ReleaseDC(nullptr, screen);
    int set = 0;
    HBITMAP pictures;
    for (;; set++) {
      if (set == 2 || wanted >= TreePictureSizes[set]) {
        pictures = LoadBitmapA(ModuleHandle, MAKEINTRESOURCEA(TreePictureIds[set]));
        if (pictures || set == 2) break;
      }
    }
    int size = TreePictureSizes[set];
    StateImages = ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, 6, 0);
    ImageList_AddMasked(StateImages, pictures, RGB(255, 0, 255));
    SendMessageA(tree, TVM_SETIMAGELIST, TVSIL_STATE, (LPARAM)StateImages);
    if (SendMessageA(tree, TVM_GETITEMHEIGHT, 0, 0) < size) SendMessageA(tree, TVM_SETITEMHEIGHT, size, 0);
    DeleteObject(pictures);

    bool typesExist = false;
    for (uint32_t t = 0; t < (uint32_t)InstallTypeEntries; t++) {
      if (!TypeName(t)) continue;
      LRESULT entry = SendMessageA(types, CB_ADDSTRING, 0, (LPARAM)ExpandString(nullptr, TypeName(t)));
      SendMessageA(types, CB_SETITEMDATA, entry, t);
      if (t < (uint32_t)InstallTypeCount) typesExist = true;
    }
    SetItemTextFromRef(page, IDC_COMP_TEXT_TOP - 1000, p->params[typesExist ? 0 : 2]);
    SetItemTextFromRef(page, IDC_COMP_TEXT_LEFT - 1000, p->params[typesExist ? 1 : 3]);

    // Sections with an empty name (group markers too) are left out, so
    // their members appear one level up.
    HTREEITEM parent = TVI_ROOT;
    bool groups = false;
    for (uint32_t i = 0; ItemTable && i < table.count; i++) {
      SectionRecord& section = table.records[i];
      section.nameText[TextSize - 1] = '\0';
      if (!section.nameText[0]) continue;
      if (section.flags & GroupEnd) {
        parent = (HTREEITEM)SendMessageA(tree, TVM_GETNEXTITEM, TVGN_PARENT, (LPARAM)parent);
        continue;
      }
      TVINSERTSTRUCTA insert = {};
      insert.hParent = parent;
      insert.hInsertAfter = TVI_LAST;
      insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_STATE;
      insert.item.pszText = section.nameText;
      insert.item.lParam = (LPARAM)i;
      insert.item.stateMask = TVIS_EXPANDED;
      insert.item.state = (section.flags & Expanded) ? TVIS_EXPANDED : 0;
      if (section.flags & GroupStart) {
        insert.item.mask |= TVIF_CHILDREN;
        insert.item.cChildren = 1;
      }
      HTREEITEM item = (HTREEITEM)SendMessageA(tree, TVM_INSERTITEMA, 0, (LPARAM)&insert);
      ItemTable[i] = item;
      if (section.flags & GroupStart) {
        parent = item;
        groups = true;
      }
    }
    if (!groups) SetWindowLongPtrA(tree, GWL_STYLE, GetWindowLongPtrA(tree, GWL_STYLE) & ~TVS_LINESATROOT);
    if (typesExist) ShowWindow(types, SW_SHOW);
    FocusControl(typesExist ? types : tree);
    return FALSE;
  }

  // One message may turn into another on its way: a click into a refresh,
  // a refresh into a type change.
  if (message == MsgPageShown) {
    message = MsgRefresh;
    wParam = 0;
    lParam = 1;
  }
  if ((message == WM_NOTIFY && ((NMHDR*)lParam)->idFrom == IDC_COMP_TREE) ||
      message == MsgToggleSelected) {
    bool toggle = message == MsgToggleSelected;
    NMTREEVIEWA* notice = (NMTREEVIEWA*)lParam;
    if (!toggle && notice->hdr.code == NM_CLICK) toggle = true;
    if (toggle && ItemTable && !(headerFlags & HeaderFlagNoSectionClicks)) {
      int32_t s = TreeItemUnderCursor(tree, message != MsgToggleSelected);
      if (SectionInRange(s) && !(table.records[s].flags & ReadOnly)) {
        uint32_t& flags = table.records[s].flags;
        if (flags & PartlySelected) {
          // A partly selected group alternates: select the rest, then clear.
          if (flags & ClickToggled) {
            flags &= ~(Selected | ClickToggled);
          } else {
            flags |= Selected | ClickToggled;
          }
        } else {
          flags ^= Selected;
        }
        PropagateGroupSelection((uint32_t)s);
        message = MsgRefresh;
        wParam = 1;
        lParam = !(headerFlags & HeaderFlagCustomTreeOnly);
      }
    }
    // Only these two notifications carry the tree-view record.
    UINT code = message == WM_NOTIFY ? notice->hdr.code : 0;
    if (code == TVN_SELCHANGEDA || code == TVN_ITEMEXPANDEDA) {
      int32_t s = (int32_t)notice->itemNew.lParam;
      if (code == TVN_SELCHANGEDA) SendMessageA(tree, MsgHoverSection, 0, s);
      if (code == TVN_ITEMEXPANDEDA && SectionInRange(s)) {
        if (notice->action == TVE_EXPAND) {
          table.records[s].flags |= Expanded;
        } else {
          table.records[s].flags &= ~Expanded;
        }
      }
    }
  }
  if (message == WM_COMMAND && LOWORD(wParam) == IDC_INSTALL_TYPES && HIWORD(wParam) == CBN_SELCHANGE) {
    LRESULT entry = SendMessageA(types, CB_GETCURSEL, 0, 0);
    if (entry == CB_ERR) return FALSE;
    uint32_t t = (uint32_t)SendMessageA(types, CB_GETITEMDATA, entry, 0);
    // An unreadable entry or a type that lost its name is the custom type.
    if (!TypeName(t)) t = CustomType;
    ApplyInstallType(t);
    SendMessageA(page, MsgInstallTypeChanged, 0, t);
    message = MsgRefresh;
    wParam = 1;
    lParam = 0;
  }
  if (message == WM_MOUSEMOVE) {
    // Leaving the tree over the page reports section -1.
    SendMessageA(tree, WM_MOUSEMOVE, wParam, lParam);
  }
  if (message == MsgPageLeaving) {
    ImageList_Destroy(StateImages);
    StateImages = nullptr;
    GlobalFree(ItemTable);
    ItemTable = nullptr;
  }
  if (message == MsgRefresh) {
    RefreshGroupStates();
    if (wParam) RunCallback(SelectionChangedCallback);
    uint32_t type = 0;
    if (lParam) {
      type = FindMatchingInstallType((const void* const*)ItemTable);
      ApplyInstallType(type);
      // The list holds the existing types in order, the custom one last.
      int entry = 0;
      for (uint32_t t = 0; t < type && t < (uint32_t)InstallTypeCount; t++) entry += TypeName(t) != 0;
      SendMessageA(types, CB_SETCURSEL, entry, 0);
    }
    RefreshGroupStates();
    for (uint32_t i = 0; ItemTable && i < table.count; i++) {
      if (!ItemTable[i]) continue;
      SectionRecord& section = table.records[i];
      uint32_t flags = section.flags;
      TVITEMA item;
      item.hItem = ItemTable[i];
      item.mask = TVIF_STATE;
      if (flags & NameChanged) {
        section.nameText[TextSize - 1] = '\0';
        item.mask |= TVIF_TEXT;
        item.pszText = section.nameText;
        section.flags &= ~NameChanged;
      }
      SendMessageA(tree, TVM_EXPAND, (flags & Expanded) ? TVE_EXPAND : TVE_COLLAPSE, (LPARAM)item.hItem);
      int picture = (flags & Selected) ? 2 : 1;
      if (flags & ReadOnly) picture += 3;
      if (flags & PartlySelected) picture = 3;
      item.stateMask = TVIS_STATEIMAGEMASK | TVIS_BOLD | TVIS_EXPANDED;
      item.state = INDEXTOSTATEIMAGEMASK(picture) | ((flags & Bold) ? TVIS_BOLD : 0) |
                   ((flags & Expanded) ? TVIS_EXPANDED : 0);
      SendMessageA(tree, TVM_SETITEMA, 0, (LPARAM)&item);
    }
    InvalidateRect(tree, nullptr, TRUE);
    if (LangStringGiven(LangSpaceRequired))
      FormatSizeText(IDC_SPACE_REQUIRED, LangRef(LangSpaceRequired), SelectedSum(SumSizeKb));
    if (!lParam) return FALSE;
    message = MsgInstallTypeChanged;
    lParam = type;
  }
  if (message == MsgInstallTypeChanged) {
    if (headerFlags & HeaderFlagCustomTreeOnly) {
      int show = lParam == CustomType ? SW_SHOWNA : SW_HIDE;
      ShowWindow(tree, show);
      ShowWindow(GetDlgItem(page, IDC_COMP_TEXT_LEFT), show);
    }
    return FALSE;
  }
  return CtlColorHandler(message, (HDC)wParam, (HWND)lParam);
}
