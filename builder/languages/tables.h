// The texts of the built-in languages beyond English and German, one file
// per language (UTF-8, in the order of BuiltinLangString). French, Spanish,
// Italian, Portuguese and Dutch fit code page 1252; the others only a
// unicode installer can hold.
#pragma once

#include "builder/languages.h"

namespace kovac {

extern const char* const kFrenchTexts[LsBuiltinCount];
extern const char* const kSpanishTexts[LsBuiltinCount];
extern const char* const kItalianTexts[LsBuiltinCount];
extern const char* const kPortugueseBrazilTexts[LsBuiltinCount];
extern const char* const kDutchTexts[LsBuiltinCount];
extern const char* const kPolishTexts[LsBuiltinCount];
extern const char* const kRussianTexts[LsBuiltinCount];
extern const char* const kUkrainianTexts[LsBuiltinCount];
extern const char* const kTurkishTexts[LsBuiltinCount];
extern const char* const kJapaneseTexts[LsBuiltinCount];
extern const char* const kChineseSimplifiedTexts[LsBuiltinCount];
extern const char* const kKoreanTexts[LsBuiltinCount];

}  // namespace kovac
