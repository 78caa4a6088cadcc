#include "builder/names.h"

namespace kovac {

bool FindNamed(const NamedValue* table, const std::string& name, int64_t* value) {
  for (const NamedValue* p = table; p->name; ++p) {
    if (name == p->name) {
      *value = p->value;
      return true;
    }
  }
  return false;
}

const char* NameOf(const NamedValue* table, int64_t value) {
  for (const NamedValue* p = table; p->name; ++p)
    if (p->value == value) return p->name;
  return nullptr;
}

const NamedValue kFixedVariables[] = {
    {"CMDLINE", 20},  {"INSTDIR", 21},    {"OUTDIR", 22},
    {"EXEDIR", 23},   {"LANGUAGE", 24},   {"TEMP", 25},
    {"PLUGINSDIR", 26}, {"HWND", 27},     {"PAGETEXT", 28},
    {nullptr, 0}};

// CSIDL values of the shell. Pairs name the current-user folder first and
// the all-users folder second; folders without an all-users twin repeat the
// current-user id. The Quick Launch folder is the application-data folder
// with all-users id 4, which the runtime reads as "append the Quick Launch
// path".
const ShellFolder kShellFolders[] = {
    {"ProgramFiles", 0x26, 0x26},
    {"CommonFiles", 0x2B, 0x2B},
    {"Windows", 0x24, 0x24},
    {"System", 0x25, 0x25},
    {"AppData", 0x1A, 0x23},
    {"LocalAppData", 0x1C, 0x1C},
    {"Desktop", 0x10, 0x19},
    {"StartMenu", 0x0B, 0x16},
    {"Programs", 0x02, 0x17},
    {"Startup", 0x07, 0x18},
    {"Documents", 0x05, 0x2E},
    {"Favorites", 0x06, 0x1F},
    {"Templates", 0x15, 0x2D},
    {"Music", 0x0D, 0x35},
    {"Pictures", 0x27, 0x36},
    {"Videos", 0x0E, 0x37},
    {"AdminTools", 0x30, 0x2F},
    {"SendTo", 0x09, 0x09},
    {"Recent", 0x08, 0x08},
    {"Fonts", 0x14, 0x14},
    {"Cookies", 0x21, 0x21},
    {"History", 0x22, 0x22},
    {"InternetCache", 0x20, 0x20},
    {"NetHood", 0x13, 0x13},
    {"PrintHood", 0x1B, 0x1B},
    {"Resources", 0x38, 0x38},
    {"CDBurnArea", 0x3B, 0x3B},
    {"QuickLaunch", 0x1A, 0x04},
    {nullptr, 0, 0}};

const ShellFolder* FindShellFolder(const std::string& name) {
  for (const ShellFolder* p = kShellFolders; p->name; ++p)
    if (name == p->name) return p;
  return nullptr;
}

const ShellFolder* ShellFolderOf(uint8_t b1, uint8_t b2) {
  for (const ShellFolder* p = kShellFolders; p->name; ++p)
    if (p->currentUser == b1 && p->allUsers == b2) return p;
  return nullptr;
}

const NamedValue kRootKeys[] = {
    {"HKCTX", 0},  // current user, or local machine while all-users is set
    {"HKCR", 0x80000000},
    {"HKCU", 0x80000001},
    {"HKLM", 0x80000002},
    {"HKU", 0x80000003},
    {"HKPD", 0x80000004},
    {"HKCC", 0x80000005},
    {"HKDD", 0x80000006},
    {"HKEY_CLASSES_ROOT", 0x80000000},
    {"HKEY_CURRENT_USER", 0x80000001},
    {"HKEY_LOCAL_MACHINE", 0x80000002},
    {"HKEY_USERS", 0x80000003},
    {"HKEY_PERFORMANCE_DATA", 0x80000004},
    {"HKEY_CURRENT_CONFIG", 0x80000005},
    {"HKEY_DYN_DATA", 0x80000006},
    {nullptr, 0}};

const NamedValue kExecFlags[] = {
    {"auto-close", 0},     {"all-users", 1},        {"errors", 2},
    {"install-failed", 3}, {"reboot-pending", 4},   {"reboot-requested", 5},
    {"user-flag-6", 6},    {"user-flag-7", 7},      {"silent", 8},
    {"folder-rejected", 9}, {"right-to-left", 10},  {"exit-code", 11},
    {"ole-status", 12},    {nullptr, 0}};

const NamedValue kShowCommands[] = {
    {"hide", 0},          {"normal", 1},        {"minimized", 2},
    {"maximized", 3},     {"no-activate", 4},   {"show", 5},
    {"minimize", 6},      {"minimized-no-activate", 7},
    {"show-no-activate", 8}, {"restore", 9},    {"default", 10},
    {nullptr, 0}};

const NamedValue kMessageStyles[] = {
    {"ok", 0x0},
    {"ok-cancel", 0x1},
    {"abort-retry-ignore", 0x2},
    {"yes-no-cancel", 0x3},
    {"yes-no", 0x4},
    {"retry-cancel", 0x5},
    {"cancel-try-continue", 0x6},
    {"error", 0x10},
    {"question", 0x20},
    {"warning", 0x30},
    {"information", 0x40},
    {"default-button-2", 0x100},
    {"default-button-3", 0x200},
    {"default-button-4", 0x300},
    {"system-modal", 0x1000},
    {"task-modal", 0x2000},
    {"help-button", 0x4000},
    {"foreground", 0x10000},
    {"topmost", 0x40000},
    {"right", 0x80000},
    {"right-to-left", 0x100000},
    {nullptr, 0}};

const NamedValue kMessageAnswers[] = {
    {"ok", 1},    {"cancel", 2}, {"abort", 3},     {"retry", 4},
    {"ignore", 5}, {"yes", 6},   {"no", 7},        {"try-again", 10},
    {"continue", 11}, {nullptr, 0}};

const NamedValue kFileAttributes[] = {
    {"readonly", 0x1},  {"hidden", 0x2},     {"system", 0x4},
    {"archive", 0x20},  {"normal", 0x80},    {"temporary", 0x100},
    {"offline", 0x1000}, {"not-indexed", 0x2000}, {nullptr, 0}};

const NamedValue kWindowMessages[] = {
    {"WM_SETTEXT", 0x000C},   {"WM_GETTEXT", 0x000D},
    {"WM_GETTEXTLENGTH", 0x000E}, {"WM_CLOSE", 0x0010},
    {"WM_SETFONT", 0x0030},   {"WM_GETFONT", 0x0031},
    {"WM_SETREDRAW", 0x000B}, {"WM_ENABLE", 0x000A},
    {"WM_SETICON", 0x0080},   {"WM_KEYDOWN", 0x0100},
    {"WM_COMMAND", 0x0111},   {"WM_USER", 0x0400},
    {"BM_GETCHECK", 0x00F0},  {"BM_SETCHECK", 0x00F1},
    {"BM_CLICK", 0x00F5},     {"EM_SETLIMITTEXT", 0x00C5},
    {"EM_SETREADONLY", 0x00CF}, {"CB_ADDSTRING", 0x0143},
    {"CB_GETCURSEL", 0x0147}, {"CB_SETCURSEL", 0x014E},
    {"LB_ADDSTRING", 0x0180}, {"STM_SETIMAGE", 0x0172},
    {"MSG_PAGE_CHANGE", 0x0408}, {"MSG_ADOPT_PAGE", 0x040D},
    {"MSG_REFRESH", 0x040F},  {nullptr, 0}};

const NamedValue kExtractModes[] = {
    {"always", 0}, {"never", 1}, {"try", 2}, {"newer", 3}, {"different", 4},
    {nullptr, 0}};

const NamedValue kSectionFields[] = {
    {"name", 0},       {"types", 1},     {"flags", 2},
    {"code-start", 3}, {"code-size", 4}, {"size", 5},
    {nullptr, 0}};

const NamedValue kCallbackNames[] = {
    {"startup", 0},        {"completed", 1},      {"failed", 2},
    {"cancel", 3},         {"wizard-open", 4},    {"wizard-closed", 5},
    {"section-hover", 6},  {"folder-check", 7},   {"selection-changed", 8},
    {"reboot-failed", 9},  {nullptr, 0}};

int MessageDefaultAnswer(uint32_t style) {
  static const int kButtons[7][3] = {
      {1, 0, 0},   // ok
      {1, 2, 0},   // ok, cancel
      {3, 4, 5},   // abort, retry, ignore
      {6, 7, 2},   // yes, no, cancel
      {6, 7, 0},   // yes, no
      {4, 2, 0},   // retry, cancel
      {2, 10, 11}  // cancel, try again, continue
  };
  uint32_t set = style & 0xF;
  if (set > 6) return 0;
  uint32_t def = (style >> 8) & 0xF;
  if (def > 2) def = 0;
  int answer = kButtons[set][def];
  return answer ? answer : kButtons[set][0];
}

}  // namespace kovac
