// Conversion of system texts between the wide-character functions and the
// installer's code page, with the check that nothing is lost on the way.
#include "platform/system_text.h"

#include "platform/path.h"

WCHAR WideText[TextSize + 1];
int32_t LostTexts;

namespace {

WCHAR WideArgument[TextSize];
// A converted text before it is cut to 1024 bytes: a UTF-16 unit becomes
// at most 3 bytes (a surrogate pair 4 bytes for two units).
char Converted[3 * TextSize];

}  // namespace

WCHAR* ToWide(const char* text) {
  if (!MultiByteToWideChar(CP_ACP, 0, text, -1, WideArgument, TextSize)) WideArgument[0] = 0;
  return WideArgument;
}

const char* TextOfWide(const WCHAR* wide) {
  // A code page other than UTF-8 converts with no best-fit substitutes
  // and reports any default character used; UTF-8 refuses half a
  // surrogate pair instead (it takes neither option).
  BOOL lost = FALSE;
  bool utf8 = Utf8CodePage;
  int n = WideCharToMultiByte(utf8 ? CP_UTF8 : CP_ACP,
                              utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, wide, -1,
                              Converted, sizeof(Converted), nullptr, utf8 ? nullptr : &lost);
  if (n > 0 && !lost) return Converted;
  LostTexts++;
  return nullptr;
}

bool FromWide(char* out, const WCHAR* wide) {
  const char* text = TextOfWide(wide);
  CopyString(out, text ? text : "");
  return text != nullptr;
}
