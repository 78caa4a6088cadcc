// A checked view of a header item (a compiled script) read back from an
// installer: every block reference is verified to lie inside the item
// before it is used, and texts come back in the words of the script
// language.
#pragma once

#include <cstdint>
#include <string>

#include "datablock/layout.h"

namespace kovac {

class HeaderView {
 public:
  // Returns false (with a reason) when the item is not well formed.
  bool Parse(const std::string& item, std::string* error);

  const ScriptHeader& Header() const { return header_; }
  int PageCount() const { return pages_; }
  int SectionCount() const { return sections_; }
  int InstructionCount() const { return instructions_; }
  int LanguageCount() const { return languages_; }
  int LangStringCount() const { return langStrings_; }
  int ColorCount() const { return colors_; }
  PageRecord Page(int i) const;
  SectionRecord Section(int i) const;
  Instruction Code(int i) const;
  ColorRecord Color(int i) const;
  LangTableHead Language(int i) const;
  int32_t LangStringRef(int lang, int n) const;  // StringBlock offset
  const std::string& StringBlock() const { return strings_; }
  const std::string& Bytes() const { return item_; }

  // The coded bytes at a StringRef (negative: the LangString of language
  // lang); empty when the reference is out of range.
  std::string Coded(int32_t ref, int lang = 0) const;
  // Script text (without quotes) of a StringRef: LangStrings by name.
  std::string Text(int32_t ref) const;
  // The same, quoted; a negative ref prints as $(Name).
  std::string Quoted(int32_t ref) const;
  // Names of user LangStrings are unknown in a built installer; built-in
  // ones are printed by name, others by number.
  static std::string LangName(int n);

 private:
  std::string item_;
  ScriptHeader header_{};
  std::string strings_;
  int pages_ = 0, sections_ = 0, instructions_ = 0, languages_ = 0, langStrings_ = 0, colors_ = 0;
  size_t pageOff_ = 0, sectionOff_ = 0, codeOff_ = 0, langOff_ = 0, colorOff_ = 0;
};

}  // namespace kovac
