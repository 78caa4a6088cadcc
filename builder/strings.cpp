/*
 * Builds a compiled script's string table and turns coded strings back into script text.
 * StringPool gives each distinct byte string one id, with the empty text as id 0. LayOutStrings
 * writes the used ids into one block, storing a text that ends another inside it. DecodeCodedText
 * rewrites variables, folders, LangStrings and control bytes in script syntax, and QuoteScriptText
 * wraps the result. QuotePlainText escapes plain bytes before decoding so they come out literally.
 */
#include "builder/strings.h"

#include <algorithm>

#include "builder/lexer.h"
#include "builder/names.h"
#include "datablock/layout.h"

namespace kovac {

StringPool::StringPool() { Intern(std::string()); }

int StringPool::Intern(const std::string& bytes) {
  auto it = index_.find(bytes);
  if (it != index_.end()) return it->second;
  int id = (int)strings_.size();
  strings_.push_back(bytes);
  index_.emplace(bytes, id);
  return id;
}

StringLayout LayOutStrings(const StringPool& pool, const std::vector<int>& used,
                           bool wantEmptyNonZero) {
  StringLayout out;
  out.offsets.assign(pool.Size(), -1);
  // Unique non-empty ids in first-use order.
  std::vector<int> order;
  std::vector<char> seen(pool.Size(), 0);
  for (int id : used) {
    // The empty text is placed by hand at offset 0 below, so id 0 is skipped here.
    if (id <= 0 || seen[id]) continue;
    seen[id] = 1;
    order.push_back(id);
  }
  // Sort by reversed bytes: a text that is the tail of another is then a
  // prefix (reversed) of its successor, and the chain's last member hosts
  // all of them.
  std::vector<int> sorted = order;
  auto rless = [&](int a, int b) {
    const std::string& x = pool.Get(a);
    const std::string& y = pool.Get(b);
    return std::lexicographical_compare(x.rbegin(), x.rend(), y.rbegin(), y.rend());
  };
  std::sort(sorted.begin(), sorted.end(), rless);
  std::vector<int> host(pool.Size(), -1);
  // Any text sorting between a tail and its host also ends with that tail, so checking only the
  // next text suffices, and walking backwards passes the final host down the chain. Example:
  // "Files" sorts just before "Program Files", ends it, and takes its host.
  for (int k = (int)sorted.size() - 1; k >= 0; --k) {
    int id = sorted[k];
    host[id] = id;
    if (k + 1 < (int)sorted.size()) {
      const std::string& s = pool.Get(id);
      const std::string& t = pool.Get(sorted[k + 1]);
      if (s.size() <= t.size() && std::equal(s.rbegin(), s.rend(), t.rbegin()))
        host[id] = host[sorted[k + 1]];
    }
  }
  out.block.push_back('\0');  // offset 0: the empty text
  out.offsets[0] = 0;
  // Hosts are written first, each with its terminator, so every host has an offset before any tail
  // is placed.
  for (int id : order) {
    if (host[id] != id) continue;
    out.offsets[id] = (int32_t)out.block.size();
    out.block += pool.Get(id);
    out.block.push_back('\0');
  }
  for (int id : order) {
    if (host[id] == id) continue;
    int h = host[id];
    // A tail ends where its host ends and shares its terminator: "Files" in "Program Files" at
    // offset 8 gets 8 + 13 - 5 = 16.
    out.offsets[id] =
        out.offsets[h] + (int32_t)pool.Get(h).size() - (int32_t)pool.Get(id).size();
  }
  if (wantEmptyNonZero) {
    // Any terminator but the first is an empty text at a non-zero offset.
    if (out.block.size() > 1) {
      out.emptyNonZero = (int32_t)out.block.size() - 1;
    } else {
      // A block holding only the empty text has no second terminator, so one is added at offset 1.
      out.block.push_back('\0');
      out.emptyNonZero = 1;
    }
  }
  return out;
}

namespace {

// A number with a fixed name prints that name, any other as its decimal digits.
std::string VariableName(int n) {
  const char* fixed = NameOf(kFixedVariables, n);
  if (fixed) return fixed;
  return std::to_string(n);
}

}  // namespace

std::string DecodeCodedText(const std::string& coded, const LangNamer& langName) {
  std::string out;
  size_t i = 0;
  auto appendName = [&](const std::string& name, char open, char close) {
    // Braces keep a name apart from letters or digits that follow it.
    bool brace = i < coded.size() && (uint8_t)coded[i] < CodeEscape && IsIdentChar(coded[i]);
    if (open == '(' || brace) {
      out += '$';
      out += open == '(' ? '(' : '{';
      out += name;
      out += open == '(' ? ')' : '}';
    } else {
      out += '$';
      out += name;
    }
    (void)close;
  };
  while (i < coded.size()) {
    uint8_t c = (uint8_t)coded[i];
    if (c == CodeEscape && i + 1 < coded.size()) {
      out += coded[i + 1];
      i += 2;
      continue;
    }
    // A code lacking its two following bytes falls through and is printed as an ordinary byte.
    if ((c == CodeVariable || c == CodeShellFolder || c == CodeLangString) &&
        i + 2 < coded.size()) {
      uint8_t b1 = (uint8_t)coded[i + 1], b2 = (uint8_t)coded[i + 2];
      i += 3;
      if (c == CodeVariable) {
        appendName(VariableName(CodeNumber(b1, b2)), '{', '}');
      } else if (c == CodeLangString) {
        int n = CodeNumber(b1, b2);
        std::string name = langName ? langName(n) : std::string();
        appendName(name.empty() ? std::to_string(n) : name, '(', ')');
      } else {
        // An unknown folder pair still shows its two numbers.
        const ShellFolder* f = ShellFolderOf(b1, b2);
        if (f)
          appendName(f->name, '{', '}');
        else
          out += "$<folder " + std::to_string(b1) + "," + std::to_string(b2) + ">";
      }
      continue;
    }
    if (c == '$') {
      out += "$$";
    } else if (c == '\r' && i + 1 < coded.size() && coded[i + 1] == '\n') {
      out += "${CRLF}";
      ++i;
    } else if (c == '\r') {
      out += "${CR}";
    } else if (c == '\n') {
      out += "${LF}";
    } else if (c == '\t') {
      out += "${TAB}";
    } else if (c < 32) {
      static const char hex[] = "0123456789ABCDEF";
      out += "<0x";
      out += hex[c >> 4];
      out += hex[c & 15];
      out += ">";
    } else {
      out += (char)c;
    }
    ++i;
  }
  return out;
}

std::string QuoteScriptText(const std::string& text) {
  bool dq = text.find('"') != std::string::npos;
  bool sq = text.find('\'') != std::string::npos;
  if (!dq) return "\"" + text + "\"";
  if (!sq) return "'" + text + "'";
  std::string out = "\"";
  for (char c : text) {
    if (c == '"')
      out += "${QUOTE}";
    else
      out += c;
  }
  return out + "\"";
}

std::string QuotePlainText(const std::string& bytes) {
  std::string coded;
  for (char c : bytes) {
    // Bytes at or above CodeEscape would be read as codes, so each gets an escape and is copied
    // unchanged; lower bytes still take the $$, ${CR} and similar paths.
    if ((uint8_t)c >= CodeEscape) coded += (char)CodeEscape;
    coded += c;
  }
  return QuoteScriptText(DecodeCodedText(coded, nullptr));
}

}  // namespace kovac
