// The directory page: the install folder in an edit box with completion and
// a browse button, checked at every change (a usable path, enough free
// space, the script's own check); Next is enabled only while it passes.
#include <windows.h>
#include <shlobj.h>

#include "components/selection.h"
#include "datablock/loaded_script.h"
#include "engine/expand.h"
#include "engine/runner.h"
#include "engine/script_access.h"
#include "platform/path.h"
#include "platform/system_text.h"
#include "platform/process.h"
#include "resources/resource_ids.h"
#include "ui/wizard.h"

namespace {

// Set when a folder was taken from the browser: the check that follows
// leaves the default-button look on the browse button.
int32_t BrowseResults;

// The variable the page edits (the install folder if the number is bad).
char* FolderVariable() {
  char* folder = VariableOrNull(CurrentPage->params[3]);
  return folder ? folder : Var(VarInstallFolder);
}

void CheckFolder(HWND page) {
  char* folder = FolderVariable();
  int32_t result = 0;
  GetPageItemText(IDC_DIR_EDIT, folder);
  if (!IsValidInstallDir(folder)) result = 1;

  char root[TextSize];
  CopyString(root, folder);
  char* end = SkipRoot(root);
  if (end) *end = '\0';
  uint32_t freeKb = 0xFFFFFFFF;
  bool measured = false;
  typedef BOOL(WINAPI * FreeSpaceExFn)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
  FreeSpaceExFn freeSpaceEx =
      (FreeSpaceExFn)(void*)GetProcFromModule("KERNEL32.dll", "GetDiskFreeSpaceExA");
  ULARGE_INTEGER available, total, totalFree;
  DWORD sectorsPerCluster, bytesPerSector, freeClusters, clusters;
  if (freeSpaceEx && freeSpaceEx(root, &available, &total, &totalFree)) {
    freeKb = (uint32_t)(available.QuadPart >> 10);
    measured = true;
  } else if (GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) {
    freeKb = (uint32_t)MulDiv(sectorsPerCluster * bytesPerSector, freeClusters, 1024);
    measured = true;
  }
  uint32_t required = SelectedSum(SumSizeKb);
  if (freeKb < required) result = 2;
  if (LangStringGiven(LangSpaceRequired)) {
    FormatSizeText(IDC_SPACE_REQUIRED, LangRef(LangSpaceRequired), required);
    if (measured) {
      FormatSizeText(IDC_SPACE_AVAILABLE, LangRef(LangSpaceAvailable), freeKb);
    } else {
      SetDlgItemTextA(page, IDC_SPACE_AVAILABLE, "");
    }
  }

  ExecFlags[FolderRejected] = result;
  if (!result) result = RunCallback(FolderCheckCallback);
  if (CurrentPage->flags & PageFlagDirNoCheck) result = 0;
  EnableNextButton(!result);
  if (!result && !BrowseResults) RestoreDefaultButton();
  BrowseResults = 0;
}

void Browse(HWND page) {
  char* folder = FolderVariable();
  char display[MAX_PATH];
  BROWSEINFOA info = {page, nullptr, display, ExpandString(nullptr, CurrentPage->params[2]),
                      BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE, BrowseCallback, (LPARAM)folder, 0};
  LPITEMIDLIST chosen = SHBrowseForFolderA(&info);
  if (!chosen) {
    // Cancelled: the edit box's text goes back into the variable.
    CheckFolder(page);
    return;
  }
  // The chosen path is in the variable already (BrowseCallback).
  FreeItemIdList(chosen);
  AddBackslash(folder);
  if (Header->installDirAppend) {
    char* append = ExpandString(nullptr, Header->installDirAppend);
    if (lstrcmpiA(append, display) != 0 && lstrlenA(folder) + lstrlenA(append) < TextSize)
      lstrcatA(folder, append);
  }
  BrowseResults++;
  // The edit box's change notification runs the check.
  SetDlgItemTextA(page, IDC_DIR_EDIT, folder);
}

}  // namespace

int CALLBACK BrowseCallback(HWND browser, UINT event, LPARAM data, LPARAM folder) {
  char* path = (char*)folder;
  if (event == BFFM_INITIALIZED) {
    GetPageItemText(IDC_DIR_EDIT, path);
    SendMessageA(browser, BFFM_SETSELECTIONA, TRUE, (LPARAM)path);
  }
  if (event == BFFM_SELCHANGED) {
    // The script's check sees the candidate in the folder variable.
    BOOL usable = SHGetPathFromIDListW((LPCITEMIDLIST)data, WideText) && FromWide(path, WideText) &&
                  !RunCallback(FolderCheckCallback);
    SendMessageA(browser, BFFM_ENABLEOK, 0, usable);
  }
  return 0;
}

void FormatSizeText(int control, int32_t prefix, uint32_t sizeKb) {
  int shift = 0;
  int unit = LangKilo;
  if (sizeKb >= 1024) {
    shift = 10;
    unit = LangMega;
  }
  if (sizeKb >= 0x100000) {
    shift = 20;
    unit = LangGiga;
  }
  // Rounds the first decimal half up.
  if (sizeKb < 0xFFFF3333) sizeKb += (1u << shift) / 20;
  char unitText[32], after[32];
  lstrcpynA(unitText, ExpandString(nullptr, LangRef(unit)), sizeof(unitText));
  lstrcpynA(after, ExpandString(nullptr, LangRef(LangByteUnit)), sizeof(after));
  char text[TextSize + 96];
  ExpandString(text, prefix);
  wsprintfA(text + lstrlenA(text), "%u.%u%s%s", sizeKb >> shift,
            (((sizeKb & 0xFFFFFF) * 10) >> shift) % 10, unitText, after);
  SetDlgItemTextA(CurrentPageWindow, control, text);
}

INT_PTR CALLBACK DirectoryDlgProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  char* folder = FolderVariable();
  HWND edit = GetDlgItem(page, IDC_DIR_EDIT);
  switch (message) {
    case MsgPageLeaving:
      // Every way off the page keeps the folder, cleaned.
      GetPageItemText(IDC_DIR_EDIT, folder);
      CleanPath(folder);
      break;
    case WM_INITDIALOG: {
      // A bare drive (C:) becomes its root (C:\).
      if (IsFullPath(folder) && !SkipRoot(folder)) AddBackslash(folder);
      // The edit box's first change notification runs the check already.
      CurrentPageWindow = page;
      SetWindowTextA(edit, folder);
      SetItemTextFromRef(page, IDC_BROWSE - 1000, CurrentPage->params[1]);
      SetItemTextFromRef(page, IDC_DIR_PROMPT - 1000, CurrentPage->params[0]);
      FocusControl(edit);
      typedef HRESULT(WINAPI * AutoCompleteFn)(HWND, DWORD);
      AutoCompleteFn autoComplete = (AutoCompleteFn)(void*)GetProcFromModule("shlwapi.dll", "SHAutoComplete");
      if (autoComplete) autoComplete(edit, 1 /* SHACF_FILESYSTEM */);
      return FALSE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDC_DIR_EDIT && HIWORD(wParam) == EN_CHANGE) CheckFolder(page);
      if (LOWORD(wParam) == IDC_BROWSE && HIWORD(wParam) == BN_CLICKED) Browse(page);
      break;
    case MsgRefresh:
    case MsgPageShown:
      CheckFolder(page);
      break;
  }
  return CtlColorHandler(message, (HDC)wParam, (HWND)lParam);
}
