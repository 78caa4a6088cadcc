// The words of one statement after its command word: positional tokens in
// order and key=value options by key, taken one by one by the statement's
// compiler. Whatever is left over when the statement ends is reported.
#pragma once

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "builder/lexer.h"

namespace kovac {

class Compiler;

class Args {
 public:
  Args(Compiler& c, const Line& line, size_t start, const char* command);

  bool AtEnd() const { return next_ >= positional_.size(); }
  size_t Left() const { return positional_.size() - next_; }
  const Token* Peek(size_t ahead = 0) const;
  // The position to report a missing word at: the next token, or the end.
  SourcePos NextPos() const { return Peek() ? Peek()->pos : endPos_; }
  // Takes the next positional token; "expected <what>" when there is none.
  const Token& Take(const std::string& what);
  // Takes the next token when it is the unquoted word w.
  bool TakeWord(const char* w);
  // The next token is one of these unquoted words.
  bool NextIsWord(std::initializer_list<const char*> words) const;
  // Takes trailing unquoted words out of a set of flag words, in any order.
  std::set<std::string> TakeFlags(std::initializer_list<const char*> allowed);
  std::set<std::string> TakeFlags(const std::vector<const char*>& allowed);
  // Reports leftover positional tokens and options nobody asked for.
  void End();
  // Option access; options not asked for are reported by End().
  const Token* Option(const char* key);
  SourcePos EndPos() const { return endPos_; }
  const char* Command() const { return command_; }

 private:
  Compiler& c_;
  std::vector<const Token*> positional_;
  std::map<std::string, const Token*> options_;
  std::set<std::string> usedOptions_;
  std::vector<std::string> askedOptions_;  // every key asked for (spelling hints)
  size_t next_ = 0;
  SourcePos endPos_;
  const char* command_;
};

}  // namespace kovac
