#include "builder/lexer.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "builder/path_text.h"

namespace fs = std::filesystem;

namespace kovac {

namespace {
constexpr int kMaxIncludeDepth = 32;
constexpr int kMaxDefineDepth = 32;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }
}  // namespace

bool IsIdentStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

bool IsOptionKey(const std::string& s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z')))
    return false;
  for (char c : s)
    if (!IsIdentChar(c) && c != '-') return false;
  return true;
}

Preprocessor::Preprocessor(Diagnostics& diag) : diag_(diag) {}

void Preprocessor::SetDefine(const std::string& name, const std::string& value) {
  defines_[name] = Define{value, SourcePos{}};
}

std::string Preprocessor::DirOf(const SourcePos& pos) const {
  if (pos.file < 0 || pos.file >= (int)fileDirs_.size()) return ".";
  return fileDirs_[pos.file];
}

bool Preprocessor::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    diag_.Error(SourcePos{}, "cannot read the script \"" + path + "\"");
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  int index = diag_.AddFile(path);
  fs::path dir = PathOf(path).parent_path();
  if (dir.empty()) dir = ".";
  fileDirs_.resize(index + 1);
  fileDirs_[index] = TextOf(dir);
  std::error_code ec;
  includeStack_.push_back(TextOf(fs::weakly_canonical(PathOf(path), ec)));
  filesRead_.push_back(path);
  ProcessText(index, ss.str(), 0);
  includeStack_.pop_back();
  for (const Cond& c : conds_)
    diag_.Error(c.pos, "expected !endif for this !ifdef or !ifndef");
  conds_.clear();
  return true;
}

void Preprocessor::ReadText(const std::string& name, const std::string& text,
                            const std::string& baseDir) {
  int index = diag_.AddFile(name);
  fileDirs_.resize(index + 1);
  fileDirs_[index] = baseDir.empty() ? "." : baseDir;
  includeStack_.push_back(name);
  ProcessText(index, text, 0);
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
  size_t condDepthAtStart = conds_.size();
  while (start <= text.size() && !diag_.TooMany()) {
    size_t end = text.find('\n', start);
    bool last = end == std::string::npos;
    if (last) end = text.size();
    std::string raw = text.substr(start, end - start);
    start = end + 1;
    ++lineNo;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    if (raw.find('\0') != std::string::npos) {
      diag_.Error(SourcePos{fileIndex, lineNo, (int)raw.find('\0') + 1},
                  "unexpected NUL byte in the script");
      if (last) break;
      continue;
    }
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
    std::vector<Token> tokens;
    if (!Tokenize(raw, fileIndex, lineNo, tokens)) {
      continuing = false;
      pending = Line();
      if (last) break;
      continue;
    }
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
    continuing = cont && !last;
    if (continuing) continue;
    if (!pending.tokens.empty()) {
      const Token& first = pending.tokens.front();
      if (first.kind == TokKind::Word && !first.text.empty() && first.text[0] == '!')
        Directive(pending, fileIndex, depth);
      else if (Active())
        lines_.push_back(std::move(pending));
    }
    pending = Line();
    if (last) break;
  }
  while (conds_.size() > condDepthAtStart) {
    diag_.Error(conds_.back().pos, "expected !endif for this !ifdef or !ifndef before the end of the file");
    conds_.pop_back();
  }
}

bool Preprocessor::Tokenize(const std::string& line, int fileIndex, int lineNo,
                            std::vector<Token>& out) {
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
    bool changed = false;
    if (!Substitute(t.text, t.pos, &changed)) return false;
    t.substituted = changed;
    out.push_back(std::move(t));
  }
  return true;
}

bool Preprocessor::Substitute(std::string& text, const SourcePos& pos, bool* changed) {
  return SubstituteDepth(text, pos, 0, changed);
}

bool Preprocessor::SubstituteDepth(std::string& text, const SourcePos& pos, int depth,
                                   bool* changed) {
  if (text.find("${") == std::string::npos) return true;
  if (depth > kMaxDefineDepth) {
    diag_.Error(pos, "defines refer to each other in a loop (expected a define that ends)");
    return false;
  }
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '$') {
      out += "$$";
      i += 2;
      continue;
    }
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '{') {
      size_t close = text.find('}', i + 2);
      if (close != std::string::npos) {
        std::string name = text.substr(i + 2, close - i - 2);
        auto it = defines_.find(name);
        if (it != defines_.end()) {
          std::string value = it->second.value;
          if (!SubstituteDepth(value, pos, depth + 1, changed)) return false;
          out += value;
          *changed = true;
          i = close + 1;
          continue;
        }
      }
    }
    out += text[i++];
  }
  text = std::move(out);
  return true;
}

void Preprocessor::Directive(Line& line, int fileIndex, int depth) {
  const Token& d = line.tokens.front();
  const std::string& name = d.text;
  size_t argc = line.tokens.size() - 1;
  auto arg = [&](size_t k) -> const Token& { return line.tokens[k]; };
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
  auto defineName = [&](const Token& t) -> bool {
    bool ok = t.kind == TokKind::Word && !t.text.empty() && IsIdentStart(t.text[0]);
    for (char c : t.text) ok = ok && IsIdentChar(c);
    if (!ok) diag_.Error(t.pos, "expected a define name (letters, digits and _)");
    return ok;
  };

  if (name == "!ifdef" || name == "!ifndef") {
    bool parent = Active();
    if (!expectArgs(1, 1, "a define name")) {
      conds_.push_back(Cond{false, parent, false, d.pos});
      return;
    }
    bool defined = defines_.count(arg(1).text) > 0;
    bool want = name == "!ifdef" ? defined : !defined;
    conds_.push_back(Cond{parent && want, parent, false, d.pos});
    return;
  }
  if (name == "!else" || name == "!endif") {
    if (conds_.empty()) {
      diag_.Error(d.pos, "unexpected " + name + " (expected !ifdef or !ifndef before it)");
      return;
    }
    if (line.tokens.size() > 1 && conds_.back().parentActive)
      diag_.Error(arg(1).pos, "expected the end of the line after " + name);
    if (name == "!endif") {
      conds_.pop_back();
    } else {
      Cond& c = conds_.back();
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
  if (!Active()) return;

  if (name == "!define") {
    if (!expectArgs(1, 2, "a define name")) return;
    if (!defineName(arg(1))) return;
    const std::string& key = arg(1).text;
    auto it = defines_.find(key);
    if (it != defines_.end()) {
      std::string where = it->second.pos.file >= 0
                              ? " at " + diag_.FileName(it->second.pos.file) + ":" +
                                    std::to_string(it->second.pos.line)
                              : " before the script";
      diag_.Error(arg(1).pos, "\"" + key + "\" is already defined" + where +
                                  " (expected !undef before defining it again)");
      return;
    }
    if (argc == 2 && arg(2).kind == TokKind::Option) {
      diag_.Error(arg(2).pos, "expected a value (quote a value that contains \"=\")");
      return;
    }
    defines_[key] = Define{argc == 2 ? arg(2).text : std::string(), d.pos};
    return;
  }
  if (name == "!undef") {
    if (!expectArgs(1, 1, "a define name")) return;
    if (!defineName(arg(1))) return;
    if (!defines_.erase(arg(1).text))
      diag_.Warning(arg(1).pos, "\"" + arg(1).text + "\" is not defined");
    return;
  }
  if (name == "!error" || name == "!warning") {
    std::string msg;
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
    if (depth + 1 >= kMaxIncludeDepth) {
      diag_.Error(d.pos, "includes nested too deeply (expected at most 32 levels)");
      return;
    }
    fs::path p = PathOf(arg(1).text);
    if (p.is_relative()) p = PathOf(DirOf(d.pos)) / p;
    std::error_code ec;
    std::string canon = TextOf(fs::weakly_canonical(p, ec));
    for (const std::string& s : includeStack_) {
      if (s == canon) {
        diag_.Error(arg(1).pos, "\"" + arg(1).text + "\" includes itself (expected an include without a cycle)");
        return;
      }
    }
    std::ifstream in(p, std::ios::binary);
    if (!in) {
      diag_.Error(arg(1).pos, "cannot read the include file \"" + TextOf(p) + "\"");
      return;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    int index = diag_.AddFile(TextOf(p.lexically_normal()));
    fileDirs_.resize(index + 1);
    fs::path dir = p.parent_path();
    fileDirs_[index] = dir.empty() ? "." : TextOf(dir);
    includeStack_.push_back(canon);
    filesRead_.push_back(TextOf(p));
    ProcessText(index, ss.str(), depth + 1);
    includeStack_.pop_back();
    return;
  }
  diag_.Error(d.pos, "unknown directive " + name +
                         " (expected !include, !define, !undef, !ifdef, !ifndef, !else, !endif, !error or !warning)");
}

}  // namespace kovac
