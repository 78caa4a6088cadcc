// Process-wide run-time state shared by start-up, the script engine, the
// user interface and plug-ins. Everything here exists once per process, is
// zero at start unless stated, and is never locked: only one code range runs
// at any time.
//
// The plug-in interface fixes three layouts: the 36 Variables are one
// contiguous array of 1024-byte texts, the 13 ExecFlags are contiguous signed
// 32-bit entries, and a StackNode is a pointer-sized link followed by a
// 1024-byte text (8 + 1024 bytes on x86_64, 4 + 1024 on x86).
#pragma once

#include <windows.h>
#include <stdint.h>

#include "datablock/layout.h"
#include "sdk/include/kova_plugin.h"

// The plug-in SDK's header is the one definition of the records that
// plug-ins share with the engine: the stack node and the three pointer-sized
// fields handed to plug-ins as their fifth argument.
using StackNode = kova_stack_node;
using PluginExtraRecord = kova_extra;
static_assert(KOVA_TEXT_SIZE == TextSize && KOVA_VARIABLE_COUNT == VariableCount &&
                  KOVA_FLAG_COUNT == ExecFlagCount && KOVA_ABORT == AbortRun,
              "the plug-in SDK and the engine agree on sizes");

// StatusMode bits.
enum : uint32_t {
  StatusKeepLine = 1,  // append to the current line instead of a new one
  StatusToList = 2,    // status lines go to the details list
  StatusToLine = 4,    // status lines go to the status text
};

constexpr int ScratchCount = 5;
constexpr int ExpandBufferSize = 2048;
constexpr int StatusLineSize = 2048;

extern char Variables[VariableCount][TextSize];
extern int32_t ExecFlags[ExecFlagCount];
extern StackNode* StackHead;
extern char ScratchBuffers[ScratchCount][TextSize];
extern uint32_t StatusMode;       // 6 from the start of the run
extern uint32_t SavedStatusMode;  // 6 from the start of the run
extern HWND WizardWindow;
extern int32_t WizardShown;
extern int32_t QuitRequested;
extern HWND DetailsButton;
extern HWND DetailsList;
extern HWND StatusText;
extern int32_t ProgressCounter;
extern int32_t ProgressTotal;
// The current LangTable's StringRef array (after its 10-byte head, so not
// 4-byte aligned: read it with LangStringEntry, engine/expand.h).
extern const uint8_t* CurrentLangStrings;
extern char ExpandBuffer[ExpandBufferSize];
extern const int32_t* OperandSet;  // operands of the executing instruction
extern char CaptionBuffer[TextSize];
extern HINSTANCE ModuleHandle;
extern PluginExtraRecord PluginExtra;

// Convenience accessor for a variable's text.
inline char* Var(int n) { return Variables[n]; }
