// Reading script files: comments, quoting, line continuation, includes,
// compile-time defines and conditional blocks. The result is a list of
// logical lines, each a list of tokens, ready for the compiler.
//
// Lexical rules (docs/script.md, "Lexical structure"):
//  - Words are separated by spaces or tabs; a line is a statement.
//  - "#" where a word could start begins a comment to the end of the line.
//  - "..." and '...' are strings; nothing inside them is an escape except
//    the "$" forms that the compiler reads later (backslashes are literal,
//    so Windows paths need no doubling).
//  - key=value and key="value" are options.
//  - A line that ends in a lone "\" continues on the next line.
//  - ${NAME} is replaced by the value of a define wherever it stands (in
//    words, strings and option values); unknown names are left alone for
//    the compiler (they may name variables).
//  - Directives start with "!": !include, !define, !undef, !ifdef, !ifndef,
//    !else, !endif, !error, !warning.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "builder/diagnostics.h"

namespace kovac {

enum class TokKind { Word, String, Option };

struct Token {
  TokKind kind = TokKind::Word;
  std::string text;      // word, string value, or option value
  std::string key;       // option key (without "=")
  bool quoted = false;   // string, or option whose value was quoted
  bool substituted = false;  // a define was replaced inside the text
  SourcePos pos;         // start of the token
  SourcePos valuePos;    // first character of the value (inside quotes)
};

struct Line {
  std::vector<Token> tokens;
  SourcePos pos;  // first token
};

struct Define {
  std::string value;
  SourcePos pos;  // where it was defined (file -1: built in or command line)
};

class Preprocessor {
 public:
  explicit Preprocessor(Diagnostics& diag);

  // Defines given before the script is read (command line, built-ins).
  void SetDefine(const std::string& name, const std::string& value);
  const std::map<std::string, Define>& Defines() const { return defines_; }

  // Reads a script file and everything it includes. Problems are reported
  // to Diagnostics; returns false only if the file itself cannot be read.
  bool ReadFile(const std::string& path);
  // Reads script text given in memory (tests); includes are resolved
  // relative to baseDir.
  void ReadText(const std::string& name, const std::string& text,
                const std::string& baseDir);

  std::vector<Line>& Lines() { return lines_; }
  // Names of the files read (the script and its includes), in order.
  const std::vector<std::string>& FilesRead() const { return filesRead_; }
  // Folder of the file that a position belongs to (for relative paths).
  std::string DirOf(const SourcePos& pos) const;

  // Replaces ${NAME} forms by define values (recursively; "$$" is kept).
  // Returns false (and reports at pos) when defines refer to each other in
  // a loop.
  bool Substitute(std::string& text, const SourcePos& pos, bool* changed);

 private:
  struct Cond {
    bool active;     // lines in this branch are used
    bool parentActive;
    bool seenElse;
    SourcePos pos;
  };
  void ProcessText(int fileIndex, const std::string& text, int depth);
  bool Tokenize(const std::string& line, int fileIndex, int lineNo,
                std::vector<Token>& out);
  void Directive(Line& line, int fileIndex, int depth);
  bool Active() const { return conds_.empty() || conds_.back().active; }
  bool SubstituteDepth(std::string& text, const SourcePos& pos, int depth,
                       bool* changed);

  Diagnostics& diag_;
  std::map<std::string, Define> defines_;
  std::vector<Line> lines_;
  std::vector<Cond> conds_;
  std::vector<std::string> fileDirs_;     // by Diagnostics file index
  std::vector<std::string> includeStack_; // canonical paths being read
  std::vector<std::string> filesRead_;
};

// Helpers shared by the compiler.
bool IsIdentStart(char c);
bool IsIdentChar(char c);
bool IsOptionKey(const std::string& s);
// The token is the word w.
inline bool IsWord(const Token& t, const char* w) { return t.kind == TokKind::Word && t.text == w; }
// The line opens a block ("... {") or closes one ("} ...").
inline bool OpensBlock(const Line& l) { return !l.tokens.empty() && IsWord(l.tokens.back(), "{"); }
inline bool ClosesBlock(const Line& l) { return !l.tokens.empty() && IsWord(l.tokens.front(), "}"); }
// The index behind the block whose opening line lies just before i: the
// lines of a block whose opening line failed are skipped, so that its body
// does not produce a cascade of errors.
size_t SkipBlockLines(const std::vector<Line>& lines, size_t i);

}  // namespace kovac
