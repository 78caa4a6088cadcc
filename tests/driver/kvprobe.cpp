// kvprobe: a small Windows program that the driver's own tests and the
// end-to-end tests run under kvdrive.
//
//   kvprobe ask STYLE CAPTION TEXT [STYLE CAPTION TEXT ...]
//       shows one message box per triple (STYLE a decimal MB_ value; "\n" in
//       CAPTION or TEXT stands for a line feed, "\t" for a tab); the exit
//       code packs the answers as hexadecimal digits, first answer highest
//   kvprobe hang                  never ends
//   kvprobe spawn COMMAND...      starts COMMAND (the rest of the command
//                                 line) and exits with 7 without waiting
//   kvprobe load NAME             LoadLibraryA(NAME): exit 0 when loaded,
//                                 1 when not
//   kvprobe exit N                exits with N
//   kvprobe cwd                   shows its current folder in a box
//                                 captioned "cwd"
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

std::string Unescape(const char* text) {
  std::string out;
  for (const char* p = text; *p; p++) {
    if (p[0] == '\\' && p[1] == 'n') {
      out += '\n';
      p++;
    } else if (p[0] == '\\' && p[1] == 't') {
      out += '\t';
      p++;
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  std::string mode = argv[1];
  if (mode == "ask") {
    int code = 0;
    for (int i = 2; i + 2 < argc; i += 3) {
      UINT style = (UINT)strtoul(argv[i], nullptr, 10);
      int answer = MessageBoxA(nullptr, Unescape(argv[i + 2]).c_str(),
                               Unescape(argv[i + 1]).c_str(), style);
      code = code * 16 + (answer & 15);
    }
    return code;
  }
  if (mode == "hang") {
    Sleep(INFINITE);
    return 0;
  }
  if (mode == "spawn") {
    const char* line = GetCommandLineA();
    const char* rest = strstr(line, " spawn ");
    if (!rest) return 101;
    std::string command = rest + 7;
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info;
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
      return 102;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return 7;
  }
  if (mode == "load" && argc > 2) return LoadLibraryA(argv[2]) ? 0 : 1;
  if (mode == "exit" && argc > 2) return atoi(argv[2]);
  if (mode == "cwd") {
    char folder[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, folder);
    MessageBoxA(nullptr, folder, "cwd", MB_OK);
    return 0;
  }
  return 100;
}
