// Texts that the system hands over (paths, folder and file names,
// environment and registry values) are fetched with the wide-character
// functions and converted to the installer's code page here. A text holding
// a character the code page cannot represent is never used as if it were
// right: it becomes empty, and LostTexts counts it. Under the UTF-8 code
// page every character converts.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "datablock/layout.h"

// Result buffer of a wide-character system function: TextSize characters
// and room for a terminating zero behind them.
extern WCHAR WideText[TextSize + 1];
// System texts that could not be represented so far in this run.
extern int32_t LostTexts;

// Converts an installer text into a wide one for a system function. The
// result lives in one shared buffer, valid until the next call.
WCHAR* ToWide(const char* text);
// Converts wide into a shared buffer (valid until the next conversion; up to
// 3071 bytes, not cut). A character the code page cannot represent makes
// it null and counts in LostTexts.
const char* TextOfWide(const WCHAR* wide);
// Converts wide into out (1024 bytes; a longer text is cut at a character
// boundary). A character the code page cannot represent makes out empty,
// counts in LostTexts and returns false.
bool FromWide(char* out, const WCHAR* wide);
