// What the engine's core needs from the rest of the stub, for the host
// fuzz target: the loaded script's globals (set by the target), status and
// message output that goes nowhere, and the instruction families that work
// on the system, which do nothing.
#include <windows.h>
#include <stdlib.h>

#include "datablock/loaded_script.h"
#include "engine/instructions.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/path.h"
#include "platform/system_text.h"
#include "engine/report.h"

ScriptHeader* Header;
RuntimeBlock Blocks[BlockTableSize];
int32_t DataStart;
int32_t HeaderItemSize;
int32_t UninstallerMode;
HANDLE UnpackCache;

// The answer of every message box: its silent answer, else OK.
int ShowMessage(const char*, uint32_t flags) {
  int answer = (int)(flags >> SilentAnswerShift) & 0xF;
  return answer ? answer : IDOK;
}
void LogStatus(int32_t, const char*) {}

WIN32_FIND_DATAW* FindFileInfo(const char*) { return nullptr; }

// System texts in the stand-in's code page (Latin-1): a character beyond it
// is lost, as a character beyond the installer's code page is on Windows.
WCHAR WideText[TextSize + 1];
int32_t LostTexts;

WCHAR* ToWide(const char* text) {
  static WCHAR wide[TextSize];
  int i = 0;
  for (; i < TextSize - 1 && text[i]; ++i) wide[i] = (unsigned char)text[i];
  wide[i] = 0;
  return wide;
}

const char* TextOfWide(const WCHAR* wide) {
  static char text[3 * TextSize];
  int i = 0;
  for (; i < (int)sizeof text - 1 && wide[i]; ++i) {
    if (wide[i] > 0xFF) {
      LostTexts++;
      return nullptr;
    }
    text[i] = (char)wide[i];
  }
  text[i] = '\0';
  return text;
}

bool FromWide(char* out, const WCHAR* wide) {
  const char* text = TextOfWide(wide);
  CopyString(out, text ? text : "");
  return text != nullptr;
}
bool ReadRegString(HKEY, const char*, const char*, char* out) {
  out[0] = '\0';
  return false;
}
void FreeItemIdList(void* list) { free(list); }

int32_t ExecExtractFamily(const Instruction&) { return 0; }
int32_t ExecFilesFamily(const Instruction&) { return 0; }
int32_t ExecRegistryFamily(const Instruction&) { return 0; }
int32_t ExecHandlesFamily(const Instruction&) { return 0; }
int32_t ExecWindowsFamily(const Instruction&) { return 0; }
int32_t ExecProcessFamily(const Instruction&) { return 0; }
int32_t ExecWriteUninstaller(const Instruction&) { return 0; }
