// Reading built installers back: the data block, its items and the
// compiled script, printed in the terms of the script language.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "datablock/layout.h"

namespace kovac {

// A checked view of a header item (the compiled script). Every block
// reference is verified to lie inside the item before it is used.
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
  // The instruction at index i in script words.
  std::string Disassemble(int i) const;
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

struct ItemInfo {
  int32_t dataOffset = 0;
  int32_t length = 0;
  std::string bytes;  // kept for items the inspector looks into
};

struct BlockInfo {
  bool located = false;  // a header was found (the fields below are set)
  bool crcChecked = false;
  uint64_t offset = 0;  // file offset B
  DataBlockHeader header{};
  bool crcPresent = false;
  bool crcOk = false;
  uint32_t crcStored = 0, crcComputed = 0;
  std::string headerItem;
  std::vector<ItemInfo> items;
  uint64_t streamSize = 0;
  std::string codec;  // LZMA hook: the codec and its settings, as the stream states them
};

// Reads a data block from an installer image given as bytes in memory
// (the whole file, or a stub followed by a block) starting the search at
// offset 0. keepAll: keep the bytes of every item (tests).
bool ReadDataBlock(const std::string& file, BlockInfo* out, std::string* error, bool keepAll = false);

struct InspectOptions {
  bool code = true;
  bool strings = false;
};

bool InspectInstaller(const std::string& path, const InspectOptions& options, std::ostream& out,
                      std::string* error);
// Prints a header item on its own.
void PrintScript(const HeaderView& view, const InspectOptions& options, std::ostream& out);

}  // namespace kovac
