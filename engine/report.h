// How the engine, and the data block code below it, report to the user:
// status lines and the details list, message boxes, and the progress of
// long reads. The engine owns this interface; the user interface implements
// it (ui/status.cpp, ui/message_box.cpp), so that nothing below ui/ needs to
// know the wizard. Without a wizard (silent run, start-up) status lines go
// nowhere and message boxes answer themselves as their flags say.
#pragma once

#include <stdint.h>

// A status line: the expansion of StringRef ref followed by extra, to the
// status text and the details list as StatusMode says. With StatusKeepLine
// in StatusMode, extra is appended to the current line instead (ref unused):
// that is how the progress of a long read reaches the status line.
void LogStatus(int32_t ref, const char* extra);
// A message box with style = flags & MessageStyleMask, captioned with the
// installer's caption; in a silent run it shows nothing and returns the
// answer in bits SilentAnswerShift.. when that is not 0.
int ShowMessage(const char* text, uint32_t flags);
