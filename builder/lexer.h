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
//  - A line ends at LF, CR LF or a lone CR.
//
// Every input, however broken, ends within bounded time and memory: the
// limits below turn includes of devices or huge files, includes repeated
// without end, defines that double at each step and blocks nested deeper
// than the compiler's recursion should go into errors at a position.
#pragma once

#include <cstddef>
#include <functional>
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

// Limits of the script reader (docs/script.md, "Limits").
constexpr size_t kMaxSourceFileBytes = 16u << 20;   // one script or include file
constexpr size_t kMaxSourceTotalBytes = 64u << 20;  // all files read, together
constexpr int kMaxIncludeDepth = 32;                // includes inside includes
constexpr int kMaxIncludes = 4096;                  // include directives carried out
constexpr size_t kMaxLineBytes = 1u << 20;          // one line, defines replaced
constexpr size_t kMaxScriptBytes = 64u << 20;       // all lines, defines replaced
constexpr size_t kMaxExpansionWork = 64u << 20;     // bytes of define values replaced
constexpr int kMaxDefineDepth = 32;                 // defines inside defines
// Nesting of blocks, where "} else if" counts one level more than the if it
// continues: the compiler reads an else-if chain as ifs inside elses.
constexpr int kMaxBlockDepth = 256;

// How reading a source file went.
enum class ReadStatus { Ok, Missing, Folder, NotRegular, TooLarge };
// Reads one source file (the script, an include, a license text) into text,
// at most limit bytes.
using SourceReader =
    std::function<ReadStatus(const std::string& path, size_t limit, std::string* text)>;
// The reader of files on disk: regular files only (no folders, devices or
// pipes, which could block or never end), none larger than limit.
ReadStatus ReadSourceFile(const std::string& path, size_t limit, std::string* text);

class Preprocessor {
 public:
  explicit Preprocessor(Diagnostics& diag);

  // Replaces the reader of script and include files (tests and fuzzers
  // serve them from memory). The default is ReadSourceFile.
  void SetReader(SourceReader reader) { reader_ = std::move(reader); }
  // Reads a file through the reader, within the limits of one file and of
  // all files together. On failure, error is the message: cannot read the
  // <what> "<path>" (and why).
  bool ReadSource(const std::string& path, const char* what, std::string* text,
                  std::string* error);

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
  // a loop or the text would grow beyond kMaxLineBytes.
  bool Substitute(std::string& text, const SourcePos& pos, bool* changed);

 private:
  struct Cond {
    bool active;     // lines in this branch are used
    bool parentActive;
    bool seenElse;
    SourcePos pos;
  };
  void ReadTop(int fileIndex, const std::string& text);
  void ProcessText(int fileIndex, const std::string& text, int depth);
  bool Tokenize(const std::string& line, int fileIndex, int lineNo,
                std::vector<Token>& out, size_t* lineBytes);
  void Directive(Line& line, int fileIndex, int depth);
  void Include(const Line& line, int depth);
  void AddLine(Line&& line);
  bool Active() const { return conds_.empty() || conds_.back().active; }
  bool Stopped() const { return stopped_ || diag_.TooMany(); }
  struct Expansion {
    size_t budget;  // bytes the text may grow to
    bool changed;
  };
  bool SubstituteDepth(std::string& text, const SourcePos& pos, int depth, Expansion& e);

  Diagnostics& diag_;
  SourceReader reader_;
  size_t bytesRead_ = 0;     // of all files
  int includes_ = 0;         // include directives carried out
  size_t scriptBytes_ = 0;   // of all tokens produced
  size_t expansionWork_ = 0; // bytes of define values replaced
  bool stopped_ = false;     // a limit of the whole script was reached
  // Open blocks of the lines produced so far: the nesting each one adds
  // (1, plus 1 for each "} else if" that continued it).
  std::vector<int> blocks_;
  int blockDepth_ = 0;       // sum of blocks_
  int skipDepth_ = 0;        // > 0: inside a block dropped for its depth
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
