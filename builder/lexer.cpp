/*
 * Turns script text into logical lines of tokens for the compiler. ReadFile or ReadText starts a
 * file, and ProcessText splits it at line ends, joins lines that end in a lone backslash, and
 * sends a line starting with "!" to Directive; other lines go to AddLine, which tracks block
 * depth, only while Active() holds. Tokenize splits a line into words, quoted strings and
 * key=value options, replacing ${name} defines through SubstituteDepth as each token is read.
 * Directive keeps the defines and the conditional stack conds_, and Include reads another file
 * inside the same pass, so defines, conditionals, byte counters and the stop flag are shared by
 * all files. Caps on bytes read, script size, line length, expansion work, nesting and includes
 * bound the work.
 */
#include "builder/lexer.h"

#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace kovac {

namespace {
// Token and line bookkeeping counted against kMaxScriptBytes besides the
// texts, so that a script of many short words is bounded as well.
constexpr size_t kTokenCost = 64;
// For example, a logical line of five tokens with 100 bytes of text and no keys counts 100 + 5 *
// 64 + 32 = 452 bytes toward kMaxScriptBytes.
constexpr size_t kLineCost = 32;

// CR and LF are not in the set, because ProcessText has already split the text at them.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// Whole mebibytes, rounded down: 3.5 MiB prints as "3 MiB".
std::string Mib(size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// The path an include is known by in the cycle check.
std::string CanonicalPath(const fs::path& p) {
  std::error_code ec;
  // weakly_canonical resolves links and ".." for the parts that exist, so two spellings of one
  // file compare equal in the cycle check. If that fails, the absolute, lexically normalised path
  // is used instead, and it does not see through links.
  fs::path canon = fs::weakly_canonical(p, ec);
  if (ec || canon.empty()) canon = fs::absolute(p, ec).lexically_normal();
  return canon.string();
}

// Matches the "} else if" form by its second and third tokens; the first token is not checked
// here.
bool IsElseIf(const Line& l) {
  return l.tokens.size() >= 3 && IsWord(l.tokens[1], "else") && IsWord(l.tokens[2], "if");
}
}  // namespace

// Clears *text first and again on any failure, so a caller gets either the whole file within limit
// or nothing. A file of exactly limit bytes is accepted.
ReadStatus ReadSourceFile(const std::string& path, size_t limit, std::string* text) {
  text->clear();
#ifndef _WIN32
  // Opened without blocking, so that a pipe without a writer or a device
  // that waits for data cannot stop the build; only then is the kind
  // checked, on the file that was opened.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // The open failed, so a stat by path only tells a folder apart from everything else, which is
  // reported as missing.
  if (fd < 0) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ReadStatus::Folder;
    return ReadStatus::Missing;
  }
  struct stat st;
  ReadStatus status = ReadStatus::Ok;
  // Kinds are checked in order: folder first, then any other non-regular file, then the size the
  // file reports.
  if (fstat(fd, &st) != 0) {
    status = ReadStatus::Missing;
  } else if (S_ISDIR(st.st_mode)) {
    status = ReadStatus::Folder;
  } else if (!S_ISREG(st.st_mode)) {
    status = ReadStatus::NotRegular;
  } else if ((uint64_t)st.st_size > limit) {
    status = ReadStatus::TooLarge;
  } else {
    // The size can be wrong (files of /proc say 0) or change while reading:
    // read up to one byte past the limit.
    char buffer[65536];
    for (;;) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Any read error other than an interrupt ends here, so read errors are reported as
        // NotRegular too.
        status = ReadStatus::NotRegular;  // would block: not an ordinary file
        break;
      }
      if (n == 0) break;
      text->append(buffer, (size_t)n);
      // Stops as soon as one chunk carries the text past limit, so at most limit plus one buffer
      // is ever held.
      if (text->size() > limit) {
        status = ReadStatus::TooLarge;
        break;
      }
    }
  }
  close(fd);
  if (status != ReadStatus::Ok) text->clear();
  return status;
#else
  // On this platform the kind is checked on the path before the file is opened, and a failed open
  // is reported as missing.
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return ReadStatus::Missing;
  if (fs::is_directory(st)) return ReadStatus::Folder;
  if (!fs::is_regular_file(st)) return ReadStatus::NotRegular;
  std::ifstream in(path, std::ios::binary);
  if (!in) return ReadStatus::Missing;
  char buffer[65536];
  // The last, short read sets the stream's failure state but still leaves gcount() bytes to
  // append, and the second condition picks them up.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text->append(buffer, (size_t)in.gcount());
    if (text->size() > limit) {
      text->clear();
      return ReadStatus::TooLarge;
    }
  }
  return ReadStatus::Ok;
#endif
}

bool IsIdentStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

// An option key starts with a letter and holds only letters, digits, _ and -. For example,
// "install-dir" qualifies, while "_x", "1a" and "" do not.
bool IsOptionKey(const std::string& s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z')))
    return false;
  for (char c : s)
    if (!IsIdentChar(c) && c != '-') return false;
  return true;
}

// reader_ starts as ReadSourceFile. ReadSource reads only through it, so every script and include
// read takes one path.
Preprocessor::Preprocessor(Diagnostics& diag) : diag_(diag), reader_(ReadSourceFile) {}

bool Preprocessor::ReadSource(const std::string& path, const char* what, std::string* text,
                              std::string* error) {
  // bytesRead_ grows only by texts read within a limit no larger than what is left, so it never
  // passes kMaxSourceTotalBytes and the subtraction cannot wrap. The limit is the smaller of the
  // remaining total and the per-file cap.
  size_t left = kMaxSourceTotalBytes - bytesRead_;
  size_t limit = left < kMaxSourceFileBytes ? left : kMaxSourceFileBytes;
  ReadStatus status = reader_(path, limit, text);
  std::string head = std::string("cannot read the ") + what + " \"" + path + "\"";
  switch (status) {
    case ReadStatus::Ok:
      bytesRead_ += text->size();
      return true;
    case ReadStatus::Missing:
      *error = head;
      break;
    case ReadStatus::Folder:
      *error = head + " (it is a folder; expected a file)";
      break;
    case ReadStatus::NotRegular:
      *error = head + " (it is a device, pipe or socket; expected a regular file)";
      break;
    case ReadStatus::TooLarge:
      *error = head + (limit == kMaxSourceFileBytes
                           ? " (it is larger than " + Mib(kMaxSourceFileBytes) + ")"
                           : " (the files read reach " + Mib(kMaxSourceTotalBytes) +
                                 " together; expected a smaller script)");
      break;
  }
  text->clear();
  return false;
}

// Overwrites any earlier value without the redefinition check of !define. It records an empty
// SourcePos, which the redefinition message in Directive tells apart from a script position by its
// file number.
void Preprocessor::SetDefine(const std::string& name, const std::string& value) {
  defines_[name] = Define{value, SourcePos{}};
}

std::string Preprocessor::DirOf(const SourcePos& pos) const {
  // A position whose file has no entry here, such as an empty SourcePos, resolves against the
  // current folder.
  if (pos.file < 0 || pos.file >= (int)fileDirs_.size()) return ".";
  return fileDirs_[pos.file];
}

bool Preprocessor::ReadFile(const std::string& path) {
  std::string text, error;
  if (!ReadSource(path, "script", &text, &error)) {
    diag_.Error(SourcePos{}, error);
    return false;
  }
  // The file is registered only after it has been read. fileDirs_ is grown to the index diag_
  // returns, so the indexes of both stay in step.
  int index = diag_.AddFile(path);
  fs::path dir = fs::path(path).parent_path();
  if (dir.empty()) dir = ".";
  fileDirs_.resize(index + 1);
  fileDirs_[index] = dir.string();
  // Putting the canonical path on includeStack_ lets the cycle check catch an include of this file
  // from inside itself.
  includeStack_.push_back(CanonicalPath(path));
  filesRead_.push_back(path);
  ReadTop(index, text);
  return true;
}

void Preprocessor::ReadText(const std::string& name, const std::string& text,
                            const std::string& baseDir) {
  int index = diag_.AddFile(name);
  fileDirs_.resize(index + 1);
  fileDirs_[index] = baseDir.empty() ? "." : baseDir;
  // The name is pushed as given rather than canonicalised, so the cycle check compares include
  // paths against that name.
  includeStack_.push_back(name);
  ReadTop(index, text);
}

// After the top-level text, any conditionals still open are reported and conds_ is emptied, so a
// later file starts with no open !ifdef.
void Preprocessor::ReadTop(int fileIndex, const std::string& text) {
  ProcessText(fileIndex, text, 0);
  includeStack_.pop_back();
  for (const Cond& c : conds_)
    diag_.Error(c.pos, "expected !endif for this !ifdef or !ifndef");
  conds_.clear();
}

void Preprocessor::ProcessText(int fileIndex, const std::string& text, int depth) {
  size_t start = 0;
  // A UTF-8 byte order mark is not part of the script.
  if (text.size() >= 3 && (uint8_t)text[0] == 0xEF && (uint8_t)text[1] == 0xBB &&
      (uint8_t)text[2] == 0xBF)
    start = 3;
  int lineNo = 0;
  Line pending;
  bool continuing = false;
  size_t lineBytes = 0;  // of the logical line being read
  // Conditionals opened in this text must close in it. Any above this depth at the end are
  // reported and dropped, so an include cannot leave the file that included it inside its !ifdef.
  size_t condDepthAtStart = conds_.size();
  // An empty text still makes one pass, read as a single empty line. Stopped() ends the loop once
  // a hard limit is hit.
  while (start <= text.size() && !Stopped()) {
    // A line ends at LF, CR LF or a lone CR.
    size_t end = text.find_first_of("\r\n", start);
    bool last = end == std::string::npos;
    if (last) end = text.size();
    std::string raw = text.substr(start, end - start);
    start = end + 1;
    if (!last && text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    ++lineNo;
    // A line holding a NUL byte is reported at the column of its first NUL and dropped whole, even
    // in a skipped region.
    if (raw.find('\0') != std::string::npos) {
      diag_.Error(SourcePos{fileIndex, lineNo, (int)raw.find('\0') + 1},
                  "unexpected NUL byte in the script");
      if (last) break;
      continue;
    }
    // In a skipped region only !ifdef and !ifndef, pushed as inactive with an inactive parent, and
    // !else and !endif, passed to Directive as one-token lines, are looked at. Nesting is
    // therefore tracked without expanding defines or checking quotes.
    if (!Active() && !continuing) {
      // Skipped lines are not tokenised: only nested conditionals count.
      size_t p = 0;
      while (p < raw.size() && IsSpace(raw[p])) ++p;
      if (p < raw.size() && raw[p] == '!') {
        size_t q = p;
        while (q < raw.size() && !IsSpace(raw[q])) ++q;
        std::string word = raw.substr(p, q - p);
        SourcePos pos{fileIndex, lineNo, (int)p + 1};
        if (word == "!ifdef" || word == "!ifndef") {
          conds_.push_back(Cond{false, false, false, pos});
        } else if (word == "!else" || word == "!endif") {
          Line l;
          Token t;
          t.text = word;
          t.pos = pos;
          l.tokens.push_back(t);
          l.pos = pos;
          Directive(l, fileIndex, depth);
        }
      }
      if (last) break;
      continue;
    }
    // lineBytes is reset only at the start of a logical line, so all its continued lines share one
    // kMaxLineBytes budget.
    if (!continuing) lineBytes = 0;
    std::vector<Token> tokens;
    // A line that fails to tokenise also drops any earlier parts joined to it by backslashes; the
    // error has already been reported.
    if (!Tokenize(raw, fileIndex, lineNo, tokens, &lineBytes)) {
      continuing = false;
      pending = Line();
      if (last) break;
      continue;
    }
    // Only a backslash standing alone as the last word continues the line. A quoted backslash, or
    // a word that merely ends in one, does not.
    bool cont = !tokens.empty() && tokens.back().kind == TokKind::Word &&
                tokens.back().text == "\\";
    if (cont) tokens.pop_back();
    if (!continuing) {
      pending = Line();
      if (!tokens.empty()) pending.pos = tokens.front().pos;
    } else if (pending.tokens.empty() && !tokens.empty()) {
      pending.pos = tokens.front().pos;
    }
    for (Token& t : tokens) pending.tokens.push_back(std::move(t));
    // The last line of a text never continues into whatever is read next.
    continuing = cont && !last;
    if (continuing) continue;
    if (!pending.tokens.empty()) {
      // Each logical line with tokens, directive or not, adds its bytes plus kLineCost. Passing
      // kMaxScriptBytes stops the whole pass, includes and all.
      scriptBytes_ += lineBytes + kLineCost;
      if (scriptBytes_ > kMaxScriptBytes) {
        diag_.Error(pending.pos, "the script grows beyond " + Mib(kMaxScriptBytes) +
                                     " with its includes and defines (expected a smaller script)");
        stopped_ = true;
        break;
      }
      const Token& first = pending.tokens.front();
      // Directives always go to Directive, since !else and !endif must move conds_ even while
      // inactive. Other lines are kept only in an active region.
      if (first.kind == TokKind::Word && !first.text.empty() && first.text[0] == '!')
        Directive(pending, fileIndex, depth);
      else if (Active())
        AddLine(std::move(pending));
    }
    pending = Line();
    if (last) break;
  }
  while (conds_.size() > condDepthAtStart) {
    if (!stopped_)
      diag_.Error(conds_.back().pos,
                  "expected !endif for this !ifdef or !ifndef before the end of the file");
    conds_.pop_back();
  }
}

// blocks_ holds, for each open block, the depth it added, and blockDepth_ holds their sum. For
// example, "if a {" adds 1 (depth 1). "} else if b {" closes it (continued 1, depth 0) and reopens
// with 1 + 1 = 2 (depth 2). "} else {" closes that (depth 0) and reopens with the same 2, and "}"
// returns to 0. Each else if in a chain therefore costs one level more, while a plain else costs
// none.
void Preprocessor::AddLine(Line&& line) {
  bool closes = ClosesBlock(line), opens = OpensBlock(line);
  // Checking closes before opens keeps a "} else {" inside a dropped block at the same skip count.
  if (skipDepth_ > 0) {
    // Inside a block dropped for its depth, up to and with its "}" (an
    // else branch that follows belongs to it too).
    if (closes) --skipDepth_;
    if (opens) ++skipDepth_;
    return;
  }
  int continued = 0;  // what the block closed here added
  if (closes && !blocks_.empty()) {
    continued = blocks_.back();
    blockDepth_ -= continued;
    blocks_.pop_back();
  }
  if (opens) {
    int adds = 1;
    if (closes && continued > 0) adds = IsElseIf(line) ? continued + 1 : continued;
    // On error the whole over-deep block is left out of lines_. Setting skipDepth_ to 1 drops
    // every line up to its matching close.
    if (blockDepth_ + adds > kMaxBlockDepth) {
      diag_.Error(line.tokens.back().pos,
                  "blocks nested too deeply (expected at most " + std::to_string(kMaxBlockDepth) +
                      " levels, where each } else if counts as one more)");
      skipDepth_ = 1;
      if (closes) {
        // The block before it still ends here.
        Line close;
        // The blocks_ entry of the earlier block was already popped above, so a line holding just
        // this line's first token is kept to close that block in lines_ as well.
        close.tokens.push_back(line.tokens.front());
        close.pos = line.pos;
        lines_.push_back(std::move(close));
      }
      return;
    }
    blocks_.push_back(adds);
    blockDepth_ += adds;
  }
  lines_.push_back(std::move(line));
}

// Reads one physical line from left to right. Spaces separate tokens, and a quote starts a string
// that ends at the next quote of the same kind, with no escapes. A word of the form key=value with
// a valid key becomes an option. For example, name="a b" gives option name with text a b, x=1
// gives option x with text 1, =1 is a plain word, and a"b is an error.
bool Preprocessor::Tokenize(const std::string& line, int fileIndex, int lineNo,
                            std::vector<Token>& out, size_t* lineBytes) {
  size_t i = 0;
  const size_t n = line.size();
  auto posAt = [&](size_t p) { return SourcePos{fileIndex, lineNo, (int)p + 1}; };
  auto readQuoted = [&](size_t& p, std::string& value) -> bool {
    char q = line[p];
    size_t close = line.find(q, p + 1);
    if (close == std::string::npos) {
      diag_.Error(posAt(p), std::string("expected a closing ") + (q == '"' ? "double quote" : "single quote") +
                                " before the end of the line");
      return false;
    }
    value = line.substr(p + 1, close - p - 1);
    p = close + 1;
    // A closing quote must be followed by a space or the end of the line, so "a"b is rejected
    // rather than read as two tokens.
    if (p < n && !IsSpace(line[p])) {
      diag_.Error(posAt(p), "expected a space after the closing quote");
      return false;
    }
    return true;
  };
  while (i < n) {
    while (i < n && IsSpace(line[i])) ++i;
    if (i >= n) break;
    char c = line[i];
    // Only a # that begins a token starts a comment; a#b is one word.
    if (c == '#') break;  // comment
    Token t;
    t.pos = posAt(i);
    if (c == '"' || c == '\'') {
      t.kind = TokKind::String;
      t.quoted = true;
      t.valuePos = posAt(i + 1);
      if (!readQuoted(i, t.text)) return false;
    } else {
      size_t s = i;
      while (i < n && !IsSpace(line[i])) {
        // An option value may be quoted only right after the =, and the key must then be a valid
        // option key. For example, a="x" works, while 1="x" is an error.
        if (line[i] == '=' && i + 1 < n && (line[i + 1] == '"' || line[i + 1] == '\'')) {
          std::string key = line.substr(s, i - s);
          if (!IsOptionKey(key)) {
            diag_.Error(posAt(i + 1), "unexpected quote inside a word (expected a space before it)");
            return false;
          }
          t.kind = TokKind::Option;
          t.key = key;
          t.quoted = true;
          size_t q = i + 1;
          t.valuePos = posAt(q + 1);
          if (!readQuoted(q, t.text)) return false;
          i = q;
          break;
        }
        if (line[i] == '"' || line[i] == '\'') {
          diag_.Error(posAt(i), "unexpected quote inside a word (expected a space before it)");
          return false;
        }
        ++i;
      }
      if (t.kind != TokKind::Option) {
        std::string word = line.substr(s, i - s);
        size_t eq = word.find('=');
        // An unquoted = makes an option only after a valid key. For example, x==1 gives key x and
        // value "=1".
        if (eq != std::string::npos && eq > 0 && IsOptionKey(word.substr(0, eq))) {
          t.kind = TokKind::Option;
          t.key = word.substr(0, eq);
          t.text = word.substr(eq + 1);
          t.valuePos = posAt(s + eq + 1);
        } else {
          t.kind = TokKind::Word;
          t.text = word;
          t.valuePos = t.pos;
        }
      }
    }
    // The expansion budget is what remains of kMaxLineBytes after the line so far, this key and
    // the token's fixed cost, so defines cannot grow one line past the cap.
    size_t used = *lineBytes + t.key.size() + kTokenCost;
    Expansion e{used < kMaxLineBytes ? kMaxLineBytes - used : 0, false};
    // Defines are replaced in the text of every token, quoted or not, and in option values, but
    // never in keys.
    if (!SubstituteDepth(t.text, t.pos, 0, e)) return false;
    t.substituted = e.changed;
    *lineBytes = used + t.text.size();
    if (*lineBytes > kMaxLineBytes) {
      diag_.Error(t.pos, "the line is longer than " + Mib(kMaxLineBytes) +
                             " (expected shorter lines)");
      return false;
    }
    out.push_back(std::move(t));
  }
  return true;
}

// Used outside tokenising, with a fresh budget of kMaxLineBytes. *changed is only ever set to
// true, never cleared.
bool Preprocessor::Substitute(std::string& text, const SourcePos& pos, bool* changed) {
  Expansion e{kMaxLineBytes, false};
  bool ok = SubstituteDepth(text, pos, 0, e);
  if (e.changed) *changed = true;
  return ok;
}

// Replaces each ${name} whose name is defined with its value, after first expanding that value one
// level deeper. Unknown names and $$ stay as written, and text changes only on success. For
// example, with A = x${B} and B = y, "${A}!" becomes "xy!".
bool Preprocessor::SubstituteDepth(std::string& text, const SourcePos& pos, int depth,
                                   Expansion& e) {
  // A text without ${ returns at once, so values that refer to nothing end the recursion before
  // the depth check.
  if (text.find("${") == std::string::npos) return true;
  // A define that refers back to itself, directly or through others, recurses until it reaches
  // this depth.
  if (depth > kMaxDefineDepth) {
    diag_.Error(pos, "defines refer to each other in a loop (expected a define that ends)");
    return false;
  }
  std::string out;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    if (out.size() > e.budget) {
      diag_.Error(pos, "the text grows beyond " + Mib(kMaxLineBytes) +
                           " when defines are replaced (a define that doubles itself?)");
      return false;
    }
    // $$ is copied as a pair so that its second $ cannot start a ${name}; for example, $${A} stays
    // $${A}.
    if (text[i] == '$' && i + 1 < n && text[i + 1] == '$') {
      out += "$$";
      i += 2;
      continue;
    }
    if (text[i] == '$' && i + 1 < n && text[i + 1] == '{') {
      // A name ends at "}"; a "$" or "{" before it means there is none here
      // (so that each character is looked at a bounded number of times).
      size_t close = i + 2;
      while (close < n && text[close] != '}' && text[close] != '$' && text[close] != '{') ++close;
      // An unknown name, or one with no closing }, falls through and is copied one character at a
      // time.
      if (close < n && text[close] == '}') {
        auto it = defines_.find(text.substr(i + 2, close - i - 2));
        if (it != defines_.end()) {
          // Counted by the bytes of the values replaced: defines whose
          // values are empty could otherwise be replaced an exponential
          // number of times without the text ever growing.
          expansionWork_ += 1 + it->second.value.size();
          // expansionWork_ counts over the whole run rather than per line, and passing its cap
          // stops all further reading.
          if (expansionWork_ > kMaxExpansionWork) {
            diag_.Error(pos, "defines are replaced too often (more than " + Mib(kMaxExpansionWork) +
                                 " of define values in the script; defines that refer to others "
                                 "many times?)");
            stopped_ = true;
            return false;
          }
          std::string value = it->second.value;
          size_t budget = e.budget;
          // The nested value may use only what the budget leaves after the text already built. The
          // full budget is restored afterwards for the rest of this text.
          e.budget = out.size() < budget ? budget - out.size() : 0;
          bool ok = SubstituteDepth(value, pos, depth + 1, e);
          e.budget = budget;
          if (!ok) return false;
          out += value;
          e.changed = true;
          i = close + 1;
          continue;
        }
      }
    }
    out += text[i++];
  }
  // Checked again at the end, since the last replacement can exceed the budget with no character
  // left to trigger the check inside the loop.
  if (out.size() > e.budget) {
    diag_.Error(pos, "the text grows beyond " + Mib(kMaxLineBytes) +
                         " when defines are replaced (a define that doubles itself?)");
    return false;
  }
  text = std::move(out);
  return true;
}

void Preprocessor::Directive(Line& line, int fileIndex, int depth) {
  const Token& d = line.tokens.front();
  const std::string& name = d.text;
  size_t argc = line.tokens.size() - 1;
  auto arg = [&](size_t k) -> const Token& { return line.tokens[k]; };
  // Too few arguments are reported at the last one given, or at the directive when there are none.
  // Too many are reported at the first surplus one.
  auto expectArgs = [&](size_t min, size_t max, const char* what) -> bool {
    if (argc < min) {
      diag_.Error(argc ? arg(argc).pos : d.pos, std::string("expected ") + what + " after " + name);
      return false;
    }
    if (argc > max) {
      diag_.Error(arg(max + 1).pos, "expected the end of the line after " + name);
      return false;
    }
    return true;
  };
  // A define name follows identifier rules, such as VERSION_2. Option tokens such as a=b and
  // quoted names are rejected.
  auto defineName = [&](const Token& t) -> bool {
    bool ok = t.kind == TokKind::Word && !t.text.empty() && IsIdentStart(t.text[0]);
    for (char c : t.text) ok = ok && IsIdentChar(c);
    if (!ok) diag_.Error(t.pos, "expected a define name (letters, digits and _)");
    return ok;
  };

  if (name == "!ifdef" || name == "!ifndef") {
    bool parent = Active();
    // Even with bad arguments an inactive entry is pushed, so the matching !endif still pops it
    // and the nesting stays in step.
    if (!expectArgs(1, 1, "a define name")) {
      conds_.push_back(Cond{false, parent, false, d.pos});
      return;
    }
    bool defined = defines_.count(arg(1).text) > 0;
    bool want = name == "!ifdef" ? defined : !defined;
    // A conditional is active only when its parent is active and its test holds, so everything
    // nested inside a false branch stays off.
    conds_.push_back(Cond{parent && want, parent, false, d.pos});
    return;
  }
  if (name == "!else" || name == "!endif") {
    if (conds_.empty()) {
      diag_.Error(d.pos, "unexpected " + name + " (expected !ifdef or !ifndef before it)");
      return;
    }
    // Extra words after !else or !endif are reported only when the enclosing region is active, so
    // skipped code raises no errors.
    if (line.tokens.size() > 1 && conds_.back().parentActive)
      diag_.Error(arg(1).pos, "expected the end of the line after " + name);
    if (name == "!endif") {
      conds_.pop_back();
    } else {
      Cond& c = conds_.back();
      // A second !else is reported and leaves the conditional as it was.
      if (c.seenElse) {
        diag_.Error(d.pos, "unexpected second !else (expected !endif)");
        return;
      }
      c.seenElse = true;
      // The else branch is active when the parent is and the if branch was not.
      c.active = c.parentActive && !c.active;
    }
    return;
  }
  // Every other directive is ignored in an inactive region.
  if (!Active()) return;

  if (name == "!define") {
    if (!expectArgs(1, 2, "a define name")) return;
    if (!defineName(arg(1))) return;
    const std::string& key = arg(1).text;
    auto it = defines_.find(key);
    // A define is never silently replaced. The error points to where the earlier one was made, or
    // says it came before the script.
    if (it != defines_.end()) {
      std::string where = it->second.pos.file >= 0
                              ? " at " + diag_.FileName(it->second.pos.file) + ":" +
                                    std::to_string(it->second.pos.line)
                              : " before the script";
      diag_.Error(arg(1).pos, "\"" + key + "\" is already defined" + where +
                                  " (expected !undef before defining it again)");
      return;
    }
    // In "!define X a=b", a=b is read as an option, so a value containing = must be quoted.
    if (argc == 2 && arg(2).kind == TokKind::Option) {
      diag_.Error(arg(2).pos, "expected a value (quote a value that contains \"=\")");
      return;
    }
    // With no value the define still exists with an empty text, and !ifdef sees it as defined.
    defines_[key] = Define{argc == 2 ? arg(2).text : std::string(), d.pos};
    return;
  }
  if (name == "!undef") {
    if (!expectArgs(1, 1, "a define name")) return;
    if (!defineName(arg(1))) return;
    // Undefining a name that is not defined is only a warning.
    if (!defines_.erase(arg(1).text))
      diag_.Warning(arg(1).pos, "\"" + arg(1).text + "\" is not defined");
    return;
  }
  if (name == "!error" || name == "!warning") {
    std::string msg;
    // The message is the arguments joined by single spaces, with defines already replaced. With no
    // arguments, the directive's own name without the ! is used.
    for (size_t k = 1; k <= argc; ++k) msg += (k > 1 ? " " : "") + arg(k).text;
    if (msg.empty()) msg = name.substr(1);
    if (name == "!error")
      diag_.Error(d.pos, msg);
    else
      diag_.Warning(d.pos, msg);
    return;
  }
  if (name == "!include") {
    if (!expectArgs(1, 1, "a file name")) return;
    Include(line, depth);
    return;
  }
  diag_.Error(d.pos, "unknown directive " + name +
                         " (expected !include, !define, !undef, !ifdef, !ifndef, !else, !endif, !error or !warning)");
}

void Preprocessor::Include(const Line& line, int depth) {
  const Token& d = line.tokens[0];
  const Token& file = line.tokens[1];
  // The top-level file is depth 0, so includes may nest at most kMaxIncludeDepth - 1 levels below
  // it.
  if (depth + 1 >= kMaxIncludeDepth) {
    diag_.Error(d.pos, "includes nested too deeply (expected at most " +
                           std::to_string(kMaxIncludeDepth) + " levels)");
    return;
  }
  // includes_ counts every include attempt in the run, including those that later fail the cycle
  // check or the read. Reaching the cap stops the pass.
  if (includes_ >= kMaxIncludes) {
    diag_.Error(d.pos, "more than " + std::to_string(kMaxIncludes) +
                           " includes (expected fewer; a file included again and again?)");
    stopped_ = true;
    return;
  }
  ++includes_;
  fs::path p = file.text;
  // A relative name is resolved from the folder of the file that holds the directive, not from the
  // working folder.
  if (p.is_relative()) p = fs::path(DirOf(d.pos)) / p;
  std::string canon = CanonicalPath(p);
  // Only files on the current include chain count as a cycle, so the same file included twice in a
  // row is read twice.
  for (const std::string& s : includeStack_) {
    if (s == canon) {
      diag_.Error(file.pos, "\"" + file.text + "\" includes itself (expected an include without a cycle)");
      return;
    }
  }
  std::string text, error;
  if (!ReadSource(p.string(), "include file", &text, &error)) {
    diag_.Error(file.pos, error);
    return;
  }
  // The file is registered only after a successful read. The stack is pushed and popped around the
  // recursive ProcessText, so the cycle check sees exactly the chain of files still open.
  int index = diag_.AddFile(p.lexically_normal().string());
  fileDirs_.resize(index + 1);
  fs::path dir = p.parent_path();
  fileDirs_[index] = dir.empty() ? "." : dir.string();
  includeStack_.push_back(canon);
  filesRead_.push_back(p.string());
  ProcessText(index, text, depth + 1);
  includeStack_.pop_back();
}

}  // namespace kovac
