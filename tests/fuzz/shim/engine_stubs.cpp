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

WIN32_FIND_DATAA* FindFileInfo(const char*) { return nullptr; }
void ReadRegString(HKEY, const char*, const char*, char* out) { out[0] = '\0'; }
void FreeItemIdList(void* list) { free(list); }

int32_t ExecExtractFamily(const Instruction&) { return 0; }
int32_t ExecFilesFamily(const Instruction&) { return 0; }
int32_t ExecRegistryFamily(const Instruction&) { return 0; }
int32_t ExecHandlesFamily(const Instruction&) { return 0; }
int32_t ExecWindowsFamily(const Instruction&) { return 0; }
int32_t ExecProcessFamily(const Instruction&) { return 0; }
int32_t ExecWriteUninstaller(const Instruction&) { return 0; }
