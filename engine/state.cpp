/*
 * Defines the single copies of the state declared in engine/state.h. As static storage, all of it
 * starts at zero: empty texts, null handles and zero counters.
 */
#include "engine/state.h"

char Variables[VariableCount][TextSize];
int32_t ExecFlags[ExecFlagCount];
StackNode* StackHead;
char ScratchBuffers[ScratchCount][TextSize];
uint32_t StatusMode;       // set at start (ProgramEntry)
uint32_t SavedStatusMode;
HWND WizardWindow;
int32_t WizardShown;
int32_t QuitRequested;
HWND DetailsButton;
HWND DetailsList;
HWND StatusText;
int32_t ProgressCounter;
int32_t ProgressTotal;
const uint8_t* CurrentLangStrings;
char ExpandBuffer[ExpandBufferSize];
const int32_t* OperandSet;
char CaptionBuffer[TextSize];
HINSTANCE ModuleHandle;
PluginExtraRecord PluginExtra;
