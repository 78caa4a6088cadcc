// Status output into the install-files page and the install worker that
// runs the code of every selected component.
#include "ui/status.h"

#include <commctrl.h>
#include <ole2.h>

#include "components/sections.h"
#include "engine/expand.h"
#include "engine/report.h"
#include "engine/runner.h"
#include "engine/state.h"

char StatusLine[StatusLineSize];
// The wizard's current page window, null without one (set by the wizard).
HWND PageWindow;

namespace {

constexpr UINT MsgInstallDone = 0x404;

}  // namespace

void LogStatus(int32_t ref, const char* extra) {
  if (!DetailsList) return;
  bool append = (StatusMode & StatusKeepLine) != 0;
  if (!append) ExpandString(StatusLine, ref);
  int length = lstrlenA(StatusLine);
  if (extra) {
    int extraLength = lstrlenA(extra);
    if (length + extraLength >= StatusLineSize) return;
    lstrcpynA(StatusLine + length, extra, StatusLineSize - length);
  }

  if (StatusMode & StatusToLine) SetWindowTextA(StatusText, StatusLine);
  if (StatusMode & StatusToList) {
    int count = (int)SendMessageA(DetailsList, LVM_GETITEMCOUNT, 0, 0);
    LVITEMA item = {};
    item.mask = LVIF_TEXT;
    item.iItem = append ? count - 1 : count;
    item.pszText = StatusLine;
    SendMessageA(DetailsList, append ? LVM_SETITEMA : LVM_INSERTITEMA, 0, (LPARAM)&item);
    SendMessageA(DetailsList, LVM_ENSUREVISIBLE, (WPARAM)item.iItem, FALSE);
  }
  // The next appended text again starts from the same line.
  if (append) StatusLine[length] = '\0';
}

DWORD WINAPI InstallWorker(LPVOID progressWindow) {
  ExecFlags[OleStatus] |= OleInitialize(nullptr);
  // Returns only once the user-interface thread has finished the page
  // change that started this worker.
  if (PageWindow) SendMessageA(PageWindow, WM_NULL, 0, 0);

  // The table is read afresh for each section: section code may change it.
  for (uint32_t i = 0; i < LoadedSections().count; i++) {
    const SectionRecord& section = LoadedSections().records[i];
    if (!(section.flags & Selected)) continue;
    if (RunCode(section.codeStart, (HWND)progressWindow)) {
      ExecFlags[InstallFailed]++;
      break;
    }
  }

  if (PageWindow) SendMessageA(PageWindow, MsgInstallDone, 0, 0);
  OleUninitialize();
  return (DWORD)ExecFlags[InstallFailed];
}
