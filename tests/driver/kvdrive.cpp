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
//                  of them have ended
//   --poll MS      polling interval; default 25
//
// The command line after "--" is passed on as Windows built it; a caller
// that needs an exact command line (quotes, spaces) puts it into the
// environment variable KVDRIVE_COMMAND and gives no "--".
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
//   exit     code                           (the program's exit code)
//   timeout                                 (the program was killed)
//   error    text                           (the program could not be run)
// Exit code: 0 when the program ran (whatever its own exit code), 2 for bad
// options, 3 when the program could not be started.
#include <windows.h>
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
    tracked.push_back(Tracked{entry.th32ProcessID, process, false});
    char name[MAX_PATH] = "";
    DWORD size = sizeof(name);
    if (!QueryFullProcessImageNameA(process, 0, name, &size)) {
      lstrcpynA(name, entry.szExeFile, MAX_PATH);
    }
    Emit("child\t" + std::to_string(entry.th32ProcessID) + "\t" + Escape(name));
  }
  CloseHandle(snapshot);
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
                  "[--tree] [--poll MS] -- program arguments...\n", message);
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

  DWORD code = 0;
  GetExitCodeProcess(tracked[0].process, &code);
  Emit("exit\t" + std::to_string(code));
  return 0;
}
