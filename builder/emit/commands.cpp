// The command table as a whole: finding a word's command, and compiling
// the commands that are described by their words alone.
#include "builder/emit/commands.h"

#include <unordered_map>

#include "builder/names.h"

namespace kovac {

Instr& Statement::Emit() { return Emit(command.form); }

// The fixed operands, both identifying and base, are written only when the form is the command's
// own; another form gets none of them. Base values must be in place here because CompileCommand
// later adds flag-word bits to them.
Instr& Statement::Emit(FormId form) {
  Instr& in = c.Emit(ctx, form, cmd.pos);
  if (form == command.form)
    for (const CommandOperand& o : command.operands)
      in.ops[o.slot] = o.text ? ScriptText(o.text) : Operand::R(o.value);
  return in;
}

Operand Statement::Root() {
  // The next word is taken and looked up by name in kRootKeys.
  return Operand::R(c.NamedArg(a.Take("a registry root such as HKLM"), kRootKeys,
                               "a registry root: HKCR, HKCU, HKLM, HKU, HKCC or HKCTX"));
}

// The token gets the command's own position and is marked substituted, so anything reported about
// the text points at the command.
Operand Statement::ScriptText(const char* text) {
  Token t;
  t.text = text;
  t.pos = cmd.pos;
  t.substituted = true;  // positions inside it would point nowhere
  return c.TextArg(t);
}

const std::vector<const Command*>& AllCommands() {
  // Built once on first call. Its family-by-family order decides which command the lister picks
  // when several fit.
  static const std::vector<const Command*> all = [] {
    std::vector<const Command*> out;
    for (const std::vector<Command>* family :
         {&CoreCommands(), &ExtractCommands(), &FileCommands(), &RegistryCommands(), &HandleCommands(),
          &WindowCommands(), &ProcessCommands(), &UninstallerCommands()})
      for (const Command& c : *family) out.push_back(&c);
    return out;
  }();
  return all;
}

const Command* FindCommand(const std::string& word) {
  static const std::unordered_map<std::string, const Command*> index = [] {
    std::unordered_map<std::string, const Command*> out;
    // emplace keeps the first command for a word, so for a duplicate word the earlier family wins.
    for (const Command* c : AllCommands()) out.emplace(c->word, c);
    return out;
  }();
  auto it = index.find(word);
  return it == index.end() ? nullptr : it->second;
}

namespace {

// The operand a word of the command compiles to.
Operand ArgOperand(Statement& s, const ArgSpec& arg, const Token& t) {
  Compiler& c = s.c;
  switch (arg.kind) {
    case ArgKind::Text:
      return c.TextArg(t);
    case ArgKind::TextNonZero:
      return c.TextArgNonZero(t);
    case ArgKind::Integer:
      return c.IntArg(t, arg.symbols);
    case ArgKind::Number:
      return Operand::R(c.ConstArg(t, nullptr, arg.what));
    case ArgKind::Variable:
      return Operand::R(c.VarArg(t));
    case ArgKind::FlagEntry:
      return Operand::R(c.FlagArg(t, "a flag name such as exit-code or a number from 0 to 12"));
    case ArgKind::Root:
      return Operand::R(
          c.NamedArg(t, kRootKeys, "a registry root: HKCR, HKCU, HKLM, HKU, HKCC or HKCTX"));
    case ArgKind::Target:
      return c.JumpArg(s.ctx, t);
    case ArgKind::Section:
      return c.SectionArg(t);
    case ArgKind::InstallType:
      return c.TypeArg(t);
    case ArgKind::Word:
    case ArgKind::Literal:
      break;
  }
  return Operand::R(0);
}

// The operand of an optional word that was left out.
Operand LeftOut(Statement& s, const ArgSpec& arg) {
  // A fallback text is compiled as script text. Otherwise a variable gets -1 and anything else 0,
  // the values the lister reads as left out.
  if (arg.fallback) return s.ScriptText(arg.fallback);
  return Operand::R(arg.kind == ArgKind::Variable ? -1 : 0);
}

}  // namespace

void CompileCommand(Statement& s) {
  const Command& command = s.command;
  // A command with its own compiler handles the whole statement.
  if (command.compile) {
    command.compile(s);
    return;
  }
  // The flag words are gathered first so an optional argument can tell a flag word from a value.
  std::vector<const char*> words;
  for (const ArgSpec& arg : command.args)
    if (arg.kind == ArgKind::Word) words.push_back(arg.what);
  auto nextIsWord = [&] {
    const Token* t = s.a.Peek();
    if (!t || t->kind != TokKind::Word) return false;
    for (const char* w : words)
      if (t->text == w) return true;
    return false;
  };
  struct Filled {
    int slot;
    Operand value;
  };
  std::vector<Filled> filled;
  for (const ArgSpec& arg : command.args) {
    if (arg.kind == ArgKind::Word) continue;
    if (arg.kind == ArgKind::Literal) {
      s.a.TakeWord(arg.what);
      continue;
    }
    // An optional argument is left out when the line ends or the next word is one of the command's
    // flag words, so flags may directly follow the last given argument.
    if (arg.optional && (s.a.AtEnd() || nextIsWord())) {
      filled.push_back({arg.slot, LeftOut(s, arg)});
      continue;
    }
    // Operands are held in filled rather than written at once. The instruction is appended only
    // after every word has been read and End has checked the line.
    filled.push_back({arg.slot, ArgOperand(s, arg, s.a.Take(arg.what))});
  }
  std::set<std::string> given;
  // Flag words are read only after all positional arguments.
  if (!words.empty()) given = s.a.TakeFlags(words);
  s.a.End();
  Instr& in = s.Emit();
  for (const Filled& f : filled) in.ops[f.slot] = f.value;
  for (const ArgSpec& arg : command.args)
    if (arg.kind == ArgKind::Word && given.count(arg.what))
      in.ops[arg.slot] = Operand::R(in.ops[arg.slot].value | arg.bits);
}

}  // namespace kovac
