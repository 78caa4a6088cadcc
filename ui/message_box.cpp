// Message boxes for the engine (engine/report.h).
#include <windows.h>

#include "datablock/layout.h"
#include "engine/report.h"
#include "engine/state.h"

int ShowMessage(const char* text, uint32_t flags) {
  int silentAnswer = (int)(flags >> SilentAnswerShift);
  UINT style = flags & MessageStyleMask;
  // A silent run returns the answer packed above SilentAnswerShift without a box; an answer of 0
  // still shows the box.
  if (ExecFlags[SilentRun] && silentAnswer) return silentAnswer;
  // XOR flips these bits, so a style that already asks for them loses them under right-to-left.
  if (ExecFlags[RightToLeft]) style ^= MB_RIGHT | MB_RTLREADING;
  return MessageBoxA(WizardWindow, text, CaptionBuffer, style);
}
