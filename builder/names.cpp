/*
 * Maps the script language's words to the numeric codes of the data-block layout and back, through
 * tables of name/value pairs that end with an entry whose name is null. FindNamed and NameOf scan
 * a table in order up to that null entry, so every table here must keep it as its last row.
 * Matching is exact and case-sensitive, and the first matching row wins when a name or value
 * appears twice. Shell folders have their own table of id pairs with the same end rule, and
 * MessageDefaultAnswer derives the answer a message box gives by default from its style bits.
 */
#include "builder/names.h"

#include "datablock/layout.h"

namespace kovac {

// Leaves *value unchanged when no row matches and returns false.
bool FindNamed(const NamedValue* table, const std::string& name, int64_t* value) {
  for (const NamedValue* p = table; p->name; ++p) {
    if (name == p->name) {
      *value = p->value;
      return true;
    }
  }
  return false;
}

// Returns the first name that has the given value, so aliases resolve to whichever row comes
// first. For example, in kRootKeys RootClassesRoot gives "HKCR" and not "HKEY_CLASSES_ROOT".
const char* NameOf(const NamedValue* table, int64_t value) {
  for (const NamedValue* p = table; p->name; ++p)
    if (p->value == value) return p->name;
  return nullptr;
}

const NamedValue kFixedVariables[] = {
    {"CMDLINE", VarCommandLine},  {"INSTDIR", VarInstallFolder}, {"OUTDIR", VarOutputFolder},
    {"EXEDIR", VarProgramFolder}, {"LANGUAGE", VarLanguage},     {"TEMP", VarTempFolder},
    {"PLUGINSDIR", VarPluginFolder}, {"HWND", VarWizardWindow},  {"PAGETEXT", VarPageText},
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

// Both ids must match. For example, (0x1A, 0x23) gives AppData and (0x1A, 0x04) gives QuickLaunch,
// two folders with the same current-user id. A folder that repeats its id matches only the pair
// (id, id).
const ShellFolder* ShellFolderOf(uint8_t b1, uint8_t b2) {
  for (const ShellFolder* p = kShellFolders; p->name; ++p)
    if (p->currentUser == b1 && p->allUsers == b2) return p;
  return nullptr;
}

// Both the short and the long spelling of each root are accepted as input. NameOf gives back the
// short form, because the short forms come first.
const NamedValue kRootKeys[] = {
    {"HKCTX", RootContext},  // current user, or local machine while all-users is set
    {"HKCR", RootClassesRoot},
    {"HKCU", RootCurrentUser},
    {"HKLM", RootLocalMachine},
    {"HKU", RootUsers},
    {"HKPD", RootPerformanceData},
    {"HKCC", RootCurrentConfig},
    {"HKDD", RootDynData},
    {"HKEY_CLASSES_ROOT", RootClassesRoot},
    {"HKEY_CURRENT_USER", RootCurrentUser},
    {"HKEY_LOCAL_MACHINE", RootLocalMachine},
    {"HKEY_USERS", RootUsers},
    {"HKEY_PERFORMANCE_DATA", RootPerformanceData},
    {"HKEY_CURRENT_CONFIG", RootCurrentConfig},
    {"HKEY_DYN_DATA", RootDynData},
    {nullptr, 0}};

const NamedValue kExecFlags[] = {
    {"auto-close", CloseAfterInstall},  {"all-users", MachineWide},   {"errors", ErrorCount},
    {"install-failed", InstallFailed},  {"reboot-pending", RebootPending},
    {"reboot-requested", RebootRequested}, {"user-flag-6", 6},        {"user-flag-7", 7},
    {"silent", SilentRun},              {"folder-rejected", FolderRejected},
    {"right-to-left", RightToLeft},     {"exit-code", ExitCode},      {"ole-status", OleStatus},
    {nullptr, 0}};

const NamedValue kShowCommands[] = {
    {"hide", ShowHide},         {"normal", ShowNormal},       {"minimized", ShowMinimized},
    {"maximized", ShowMaximized}, {"no-activate", ShowNoActivate}, {"show", ShowShow},
    {"minimize", ShowMinimize}, {"minimized-no-activate", ShowMinimizedNoActivate},
    {"show-no-activate", ShowShowNoActivate}, {"restore", ShowRestore}, {"default", ShowDefault},
    {nullptr, 0}};

const NamedValue kMessageStyles[] = {
    {"ok", MessageOk},
    {"ok-cancel", MessageOkCancel},
    {"abort-retry-ignore", MessageAbortRetryIgnore},
    {"yes-no-cancel", MessageYesNoCancel},
    {"yes-no", MessageYesNo},
    {"retry-cancel", MessageRetryCancel},
    {"cancel-try-continue", MessageCancelTryContinue},
    {"error", MessageIconStop},
    {"question", MessageIconQuestion},
    {"warning", MessageIconWarning},
    {"information", MessageIconInformation},
    {"default-button-2", MessageDefaultButton2},
    {"default-button-3", MessageDefaultButton3},
    {"default-button-4", MessageDefaultButton4},
    {"system-modal", MessageSystemModal},
    {"task-modal", MessageTaskModal},
    {"help-button", MessageHelpButton},
    {"foreground", MessageForeground},
    {"topmost", MessageTopmost},
    {"right", MessageRightAligned},
    {"right-to-left", MessageRightToLeft},
    {nullptr, 0}};

const NamedValue kMessageAnswers[] = {
    {"ok", AnswerOk},       {"cancel", AnswerCancel}, {"abort", AnswerAbort},
    {"retry", AnswerRetry}, {"ignore", AnswerIgnore}, {"yes", AnswerYes},
    {"no", AnswerNo},       {"try-again", AnswerTryAgain}, {"continue", AnswerContinue},
    {nullptr, 0}};

// The values are the Windows file-attribute bits.
const NamedValue kFileAttributes[] = {
    {"readonly", 0x1},  {"hidden", 0x2},     {"system", 0x4},
    {"archive", 0x20},  {"normal", 0x80},    {"temporary", 0x100},
    {"offline", 0x1000}, {"not-indexed", 0x2000}, {nullptr, 0}};

// The MSG_ entries lie above WM_USER (0x0400), in the range Windows leaves for private messages;
// the other entries are standard Windows message numbers.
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
    {"always", OverwriteAlways}, {"never", OverwriteNever},       {"try", OverwriteTry},
    {"newer", OverwriteIfNewer}, {"different", OverwriteIfDifferent}, {nullptr, 0}};

const NamedValue kSectionFields[] = {
    {"name", SectionWordName},            {"types", SectionWordTypeMask},     {"flags", SectionWordFlags},
    {"code-start", SectionWordCodeStart}, {"code-size", SectionWordCodeSize}, {"size", SectionWordSizeKb},
    {nullptr, 0}};

const NamedValue kCallbackNames[] = {
    {"startup", StartupCallback},          {"completed", CompletedCallback},
    {"failed", FailedCallback},            {"cancel", CancelCallback},
    {"wizard-open", WizardOpenCallback},   {"wizard-closed", WizardClosedCallback},
    {"section-hover", SectionHoverCallback}, {"folder-check", FolderCheckCallback},
    {"selection-changed", SelectionChangedCallback}, {"reboot-failed", RebootFailedCallback},
    {nullptr, 0}};

// Returns 0 when the style's button set is not one of the seven rows below. Otherwise the
// default-button bits pick a column, and a column that is out of range or has no button falls back
// to the first button's answer.
int MessageDefaultAnswer(uint32_t style) {
  // The answers of each button set, in button order.
  static const int kButtons[7][3] = {
      {AnswerOk, 0, 0},                            // MessageOk
      {AnswerOk, AnswerCancel, 0},                 // MessageOkCancel
      {AnswerAbort, AnswerRetry, AnswerIgnore},    // MessageAbortRetryIgnore
      {AnswerYes, AnswerNo, AnswerCancel},         // MessageYesNoCancel
      {AnswerYes, AnswerNo, 0},                    // MessageYesNo
      {AnswerRetry, AnswerCancel, 0},              // MessageRetryCancel
      {AnswerCancel, AnswerTryAgain, AnswerContinue}  // MessageCancelTryContinue
  };
  // Any button set past the last row has no known buttons, so the function returns 0 instead of
  // reading outside kButtons.
  uint32_t set = style & MessageButtonsMask;
  if (set > MessageCancelTryContinue) return 0;
  uint32_t def = (style & MessageDefaultButtonMask) >> 8;  // 0 for the first button
  // A default of button 4 or beyond is treated as button 1. An empty slot, such as button 3 of
  // yes-no, falls back the same way below, so yes-no with default-button-3 answers yes, while
  // yes-no-cancel with default-button-2 answers no.
  if (def > 2) def = 0;
  int answer = kButtons[set][def];
  return answer ? answer : kButtons[set][0];
}

}  // namespace kovac
