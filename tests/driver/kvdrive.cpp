// kvdrive: runs a Windows program under test, records and answers every
// message box it shows, and reports what happened on stdout.
//
//   kvdrive [options] -- program arguments...
//   kvdrive [options]            (command line taken from KVDRIVE_COMMAND)
//
// Options:
//   --timeout MS   kill the program (and followed children) after MS
//                  milliseconds; default 60000
//   --answer LIST  comma-separated button ids for successive boxes (1 IDOK,
//                  2 IDCANCEL, 3 IDABORT, 4 IDRETRY, 5 IDIGNORE, 6 IDYES,
//                  7 IDNO); 0 or a box past the list: the box's default
//   --cwd DIR      working folder of the program
//   --tree         also follow the processes the program starts (and theirs):
//                  their boxes are answered too, and the run ends when all
//                  of them have ended; programs of the Windows folder (Wine's
//                  desktop and services) are not followed
//   --poll MS      polling interval; default 25
//
// The command line after "--" is passed on as Windows built it; a caller
// that needs an exact command line (quotes, spaces) puts it into the
// environment variable KVDRIVE_COMMAND and gives no "--". KVDRIVE_TEMP, when
// set, becomes the program's TEMP and TMP (Wine sets them from the prefix's
// registry, whatever the Linux environment says).
//
// Wizard steps: the environment variable KVDRIVE_STEPS holds steps, one per
// line, fields separated by tabs. They run one after the other while boxes
// are still answered; a step that waits is tried again at every poll until
// its condition holds or --step-timeout MS (default 20000) has passed, which
// ends the run: the driver reports "stepfail" and kills the program.
//   wait-title TEXT          a wizard frame whose title contains TEXT
//   wait-gone                no wizard frame any more
//   wait-boxes N             N message boxes have been answered so far
//   wait-text CTRL TEXT      the control exists and its text contains TEXT
//   wait-state CTRL STATE    STATE: visible, hidden, enabled, disabled,
//                            checked, unchecked
//   read LABEL CTRL          reports the control's text and state
//   tree LABEL CTRL          reports every tree-view item (depth-first)
//   list LABEL CTRL          reports every list-view item's text
//   click CTRL               waits until it is visible and enabled, then
//                            posts BM_CLICK
//   command CTRL             posts WM_COMMAND (BN_CLICKED) for the control
//                            to its parent, whatever its state
//   settext CTRL TEXT        WM_SETTEXT (an edit box reports the change)
//   select CTRL INDEX        combo box: selects entry INDEX and tells the
//                            parent (CBN_SELCHANGE)
//   tree-select CTRL TEXT    selects the tree item with exactly that text
//   char CTRL CODE           posts WM_CHAR; key CTRL VK posts WM_KEYDOWN
//   close                    posts WM_CLOSE to the frame
//   sleep MS                 waits
// Steps for custom pages, the keyboard and the dialogs pages open:
//   focus LABEL              reports the control that has the keyboard focus
//                            as a read line whose text is its name ("1",
//                            "p:1201", or "class:NAME" for another window)
//   wait-focus NAME          the control so named has the keyboard focus
//   press VK                 posts WM_KEYDOWN and WM_KEYUP of a virtual key
//                            to the window that has the focus
//   type TEXT                posts WM_CHAR for each character to it
//   list-select CTRL INDEX   list box: selects entry INDEX
//   dialog-click TITLE ID    waits for another dialog of the program whose
//                            title contains TITLE, then posts WM_COMMAND ID
//   dialog-tree TITLE TEXT   waits until the tree view of such a dialog has
//                            the item TEXT selected (a folder browser that
//                            has gone to the folder it was asked for)
//   link-click CTRL INDEX    rich-text control: a mouse click on the
//                            character at INDEX
// read reports a list box's selected entry as its text.
// The wizard frame is the visible dialog of the program (or, with --tree, of
// a process it started) that has the page anchor (control 1018); CTRL is a
// control number of the frame ("1") or, with "p:", of the page shown in it
// ("p:1019").
//
// Report, one line per event, fields separated by tabs; texts have "\" as
// "\\", tab as "\t", CR as "\r" and LF as "\n":
//   start    pid
//   child    pid  exe-name                  (with --tree)
//   box      caption  text  pressed-button  visible-buttons (e.g. 3,4,5)
//   window   class  title                   (another visible top-level window,
//                                            once per window)
//   note     text                           (something odd the driver did)
//   childexit pid  code                     (with --tree)
//   read     label  text  states            (step read; states e.g.
//                                            "visible,enabled,checked")
//   tree     label  depth  text  picture  bold  (step tree, one per item)
//   list     label  text                    (step list, one per item)
//   step     number                         (a step has been carried out)
//   stepfail number  why                    (a step failed; program killed)
//   exit     code                           (the program's exit code)
//   timeout                                 (the program was killed)
//   error    text                           (the program could not be run)
// Exit code: 0 when the program ran (whatever its own exit code), 2 for bad
// options, 3 when the program could not be started.
#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

struct Tracked {
  DWORD pid;
  HANDLE process;
  bool exited;
};

struct Seen {
  HWND window;
  DWORD lastPress;  // tick of the last press (boxes), 0 for other windows
  int button;       // the button pressed (boxes)
};

std::vector<Tracked> tracked;
std::vector<Seen> seen;
std::vector<int> answers;
size_t boxCount = 0;
bool followTree = false;

void Emit(const std::string& line) {
  std::string out = line + "\n";
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), (DWORD)out.size(), &written, nullptr);
}

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

// WM_GETTEXT across processes, with a time limit so that a hung program
// cannot hang the driver.
std::string WindowText(HWND window) {
  static char buffer[65536];
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXT, sizeof(buffer), (LPARAM)buffer, SMTO_ABORTIFHUNG,
                           1000, &length)) {
    return std::string();
  }
  if (length >= sizeof(buffer)) length = sizeof(buffer) - 1;
  return std::string(buffer, (size_t)length);
}

std::string ClassName(HWND window) {
  char name[256];
  int n = GetClassNameA(window, name, sizeof(name));
  return std::string(name, n > 0 ? (size_t)n : 0);
}

bool IsTrackedProcess(DWORD pid) {
  for (const Tracked& t : tracked) {
    if (t.pid == pid) return true;
  }
  return false;
}

Seen* FindSeen(HWND window) {
  for (Seen& s : seen) {
    if (s.window == window) return &s;
  }
  return nullptr;
}

// A message box is a dialog whose text is the static control 0xFFFF and
// whose other controls are only the standard buttons (1..11) and the icon
// (id 20 on Windows, 1088 on Wine). Dialogs of the program itself (wizard,
// progress pop-up) have controls with other ids.
struct BoxProbe {
  HWND box = nullptr;
  bool hasText = false;
  bool foreign = false;
  std::string buttons;
};

BOOL CALLBACK ProbeChild(HWND child, LPARAM param) {
  BoxProbe* probe = (BoxProbe*)param;
  if (GetParent(child) != probe->box) return TRUE;  // direct children only
  int id = GetDlgCtrlID(child);
  if (id == 0xFFFF) {
    probe->hasText = true;
  } else if (id >= 1 && id <= 11) {
    if (IsWindowVisible(child)) {
      if (!probe->buttons.empty()) probe->buttons += ",";
      probe->buttons += std::to_string(id);
    }
  } else if (id != 20 && id != 1088) {
    probe->foreign = true;
  }
  return TRUE;
}

bool ProbeMessageBox(HWND window, BoxProbe* probe) {
  if (ClassName(window) != "#32770") return false;
  probe->box = window;
  EnumChildWindows(window, ProbeChild, (LPARAM)probe);
  return probe->hasText && !probe->foreign;
}

bool ButtonVisible(HWND box, int id) {
  HWND button = GetDlgItem(box, id);
  return button && IsWindowVisible(button);
}

int DefaultButton(HWND box) {
  // The button drawn as the default one, else the dialog's default id.
  for (int id = 1; id <= 11; id++) {
    HWND button = GetDlgItem(box, id);
    if (button && IsWindowVisible(button) &&
        (GetWindowLongA(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
      return id;
    }
  }
  DWORD_PTR result = 0;
  if (SendMessageTimeoutA(box, DM_GETDEFID, 0, 0, SMTO_ABORTIFHUNG, 1000, &result) &&
      HIWORD(result) == DC_HASDEFID && ButtonVisible(box, LOWORD(result))) {
    return LOWORD(result);
  }
  if (ButtonVisible(box, IDOK)) return IDOK;
  for (int id = 1; id <= 11; id++) {
    if (ButtonVisible(box, id)) return id;
  }
  return IDOK;
}

void Press(HWND box, int id) {
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(box, id));
}

void HandleBox(HWND box, const BoxProbe& probe) {
  Seen* s = FindSeen(box);
  if (s && s->button) {
    // Still there a second after the press: press again.
    if (GetTickCount() - s->lastPress > 1000) {
      Emit("note\tbox still open, pressing again");
      s->lastPress = GetTickCount();
      Press(box, s->button);
    }
    return;
  }
  // Only a box that is fully made and answering is read.
  DWORD_PTR ignored;
  if (!SendMessageTimeoutA(box, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 500, &ignored)) return;
  std::string caption = WindowText(box);
  HWND textControl = GetDlgItem(box, 0xFFFF);
  std::string text = textControl ? WindowText(textControl) : std::string();
  int id = boxCount < answers.size() ? answers[boxCount] : 0;
  boxCount++;
  if (id == 0) id = DefaultButton(box);
  if (!ButtonVisible(box, id)) {
    Emit("note\tbutton " + std::to_string(id) + " is not on the box");
  }
  Emit("box\t" + Escape(caption) + "\t" + Escape(text) + "\t" + std::to_string(id) + "\t" +
       probe.buttons);
  // A dialog first seen before it looked like a box keeps its one entry.
  if (s) {
    *s = Seen{box, GetTickCount(), id};
  } else {
    seen.push_back(Seen{box, GetTickCount(), id});
  }
  Press(box, id);
}

BOOL CALLBACK ScanWindow(HWND window, LPARAM) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (!IsTrackedProcess(pid) || !IsWindowVisible(window)) return TRUE;
  BoxProbe probe;
  if (ProbeMessageBox(window, &probe)) {
    HandleBox(window, probe);
  } else if (!FindSeen(window)) {
    seen.push_back(Seen{window, 0, 0});
    Emit("window\t" + Escape(ClassName(window)) + "\t" + Escape(WindowText(window)));
  }
  return TRUE;
}

// Adds the processes started by followed processes.
void FollowChildren() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32 entry;
  entry.dwSize = sizeof(entry);
  for (BOOL ok = Process32First(snapshot, &entry); ok; ok = Process32Next(snapshot, &entry)) {
    if (IsTrackedProcess(entry.th32ProcessID) || !IsTrackedProcess(entry.th32ParentProcessID)) {
      continue;
    }
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
                                 FALSE, entry.th32ProcessID);
    if (!process) continue;
    char name[MAX_PATH] = "";
    DWORD size = sizeof(name);
    if (!QueryFullProcessImageNameA(process, 0, name, &size)) {
      lstrcpynA(name, entry.szExeFile, MAX_PATH);
    }
    // Wine starts its own programs from the first process that needs them
    // (the desktop's explorer.exe, services when no server ran): they are
    // the system's, not the program's, and never end with it.
    char windows[MAX_PATH];
    UINT length = GetWindowsDirectoryA(windows, MAX_PATH);
    if (length && length < MAX_PATH && CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, name, (int)length,
                                                      windows, (int)length) == CSTR_EQUAL) {
      CloseHandle(process);
      continue;
    }
    tracked.push_back(Tracked{entry.th32ProcessID, process, false});
    Emit("child\t" + std::to_string(entry.th32ProcessID) + "\t" + Escape(name));
  }
  CloseHandle(snapshot);
}

// ---- wizard steps --------------------------------------------------------

std::vector<std::vector<std::string>> steps;
size_t stepIndex = 0;
ULONGLONG stepStarted = 0;
DWORD stepTimeout = 20000;
bool stepFailed = false;

std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t at = line.find(separator, start);
    fields.push_back(line.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return fields;
    start = at + 1;
  }
}

struct FrameSearch {
  HWND frame = nullptr;
};

BOOL CALLBACK FindFrame(HWND window, LPARAM param) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  // With --tree the wizard may be a child's (an uninstaller's copy).
  if (!IsTrackedProcess(pid) || !IsWindowVisible(window)) return TRUE;
  if (ClassName(window) != "#32770" || !GetDlgItem(window, 1018)) return TRUE;
  ((FrameSearch*)param)->frame = window;
  return FALSE;
}

// The wizard frame, once it is visible and answers.
HWND Frame() {
  FrameSearch search;
  EnumWindows(FindFrame, (LPARAM)&search);
  DWORD_PTR ignored;
  if (search.frame &&
      !SendMessageTimeoutA(search.frame, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 500, &ignored)) {
    return nullptr;
  }
  return search.frame;
}

BOOL CALLBACK FindPage(HWND child, LPARAM param) {
  HWND* page = (HWND*)param;
  if (GetParent(child) == page[0] && IsWindowVisible(child) && ClassName(child) == "#32770") {
    page[1] = child;
    return FALSE;
  }
  return TRUE;
}

// "N" is control N of the frame, "p:N" control N of the page shown in it.
HWND Control(const std::string& name) {
  HWND frame = Frame();
  if (!frame) return nullptr;
  HWND parent = frame;
  std::string number = name;
  if (name.rfind("p:", 0) == 0) {
    HWND search[2] = {frame, nullptr};
    EnumChildWindows(frame, FindPage, (LPARAM)search);
    if (!search[1]) return nullptr;
    parent = search[1];
    number = name.substr(2);
  }
  return GetDlgItem(parent, atoi(number.c_str()));
}

LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(window, message, wParam, lParam, SMTO_ABORTIFHUNG, 5000, &result)) return 0;
  return (LRESULT)result;
}

std::string States(HWND control) {
  std::string states = IsWindowVisible(control) ? "visible" : "hidden";
  states += IsWindowEnabled(control) ? ",enabled" : ",disabled";
  // Check boxes and radio buttons also tell whether they are checked.
  LONG_PTR type = GetWindowLongPtrA(control, GWL_STYLE) & BS_TYPEMASK;
  bool checkable = type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON ||
                   type == BS_3STATE || type == BS_AUTO3STATE || type == BS_AUTORADIOBUTTON;
  if (ClassName(control) == "Button" && checkable) {
    states += Send(control, BM_GETCHECK, 0, 0) == BST_CHECKED ? ",checked" : ",unchecked";
  }
  return states;
}

bool HasState(HWND control, const std::string& state) {
  for (const std::string& s : Split(States(control), ',')) {
    if (s == state) return true;
  }
  return false;
}

// A buffer in the program's address space, for the messages whose
// parameters point at records (tree and list items).
struct RemoteBuffer {
  static constexpr SIZE_T Size = 8192;
  static constexpr SIZE_T TextAt = 1024;
  HANDLE process;
  char* remote;
  explicit RemoteBuffer(HANDLE p) : process(p) {
    remote = (char*)VirtualAllocEx(process, nullptr, Size, MEM_COMMIT, PAGE_READWRITE);
  }
  ~RemoteBuffer() {
    if (remote) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  }
  bool Put(const void* data, SIZE_T size, SIZE_T at = 0) {
    return WriteProcessMemory(process, remote + at, data, size, nullptr);
  }
  bool Get(void* data, SIZE_T size, SIZE_T at = 0) {
    return ReadProcessMemory(process, remote + at, data, size, nullptr);
  }
  std::string Text() {
    char text[Size - TextAt];
    if (!Get(text, sizeof(text), TextAt)) return std::string();
    text[sizeof(text) - 1] = '\0';
    return text;
  }
};

// Text, state picture and boldness of a tree item.
bool TreeItem(RemoteBuffer& buffer, HWND tree, HTREEITEM item, std::string* text, int* picture,
              bool* bold) {
  TVITEMA data = {};
  data.mask = TVIF_TEXT | TVIF_STATE;
  data.hItem = item;
  data.stateMask = TVIS_STATEIMAGEMASK | TVIS_BOLD;
  data.pszText = buffer.remote + RemoteBuffer::TextAt;
  data.cchTextMax = (int)(RemoteBuffer::Size - RemoteBuffer::TextAt);
  char zero = 0;
  if (!buffer.Put(&data, sizeof(data)) || !buffer.Put(&zero, 1, RemoteBuffer::TextAt)) return false;
  if (!Send(tree, TVM_GETITEMA, 0, (LPARAM)buffer.remote)) return false;
  buffer.Get(&data, sizeof(data));
  *text = buffer.Text();
  *picture = (int)((data.state & TVIS_STATEIMAGEMASK) >> 12);
  *bold = (data.state & TVIS_BOLD) != 0;
  return true;
}

void ReportTree(RemoteBuffer& buffer, const std::string& label, HWND tree, HTREEITEM first,
                int depth) {
  for (HTREEITEM item = first; item;
       item = (HTREEITEM)Send(tree, TVM_GETNEXTITEM, TVGN_NEXT, (LPARAM)item)) {
    std::string text;
    int picture = 0;
    bool bold = false;
    if (TreeItem(buffer, tree, item, &text, &picture, &bold)) {
      Emit("tree\t" + Escape(label) + "\t" + std::to_string(depth) + "\t" + Escape(text) + "\t" +
           std::to_string(picture) + "\t" + (bold ? "1" : "0"));
    }
    ReportTree(buffer, label, tree, (HTREEITEM)Send(tree, TVM_GETNEXTITEM, TVGN_CHILD, (LPARAM)item),
               depth + 1);
  }
}

HTREEITEM FindTreeItem(RemoteBuffer& buffer, HWND tree, HTREEITEM first, const std::string& text) {
  for (HTREEITEM item = first; item;
       item = (HTREEITEM)Send(tree, TVM_GETNEXTITEM, TVGN_NEXT, (LPARAM)item)) {
    std::string itemText;
    int picture;
    bool bold;
    if (TreeItem(buffer, tree, item, &itemText, &picture, &bold) && itemText == text) return item;
    HTREEITEM found =
        FindTreeItem(buffer, tree, (HTREEITEM)Send(tree, TVM_GETNEXTITEM, TVGN_CHILD, (LPARAM)item), text);
    if (found) return found;
  }
  return nullptr;
}

void ReportList(const std::string& label, HWND list) {
  RemoteBuffer buffer(tracked[0].process);
  if (!buffer.remote) return;
  int count = (int)Send(list, LVM_GETITEMCOUNT, 0, 0);
  for (int i = 0; i < count; i++) {
    LVITEMA item = {};
    item.iSubItem = 0;
    item.pszText = buffer.remote + RemoteBuffer::TextAt;
    item.cchTextMax = (int)(RemoteBuffer::Size - RemoteBuffer::TextAt);
    buffer.Put(&item, sizeof(item));
    Send(list, LVM_GETITEMTEXTA, (WPARAM)i, (LPARAM)buffer.remote);
    Emit("list\t" + Escape(label) + "\t" + Escape(buffer.Text()));
  }
}

// ---- steps for custom pages, the keyboard and other dialogs ---------------

// The window that has the keyboard focus in the wizard's thread.
HWND FocusWindow() {
  HWND frame = Frame();
  if (!frame) return nullptr;
  GUITHREADINFO info = {};
  info.cbSize = sizeof(info);
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(frame, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

// "N" for a frame control, "p:N" for a control of the page, else the class.
std::string ControlName(HWND control) {
  HWND frame = Frame();
  if (!control || !frame) return std::string();
  HWND parent = GetParent(control);
  std::string id = std::to_string(GetDlgCtrlID(control));
  if (parent == frame) return id;
  if (parent && GetParent(parent) == frame && ClassName(parent) == "#32770") return "p:" + id;
  return "class:" + ClassName(control);
}

// The selected entry of a list box. The system carries LB_GETTEXT across
// processes itself; asked for the wide text, Wine returns all of it.
std::string ListBoxSelection(HWND list) {
  static WCHAR wide[32768];
  static char text[65536];
  LRESULT index = Send(list, LB_GETCURSEL, 0, 0);
  if (index < 0 || Send(list, LB_GETTEXTLEN, (WPARAM)index, 0) >= (LRESULT)(sizeof(wide) / sizeof(WCHAR)))
    return "";
  wide[0] = 0;
  DWORD_PTR ignored;
  SendMessageTimeoutW(list, LB_GETTEXT, (WPARAM)index, (LPARAM)wide, SMTO_ABORTIFHUNG, 5000, &ignored);
  if (!WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof(text), nullptr, nullptr)) return "";
  return text;
}

struct DialogSearch {
  std::string title;
  HWND frame;
  HWND found;
};

BOOL CALLBACK FindDialog(HWND window, LPARAM param) {
  DialogSearch* search = (DialogSearch*)param;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (!IsTrackedProcess(pid) || window == search->frame || !IsWindowVisible(window)) return TRUE;
  if (ClassName(window) != "#32770" || WindowText(window).find(search->title) == std::string::npos) return TRUE;
  search->found = window;
  return FALSE;
}

BOOL CALLBACK FindTreeView(HWND child, LPARAM param) {
  if (ClassName(child) != WC_TREEVIEWA) return TRUE;
  *(HWND*)param = child;
  return FALSE;
}

// Returns -1 for a step of another kind, else as RunStep.
int RunPageStep(const std::vector<std::string>& f, std::string* why) {
  const std::string& op = f[0];
  auto need = [&](size_t n) {
    if (f.size() >= n) return true;
    *why = "step needs " + std::to_string(n - 1) + " arguments";
    return false;
  };
  if (op == "focus") {
    HWND focus = need(2) ? FocusWindow() : nullptr;
    if (!focus) return false;
    Emit("read\t" + Escape(f[1]) + "\t" + Escape(ControlName(focus)) + "\t" + States(focus));
    return true;
  }
  if (op == "wait-focus") {
    HWND focus = need(2) ? FocusWindow() : nullptr;
    return focus && ControlName(focus) == f[1];
  }
  if (op == "press" || op == "type") {
    HWND focus = need(2) ? FocusWindow() : nullptr;
    if (!focus) return false;
    if (op == "press") {
      WPARAM key = (WPARAM)atoi(f[1].c_str());
      PostMessageA(focus, WM_KEYDOWN, key, 1);
      PostMessageA(focus, WM_KEYUP, key, 0xC0000001);
    } else {
      for (unsigned char c : f[1]) PostMessageA(focus, WM_CHAR, c, 1);
    }
    return true;
  }
  if (op == "dialog-click" || op == "dialog-tree") {
    if (!need(3)) return false;
    DialogSearch search = {f[1], Frame(), nullptr};
    EnumWindows(FindDialog, (LPARAM)&search);
    DWORD_PTR ignored;
    if (!search.found || !SendMessageTimeoutA(search.found, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 500, &ignored))
      return false;
    if (op == "dialog-tree") {
      HWND tree = nullptr;
      EnumChildWindows(search.found, FindTreeView, (LPARAM)&tree);
      RemoteBuffer buffer(tracked[0].process);
      HTREEITEM item = tree ? (HTREEITEM)Send(tree, TVM_GETNEXTITEM, TVGN_CARET, 0) : nullptr;
      std::string text;
      int picture;
      bool bold;
      if (!item || !buffer.remote || !TreeItem(buffer, tree, item, &text, &picture, &bold)) return false;
      static std::string lastSeen;
      if (text != lastSeen) Emit("note\tdialog tree: " + Escape(lastSeen = text));
      return text == f[2];
    }
    int id = atoi(f[2].c_str());
    PostMessageA(search.found, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(search.found, id));
    return true;
  }
  if (op != "list-select" && op != "link-click") return -1;
  if (!need(3)) return false;
  HWND control = Control(f[1]);
  if (!control) return false;
  if (op == "list-select") {
    Send(control, LB_SETCURSEL, (WPARAM)atoi(f[2].c_str()), 0);
    return true;
  }
  // A rich-text control gives a character's position as x and y packed
  // into its result when asked with the character's index.
  LRESULT at = Send(control, EM_POSFROMCHAR, (WPARAM)atoi(f[2].c_str()), 0);
  LPARAM point = MAKELPARAM(LOWORD(at) + 2, HIWORD(at) + 2);
  PostMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, point);
  PostMessageA(control, WM_LBUTTONUP, 0, point);
  return true;
}

// Carries out one step: true when it is done, false while it waits. Sets
// *why when it cannot succeed at all.
bool RunStep(const std::vector<std::string>& f, std::string* why) {
  int page = RunPageStep(f, why);
  if (page >= 0) return page != 0;
  const std::string& op = f[0];
  auto need = [&](size_t n) {
    if (f.size() >= n) return true;
    *why = "step needs " + std::to_string(n - 1) + " arguments";
    return false;
  };
  if (op == "sleep") return need(2) && GetTickCount64() - stepStarted >= strtoull(f[1].c_str(), nullptr, 10);
  if (op == "wait-gone") return Frame() == nullptr;
  if (op == "wait-boxes") return need(2) && boxCount >= strtoull(f[1].c_str(), nullptr, 10);
  if (op == "close") {
    HWND frame = Frame();
    if (frame) PostMessageA(frame, WM_CLOSE, 0, 0);
    return frame != nullptr;
  }
  if (op == "wait-title") {
    HWND frame = need(2) ? Frame() : nullptr;
    return frame && WindowText(frame).find(f[1]) != std::string::npos;
  }
  if (!need(2)) return false;
  bool labelled = op == "read" || op == "tree" || op == "list";
  if (labelled && !need(3)) return false;
  HWND control = Control(labelled ? f[2] : f[1]);
  if (!control) return false;
  if (op == "wait-text") return need(3) && WindowText(control).find(f[2]) != std::string::npos;
  if (op == "wait-state") return need(3) && HasState(control, f[2]);
  if (op == "read") {
    std::string text = ClassName(control) == "ListBox" ? ListBoxSelection(control) : WindowText(control);
    Emit("read\t" + Escape(f[1]) + "\t" + Escape(text) + "\t" + States(control));
    return true;
  }
  if (op == "tree") {
    RemoteBuffer buffer(tracked[0].process);
    if (buffer.remote) {
      ReportTree(buffer, f[1], control, (HTREEITEM)Send(control, TVM_GETNEXTITEM, TVGN_ROOT, 0), 0);
    }
    return true;
  }
  if (op == "list") {
    ReportList(f[1], control);
    return true;
  }
  if (op == "click") {
    if (!IsWindowVisible(control) || !IsWindowEnabled(control)) return false;
    PostMessageA(control, BM_CLICK, 0, 0);
    return true;
  }
  if (op == "command") {
    PostMessageA(GetParent(control), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), BN_CLICKED),
                 (LPARAM)control);
    return true;
  }
  if (op == "settext") {
    if (!need(3)) return false;
    DWORD_PTR ignored;
    SendMessageTimeoutA(control, WM_SETTEXT, 0, (LPARAM)f[2].c_str(), SMTO_ABORTIFHUNG, 5000, &ignored);
    return true;
  }
  if (op == "select") {
    if (!need(3)) return false;
    Send(control, CB_SETCURSEL, (WPARAM)atoi(f[2].c_str()), 0);
    PostMessageA(GetParent(control), WM_COMMAND,
                 MAKEWPARAM(GetDlgCtrlID(control), CBN_SELCHANGE), (LPARAM)control);
    return true;
  }
  if (op == "tree-select") {
    if (!need(3)) return false;
    RemoteBuffer buffer(tracked[0].process);
    HTREEITEM item = buffer.remote ? FindTreeItem(buffer, control,
                                                  (HTREEITEM)Send(control, TVM_GETNEXTITEM, TVGN_ROOT, 0), f[2])
                                   : nullptr;
    if (!item) return false;
    Send(control, TVM_SELECTITEM, TVGN_CARET, (LPARAM)item);
    return true;
  }
  if (op == "char" || op == "key") {
    if (!need(3)) return false;
    PostMessageA(control, op == "char" ? WM_CHAR : WM_KEYDOWN, (WPARAM)atoi(f[2].c_str()), 1);
    return true;
  }
  *why = "unknown step " + op;
  return false;
}

// Advances through the steps as far as they can go now.
void RunSteps() {
  while (!stepFailed && stepIndex < steps.size()) {
    if (stepStarted == 0) stepStarted = GetTickCount64();
    std::string why;
    if (RunStep(steps[stepIndex], &why)) {
      Emit("step\t" + std::to_string(stepIndex + 1));
      stepIndex++;
      stepStarted = 0;
      continue;
    }
    if (why.empty() && GetTickCount64() - stepStarted < stepTimeout) return;
    if (why.empty()) why = "timed out";
    std::string line;
    for (const std::string& field : steps[stepIndex]) line += (line.empty() ? "" : " ") + field;
    HWND frame = Frame();
    Emit("stepfail\t" + std::to_string(stepIndex + 1) + "\t" +
         Escape(why + ": " + line + (frame ? " (frame: " + WindowText(frame) + ")" : " (no frame)")));
    stepFailed = true;
  }
}

bool ParseAnswers(const char* list) {
  answers.clear();
  const char* p = list;
  while (*p) {
    char* end;
    long value = strtol(p, &end, 10);
    if (end == p || value < 0 || value > 0xFFFF) return false;
    answers.push_back((int)value);
    p = end;
    if (*p == ',') p++;
    else if (*p) return false;
  }
  return true;
}

int Usage(const char* message) {
  fprintf(stderr, "kvdrive: %s\nusage: kvdrive [--timeout MS] [--answer LIST] [--cwd DIR] "
                  "[--tree] [--poll MS] [--step-timeout MS] -- program arguments...\n", message);
  return 2;
}

// The text after the first " -- " of the raw command line.
const char* CommandAfterSeparator() {
  const char* line = GetCommandLineA();
  const char* mark = strstr(line, " -- ");
  if (mark) return mark + 4;
  size_t length = strlen(line);
  if (length >= 3 && strcmp(line + length - 3, " --") == 0) return line + length;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  DWORD timeout = 60000;
  DWORD poll = 25;
  const char* cwd = nullptr;
  bool separator = false;
  for (int i = 1; i < argc; i++) {
    std::string option = argv[i];
    if (option == "--") {
      separator = true;
      break;
    }
    if (option == "--tree") {
      followTree = true;
      continue;
    }
    if (i + 1 >= argc) return Usage(("missing value for " + option).c_str());
    const char* value = argv[++i];
    if (option == "--timeout") {
      timeout = strtoul(value, nullptr, 10);
    } else if (option == "--poll") {
      poll = strtoul(value, nullptr, 10);
      if (poll == 0) poll = 1;
    } else if (option == "--answer") {
      if (!ParseAnswers(value)) return Usage("bad --answer list");
    } else if (option == "--step-timeout") {
      stepTimeout = strtoul(value, nullptr, 10);
    } else if (option == "--cwd") {
      cwd = value;
    } else {
      return Usage(("unknown option " + option).c_str());
    }
  }

  std::string command;
  if (separator) {
    const char* rest = CommandAfterSeparator();
    if (!rest) return Usage("cannot find the command after --");
    command = rest;
  } else {
    char buffer[32768];
    DWORD n = GetEnvironmentVariableA("KVDRIVE_COMMAND", buffer, sizeof(buffer));
    if (n == 0 || n >= sizeof(buffer)) return Usage("no command (give -- or KVDRIVE_COMMAND)");
    command.assign(buffer, n);
  }
  SetEnvironmentVariableA("KVDRIVE_COMMAND", nullptr);
  if (command.empty()) return Usage("empty command");
  {
    static char buffer[32768];
    DWORD n = GetEnvironmentVariableA("KVDRIVE_STEPS", buffer, sizeof(buffer));
    if (n >= sizeof(buffer)) return Usage("KVDRIVE_STEPS is too long");
    for (const std::string& line : Split(std::string(buffer, n), '\n')) {
      std::string trimmed = line;
      if (!trimmed.empty() && trimmed.back() == '\r') trimmed.pop_back();
      if (!trimmed.empty()) steps.push_back(Split(trimmed, '\t'));
    }
    SetEnvironmentVariableA("KVDRIVE_STEPS", nullptr);
  }
  {
    char temp[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("KVDRIVE_TEMP", temp, sizeof(temp));
    if (n >= sizeof(temp)) return Usage("KVDRIVE_TEMP is too long");
    if (n > 0) {
      SetEnvironmentVariableA("TEMP", temp);
      SetEnvironmentVariableA("TMP", temp);
    }
    SetEnvironmentVariableA("KVDRIVE_TEMP", nullptr);
  }

  // The program gets the NUL device as its standard handles, so that its
  // output never mixes with the report.
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof(startup));
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
  PROCESS_INFORMATION info;
  std::vector<char> writable(command.begin(), command.end());
  writable.push_back('\0');
  if (!CreateProcessA(nullptr, writable.data(), nullptr, nullptr, TRUE, 0, nullptr, cwd, &startup,
                      &info)) {
    Emit("error\tCreateProcess failed with " + std::to_string(GetLastError()) + " for " +
         Escape(command));
    return 3;
  }
  CloseHandle(info.hThread);
  CloseHandle(nul);
  tracked.push_back(Tracked{info.dwProcessId, info.hProcess, false});
  Emit("start\t" + std::to_string(info.dwProcessId));

  ULONGLONG started = GetTickCount64();
  for (;;) {
    // Exits are looked at before new children: a child started just
    // before its parent ended is then still found by the snapshot.
    bool running = false;
    for (size_t i = 0; i < tracked.size(); i++) {
      Tracked& t = tracked[i];
      if (t.exited) continue;
      if (WaitForSingleObject(t.process, 0) == WAIT_OBJECT_0) {
        t.exited = true;
        if (i > 0) {
          DWORD code = 0;
          GetExitCodeProcess(t.process, &code);
          Emit("childexit\t" + std::to_string(t.pid) + "\t" + std::to_string(code));
        }
      } else if (i == 0 || followTree) {
        running = true;
      }
    }
    if (followTree) {
      size_t before = tracked.size();
      FollowChildren();
      if (tracked.size() != before) running = true;
    }
    if (!running) break;
    EnumWindows(ScanWindow, 0);
    // Steps go on while a followed process runs: an uninstaller's wizard
    // belongs to the copy it starts.
    RunSteps();
    if (stepFailed) {
      // The test cannot go on: end the program now instead of at the timeout.
      for (Tracked& t : tracked) {
        if (!t.exited) TerminateProcess(t.process, 0xDEAD);
      }
      for (Tracked& t : tracked) {
        if (!t.exited) WaitForSingleObject(t.process, 5000);
      }
      return 0;
    }

    if (GetTickCount64() - started > timeout) {
      for (Tracked& t : tracked) {
        if (!t.exited) TerminateProcess(t.process, 0xDEAD);
      }
      for (Tracked& t : tracked) {
        if (!t.exited) WaitForSingleObject(t.process, 5000);
      }
      Emit("timeout");
      return 0;
    }
    if (tracked[0].exited) Sleep(poll);
    else WaitForSingleObject(tracked[0].process, poll);
  }

  if (stepIndex < steps.size()) {
    Emit("stepfail\t" + std::to_string(stepIndex + 1) + "\tthe program ended first");
  }
  DWORD code = 0;
  GetExitCodeProcess(tracked[0].process, &code);
  Emit("exit\t" + std::to_string(code));
  return 0;
}
