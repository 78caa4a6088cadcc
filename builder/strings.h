// The string table of a compiled script: every distinct text is stored
// once, and a text that is the tail of a longer one points into that
// longer text ("Files" shares the bytes of "Program Files"). Offset 0 always
// holds the empty text.
//
// Also the way back for the inspector: coded strings turned into the text a
// script would write.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kovac {

class StringPool {
 public:
  StringPool();
  // Returns the id of these bytes (coded or plain), adding them if new.
  // Id 0 is the empty text.
  int Intern(const std::string& bytes);
  const std::string& Get(int id) const { return strings_[id]; }
  int Size() const { return (int)strings_.size(); }

 private:
  std::vector<std::string> strings_;
  std::unordered_map<std::string, int> index_;
};

struct StringLayout {
  std::string block;             // the StringBlock bytes
  std::vector<int32_t> offsets;  // by pool id; -1 when not in this layout
  int32_t emptyNonZero = -1;     // offset of an empty text other than 0
};

// Lays out the given pool ids (in first-use order; duplicates allowed):
// offset 0 is the empty text, then each text that is not the tail of
// another, in first-use order, with tails pointing into their hosts.
StringLayout LayOutStrings(const StringPool& pool, const std::vector<int>& used,
                           bool wantEmptyNonZero);

// Names used when decoding: LangString number -> name (may return empty for
// unknown numbers, which are then written by number).
using LangNamer = std::function<std::string(int)>;

// Turns a coded string into script text (without the quotes): variables by
// name ($INSTDIR, $3), folders ($ProgramFiles), LangStrings ($(Caption)),
// "$$" for a dollar sign, ${CR}, ${LF}, ${TAB} for control characters.
std::string DecodeCodedText(const std::string& coded, const LangNamer& langName);
// Quotes script text for printing: "..." unless it holds a double quote
// (then '...'; with both kinds, ${QUOTE} stands for the double quote).
std::string QuoteScriptText(const std::string& text);
// Plain (not coded) bytes as a script string: "$" doubled, quotes handled.
std::string QuotePlainText(const std::string& bytes);

}  // namespace kovac
