/*
 * Splits the tokens of one statement line, from index start onward, into positional tokens kept in
 * order and key=value options kept by key. The statement's compiler then takes them one at a time
 * through Take, TakeWord, TakeFlags and Option, which advance a shared cursor and record which
 * option keys were looked up. End must come last: it reports the first positional token nobody
 * took and every option whose key was never passed to Option, with a spelling hint drawn from the
 * keys that were asked for.
 */
#include "builder/args.h"

#include "builder/spelling.h"

#include "builder/compiler.h"

namespace kovac {

Args::Args(Compiler& c, const Line& line, size_t start, const char* command)
    : c_(c), command_(command) {
  for (size_t k = start; k < line.tokens.size(); ++k) {
    const Token& t = line.tokens[k];
    if (t.kind == TokKind::Option) {
      // A key seen a second time is reported at the later token's position.
      if (options_.count(t.key))
        c_.Fail(t.pos, "option " + t.key + "= is given twice");
      options_[t.key] = &t;
    } else {
      positional_.push_back(&t);
    }
  }
  if (!line.tokens.empty()) {
    const Token& last = line.tokens.back();
    endPos_ = last.pos;
    // Width of the last token as written: an option adds its key and the "=", and quotes add two.
    // For example, an option token at column 10 with key "mode" and quoted text "fast" gives 4 + 4
    // + 1 + 2 = 11, so endPos_ becomes column 22.
    size_t len = last.text.size() + (last.kind == TokKind::Option ? last.key.size() + 1 : 0) +
                 (last.quoted ? 2 : 0);
    endPos_.col += (int)len + 1;
  }
}

const Token* Args::Peek(size_t ahead) const {
  return next_ + ahead < positional_.size() ? positional_[next_ + ahead] : nullptr;
}

const Token& Args::Take(const std::string& what) {
  // Once the positional tokens run out, a missing word is reported just past the end of the line.
  if (next_ >= positional_.size()) c_.Fail(endPos_, "expected " + what);
  return *positional_[next_++];
}

bool Args::TakeWord(const char* w) {
  const Token* t = Peek();
  if (t && t->kind == TokKind::Word && t->text == w) {
    ++next_;
    return true;
  }
  return false;
}

bool Args::NextIsWord(std::initializer_list<const char*> words) const {
  const Token* t = Peek();
  if (!t || t->kind != TokKind::Word) return false;
  for (const char* w : words)
    if (t->text == w) return true;
  return false;
}

std::set<std::string> Args::TakeFlags(std::initializer_list<const char*> allowed) {
  return TakeFlags(std::vector<const char*>(allowed));
}

std::set<std::string> Args::TakeFlags(const std::vector<const char*>& allowed) {
  std::set<std::string> out;
  // Stops without consuming at the first option-free token that is quoted or not in allowed, so
  // later words stay for Take.
  while (const Token* t = Peek()) {
    if (t->kind != TokKind::Word) break;
    bool ok = false;
    for (const char* a : allowed) ok = ok || t->text == a;
    if (!ok) break;
    if (out.count(t->text)) c_.Fail(t->pos, "\"" + t->text + "\" is given twice");
    out.insert(t->text);
    ++next_;
  }
  return out;
}

void Args::End() {
  if (next_ < positional_.size()) {
    const Token* t = positional_[next_];
    c_.Fail(t->pos, std::string("expected the end of the line after ") + command_ +
                        " (found \"" + t->text + "\")");
  }
  // Each option whose key never went through Option() is reported, including options that were
  // given but not asked for by this command.
  for (auto& [key, tok] : options_) {
    if (!usedOptions_.count(key))
      c_.Fail(tok->pos, "unknown option " + key + "= for " + command_ + DidYouMean(key, askedOptions_, "", "="));
  }
}

const Token* Args::Option(const char* key) {
  // The key is recorded even when it is absent, so End can suggest it as a spelling for a mistyped
  // option.
  askedOptions_.push_back(key);
  auto it = options_.find(key);
  if (it == options_.end()) return nullptr;
  usedOptions_.insert(key);
  return it->second;
}

}  // namespace kovac
