// The installer run: language choice, default install folder, background
// window, start-up callback, then the silent install or the wizard.
#include "ui/installer.h"

#include <windows.h>

#include "datablock/loaded_script.h"
#include "engine/expand.h"
#include "engine/parse_int.h"
#include "engine/report.h"
#include "engine/runner.h"
#include "engine/script_access.h"
#include "engine/state.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/system_text.h"
#include "resources/resource_ids.h"
#include "ui/status.h"
#include "ui/wizard.h"

// Shared with the wizard: the program icon, the background window and the
// chosen language's dialog offset.
HICON ProgramIcon;
HWND BackgroundWindow;
int32_t DialogOffset;

namespace {

const char BackgroundClass[] = "_Kb";

// Variable 24: the user interface language in decimal, or "0x" and the
// locale number from the registry on systems without the lookup.
void ReadWantedLanguage() {
  typedef LANGID(WINAPI * UiLanguageFn)();
  UiLanguageFn uiLanguage =
      (UiLanguageFn)(void*)GetProcFromModule("KERNEL32.dll", "GetUserDefaultUILanguage");
  char* language = Var(VarLanguage);
  if (uiLanguage) {
    IntToString(language, (int32_t)uiLanguage());
    return;
  }
  // Read into the expansion buffer first: the registry text may be 1023
  // characters, which would not fit behind "0x" in the variable.
  char* locale = ExpandBuffer;
  ReadRegString(HKEY_CURRENT_USER, "Control Panel\\Desktop\\ResourceLocale", "", locale);
  if (!locale[0])
    ReadRegString(HKEY_USERS, ".DEFAULT\\Control Panel\\International", "Locale", locale);
  CopyString(language, "0x");
  lstrcpynA(language + 2, locale, TextSize - 2);
}

// A predefined key stored as 32 bits (0x80000002) becomes the sign-extended
// handle value the system expects on x86_64.
HKEY PredefinedKey(uint32_t stored) { return (HKEY)(LONG_PTR)(int32_t)stored; }

void DefaultInstallFolder() {
  char* folder = Var(VarInstallFolder);
  if (!IsValidInstallDir(folder) && Header->installRegKey) {
    char* text = ExpandBuffer;
    // A stored folder the code page cannot represent is not replaced by the
    // default: the run refuses it (RunInstaller).
    if (!ReadRegString(PredefinedKey(Header->installRegRoot), PlainString(Header->installRegKey),
                       PlainString(Header->installRegValue), text))
      return;
    if (text[0]) {
      if (text[0] == '"') {
        text++;
        *FindChar(text, '"') = '\0';
      }
      int length = lstrlenA(text);
      if (length > 4 && lstrcmpiA(text + length - 4, ".exe") == 0) {
        DWORD attributes = GetFileAttributesA(text);
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
          CutLastComponent(text);
      }
      AddBackslash(text);
      CopyString(folder, text);
    }
  }
  if (!IsValidInstallDir(folder)) ExpandString(folder, Header->installDirDefault);
}

// Returns false when the window class cannot be registered.
bool CreateBackgroundWindow() {
  if (Header->bgColorTop == -1) return true;
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = BackgroundWndProc;
  windowClass.hInstance = ModuleHandle;
  windowClass.hIcon = ProgramIcon;
  windowClass.lpszClassName = BackgroundClass;
  if (!RegisterClassA(&windowClass)) return false;
  RECT area;
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  BackgroundWindow = CreateWindowExA(WS_EX_TOOLWINDOW, BackgroundClass, nullptr, WS_POPUP,
                                     area.left, area.top, area.right - area.left,
                                     area.bottom - area.top, nullptr, nullptr, ModuleHandle,
                                     nullptr);
  return true;
}

}  // namespace

void SelectLanguage() {
  int32_t wanted = ParseInt(Var(VarLanguage));
  const RuntimeBlock& block = Blocks[BlockLangTables];
  int32_t size = Header->langTableSize;
  int32_t count = block.count;
  if (size >= LangTableFixedSize && block.data) {
    if (count > block.bytes / size) count = block.bytes / size;
  } else {
    count = 0;
  }

  const uint8_t* chosen = nullptr;
  static const uint16_t masks[] = {0xFFFF, 0x3FF, 0};
  for (int m = 0; m < 3 && !chosen; m++) {
    for (int32_t i = count - 1; i >= 0; i--) {
      const uint8_t* table = block.data + (size_t)i * size;
      if (((((const LangTableHead*)table)->langId ^ wanted) & masks[m]) == 0) {
        chosen = table;
        break;
      }
    }
  }

  if (chosen) {
    const LangTableHead* head = (const LangTableHead*)chosen;
    DialogOffset = head->dialogOffset;
    ExecFlags[RightToLeft] = head->rtl;
    CurrentLangStrings = chosen + LangTableFixedSize;
    IntToString(Var(VarLanguage), head->langId);
  }

  ExpandString(CaptionBuffer, LangRef(LangCaption));
  if (BackgroundWindow) SetWindowTextA(BackgroundWindow, CaptionBuffer);

  SectionRecord* sections = (SectionRecord*)Blocks[BlockSections].data;
  int32_t sectionCount = Blocks[BlockSections].count;
  if (sectionCount > Blocks[BlockSections].bytes / (int32_t)sizeof(SectionRecord))
    sectionCount = Blocks[BlockSections].bytes / (int32_t)sizeof(SectionRecord);
  for (int32_t i = 0; i < sectionCount; i++) {
    if (sections[i].nameRef) ExpandString(sections[i].nameText, sections[i].nameRef);
  }
}

int32_t RunInstaller() {
  ReadWantedLanguage();
  SelectLanguage();
  ExecFlags[CloseAfterInstall] = (int32_t)(Header->flags & HeaderFlagAutoClose);
  DefaultInstallFolder();

  ProgramIcon = (HICON)LoadImageA(ModuleHandle, MAKEINTRESOURCEA(IDI_KOVA), IMAGE_ICON, 0, 0,
                                  LR_SHARED | LR_DEFAULTSIZE);
  if (!CreateBackgroundWindow()) return 0;

  if (RunCallback(StartupCallback)) return 2;
  SelectLanguage();

  // An install folder that is not a full path because a system folder in it
  // could not be represented is never installed into, nor replaced.
  if (LostTexts && !IsFullPath(Var(VarInstallFolder))) {
    ShowMessage(ExpandString(nullptr, LangRef(LangFolderLost)),
                MB_ICONSTOP | (IDOK << SilentAnswerShift));
    return 2;
  }

  if (ExecFlags[SilentRun]) {
    if (InstallWorker(nullptr) == 0) {
      RunCallback(CompletedCallback);
      return 0;
    }
    if (!QuitRequested) RunCallback(FailedCallback);
    return 2;
  }
  return RunWizard();
}

LRESULT CALLBACK BackgroundWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_WINDOWPOSCHANGING) {
    WINDOWPOS* position = (WINDOWPOS*)lParam;
    position->flags |= SWP_NOACTIVATE;
    position->hwndInsertAfter = WizardWindow;
    return DefWindowProcA(window, message, wParam, lParam);
  }
  if (message != WM_PAINT) return DefWindowProcA(window, message, wParam, lParam);

  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT client;
  GetClientRect(window, &client);
  int height = client.bottom;
  COLORREF top = (COLORREF)Header->bgColorTop;
  COLORREF bottom = (COLORREF)Header->bgColorBottom;
  RECT band = client;
  for (int y = 0; y < height; y += 4) {
    LOGBRUSH brush;
    brush.lbStyle = BS_SOLID;
    brush.lbHatch = 0;
    brush.lbColor =
        RGB((GetRValue(top) * (height - y) + GetRValue(bottom) * y) / height,
            (GetGValue(top) * (height - y) + GetGValue(bottom) * y) / height,
            (GetBValue(top) * (height - y) + GetBValue(bottom) * y) / height);
    HBRUSH handle = CreateBrushIndirect(&brush);
    band.top = y;
    band.bottom = y + 4;
    FillRect(dc, &band, handle);
    DeleteObject(handle);
  }

  if (Header->bgTextColor != -1 && Blocks[BlockBgFont].data &&
      Blocks[BlockBgFont].bytes >= (int32_t)sizeof(LOGFONTA)) {
    HFONT font = CreateFontIndirectA((const LOGFONTA*)Blocks[BlockBgFont].data);
    if (font) {
      RECT text = {16, 8, client.right, height > 0 ? ((height - 1) / 4) * 4 + 4 : 0};
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, (COLORREF)Header->bgTextColor);
      HGDIOBJ old = SelectObject(dc, font);
      DrawTextA(dc, CaptionBuffer, -1, &text, DT_NOPREFIX | DT_SINGLELINE);
      SelectObject(dc, old);
      DeleteObject(font);
    }
  }
  EndPaint(window, &paint);
  return 0;
}
