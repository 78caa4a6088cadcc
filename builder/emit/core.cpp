// Commands of the core instructions (engine/instr_core.cpp): flow, status
// output, the message box, texts, integers, the stack, flags, sections and
// install types, and raw instructions for testing the runtime.
#include <string>

#include "builder/emit/commands.h"
#include "builder/names.h"

namespace kovac {

namespace {

// Counts the integer conversions of a wsprintf format; -1 when a
// conversion would read something other than one integer (such as %s).
int CountIntConversions(const std::string& f) {
  // Each '%' is parsed as flag characters, digits for the width, an optional '.' with digits, one
  // optional l or h, then the type letter; for example "%08X" passes flag '0', width '8' and type
  // 'X' and counts 1.
  int count = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') continue;
    ++i;
    // "%%" is a literal percent sign and counts as no conversion.
    if (i < f.size() && f[i] == '%') continue;
    while (i < f.size() && (f[i] == '-' || f[i] == '#' || f[i] == '0' || f[i] == '+' || f[i] == ' ')) ++i;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
    if (i < f.size() && f[i] == '.') {
      ++i;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
    }
    if (i < f.size() && (f[i] == 'l' || f[i] == 'h')) ++i;
    // A format that ends inside a conversion, such as "abc%08", returns -1.
    if (i >= f.size()) return -1;
    char t = f[i];
    // Only d, i, u, x, X and c read one integer; any other type letter, such as s, makes the whole
    // result -1.
    if (t == 'd' || t == 'i' || t == 'u' || t == 'x' || t == 'X' || t == 'c')
      ++count;
    else
      return -1;
  }
  return count;
}

// A name that starts with '$' calls through a variable, so its target is resolved when the
// installer runs; any other token must be a plain identifier and is resolved as a function
// reference.
void Call(Statement& s) {
  const Token& f = s.a.Take("a function name or a variable after call");
  Operand target;
  if (!f.text.empty() && f.text[0] == '$') {
    // Variable index v is stored as -(v + 1), so index 0 becomes -1 and index 3 becomes -4; the
    // result is always negative.
    target = Operand::R(-(s.c.VarArg(f) + 1));
  } else {
    if (f.kind != TokKind::Word || !IsIdentifier(f.text)) s.Fail(f.pos, "expected a function name");
    target = Operand{Operand::Func, s.c.FunctionRef(&s.ctx, f, true)};
  }
  s.a.End();
  // Only the target operand is written; the other operands stay as Emit made them.
  s.Emit().ops[0] = target;
}

// The text of a function's position, for call $var.
void GetAddress(Statement& s) {
  Operand v = s.Var("a variable");
  const Token& f = s.a.Take("a function name");
  if (f.kind != TokKind::Word || !IsIdentifier(f.text)) s.Fail(f.pos, "expected a function name");
  // Same resolution as a direct call, but the function id goes into a FuncText operand that is
  // copied into the variable.
  int fid = s.c.FunctionRef(&s.ctx, f, true);
  s.a.End();
  Instr& in = s.Emit();
  in.ops[0] = v;
  in.ops[1] = Operand{Operand::FuncText, fid};
}

void StatusMode(Statement& s) {
  static const NamedValue modes[] = {{"list", StatusModeList},
                                     {"line", StatusModeLine},
                                     {"both", StatusModeList | StatusModeLine},
                                     {"none", StatusModeNone},
                                     {"restore", StatusModeRestore},
                                     {nullptr, 0}};
  const Token& m = s.a.Take("list, line, both, none or restore");
  int32_t mode = s.c.ConstArg(m, modes, "list, line, both, none or restore");
  // ConstArg can also yield 0 from a number, and 0 is refused because the runtime would treat it
  // as writing a status line.
  if (mode == 0) s.Fail(m.pos, "expected a mode that is not 0 (0 would write a status line)");
  s.a.End();
  // The mode goes into the second operand; the first stays as Emit made it.
  s.Emit().ops[1] = Operand::R(mode);
}

// Show commands of the details list and of the button that shows it.
void Details(Statement& s) {
  const Token& t = s.a.Take("show, hide or none");
  s.a.End();
  int32_t list, button;
  // show gives (list shown, button hidden), hide gives (list hidden, button shown), none hides
  // both.
  if (IsWord(t, "show")) {
    list = ShowShow;
    button = ShowHide;
  } else if (IsWord(t, "hide")) {
    list = ShowHide;
    button = ShowShow;
  } else if (IsWord(t, "none")) {
    list = ShowHide;
    button = ShowHide;
  } else {
    s.Fail(t.pos, "expected show, hide or none");
  }
  Instr& in = s.Emit();
  in.ops[0] = Operand::R(list);
  in.ops[1] = Operand::R(button);
}

void Message(Statement& s) {
  Args& a = s.a;
  Operand text = s.Text("the message text");
  // Consumes the style words and the silent option, so the "on" clauses must come after them.
  uint32_t flags = MessageBoxFlags(s.c, a);
  Operand answers[2] = {Operand::R(0), Operand::R(0)};
  Operand targets[2] = {Operand::R(0), Operand::R(0)};
  int n = 0;
  // At most two "on ANSWER goto LABEL" clauses are accepted; unused answer and target slots stay
  // R(0).
  while (a.TakeWord("on")) {
    // The check runs before a third clause is parsed, so the error points at that third "on".
    if (n == 2) s.Fail(a.NextPos(), "expected at most two \"on ANSWER goto LABEL\"");
    answers[n] = Operand::R(s.c.NamedArg(a.Take("an answer"), kMessageAnswers,
                                         "an answer: ok, cancel, abort, retry, ignore, yes, no, try-again or continue"));
    if (!a.TakeWord("goto")) s.Fail(a.NextPos(), "expected goto after the answer");
    targets[n] = s.c.JumpArg(s.ctx, a.Take("a label"));
    ++n;
  }
  a.End();
  Instr& in = s.Emit();
  // Operand layout: flags, text, then the two (answer, target) pairs in the order they were
  // written.
  in.ops[0] = Operand::R((int32_t)flags);
  in.ops[1] = text;
  in.ops[2] = answers[0];
  in.ops[3] = targets[0];
  in.ops[4] = answers[1];
  in.ops[5] = targets[1];
}

void Calc(Statement& s) {
  Args& a = s.a;
  Operand v = s.Var("a variable for the result");
  // The "=" is optional; its absence is not an error.
  a.TakeWord("=");
  static const NamedValue opsTable[] = {
      {"+", IntAdd}, {"-", IntSub}, {"*", IntMul},  {"/", IntDiv},  {"|", IntOr},
      {"&", IntAnd}, {"^", IntXor}, {"||", IntLogicalOr}, {"&&", IntLogicalAnd},
      {"%", IntMod}, {"<<", IntShl}, {">>", IntShr}, {nullptr, 0}};
  // y defaults to the text "0" and op to IntAdd, so "calc $x = $a" stores $a + 0.
  Operand x, y = s.ScriptText("0");
  int32_t op = IntAdd;
  // "$a+1" would read as one value: operators need spaces around them.
  for (size_t k = 0; k < a.Left(); ++k) {
    const Token* t = a.Peek(k);
    if (t->kind != TokKind::Word || t->text.size() < 2) continue;
    size_t bad = t->text.find_first_of("+*/%|&^<>", 1);
    if (bad == std::string::npos) bad = t->text.find('-', 1);
    if (bad != std::string::npos && t->text.find('$') != std::string::npos)
      s.Fail(s.c.PosIn(*t, bad), "expected spaces around the operator (calc $x = $a + 1)");
  }
  const Token& first = a.Take("a value");
  // Negation is written either as a separate "!" token or glued, as in "!$a". The glued form drops
  // the '!' and moves the column by one, so errors point at the value.
  if (IsWord(first, "!")) {
    op = IntNot;
    x = s.Int("a value after !");
  } else if (first.kind == TokKind::Word && first.text.size() > 1 && first.text[0] == '!') {
    Token rest = first;
    rest.text = first.text.substr(1);
    rest.valuePos.col += 1;
    op = IntNot;
    x = s.c.IntArg(rest);
  } else {
    x = s.c.IntArg(first);
    // With a single value the instruction copies x + 0.
    if (!a.AtEnd()) {
      const Token& o = a.Take("an operator");
      int64_t code;
      if (o.kind != TokKind::Word || !FindNamed(opsTable, o.text, &code))
        s.Fail(o.pos, "expected an operator: + - * / % | & ^ << >> && || (with spaces around it)");
      op = (int32_t)code;
      y = s.Int("a value after the operator");
    }
  }
  a.End();
  Instr& in = s.Emit();
  in.ops[0] = v;
  in.ops[1] = x;
  in.ops[2] = y;
  in.ops[3] = Operand::R(op);
}

void Format(Statement& s) {
  Operand v = s.Var("a variable for the result");
  const Token& f = s.a.Take("a format such as \"%08X\"");
  Operand value = s.Int("a value");
  s.a.End();
  std::string coded = s.c.Encode(f);
  // Only the fixed parts of the format can be checked here.
  std::string fixed;
  bool dynamic = false;
  // In the encoded text, CodeEscape is followed by one literal byte, and a byte at or above
  // CodeVariable starts a three-byte variable reference. The reference is skipped and only marks
  // the format as dynamic.
  for (size_t i = 0; i < coded.size(); ++i) {
    uint8_t c = (uint8_t)coded[i];
    if (c == CodeEscape) {
      fixed += coded[++i];
    } else if (c >= CodeVariable) {
      dynamic = true;
      i += 2;
    } else {
      fixed += (char)c;
    }
  }
  // Any non-integer conversion in the fixed text fails even when the format is dynamic. Without
  // variables exactly one conversion is required, so "%08X" passes and "%d-%d" fails. With
  // variables only a warning is given, because a variable can bring the conversion.
  int n = CountIntConversions(fixed);
  if (n < 0) s.Fail(f.pos, "expected a format whose one conversion takes a number (%d, %u, %x, %X or %c)");
  if (!dynamic && n != 1) s.Fail(f.pos, "expected a format with exactly one conversion such as %d or %08X");
  if (dynamic)
    s.c.Diag().Warning(f.pos,
                       "a format that contains variables cannot be checked here (it must hold one %d, %u, %x, %X or %c)");
  Instr& in = s.Emit();
  in.ops[0] = v;
  // The operand is the full text, variables included, not the fixed parts that were checked.
  in.ops[1] = s.c.TextArg(f);
  in.ops[2] = value;
}

void Exchange(Statement& s) {
  // Without an argument the depth is 1; a given depth must be 1 or more.
  int32_t n = 1;
  if (!s.a.AtEnd()) {
    const Token& t = s.a.Take("a depth");
    n = s.c.ConstArg(t, nullptr, "a depth of 1 or more");
    if (n < 1) s.Fail(t.pos, "expected a depth of 1 or more");
  }
  s.a.End();
  s.Emit().ops[2] = Operand::R(n);
}

int32_t SectionField(Statement& s) {
  return s.c.NamedArg(s.a.Take("a field"), kSectionFields,
                      "a field: name, types, flags, code-start, code-size or size");
}

void SectionGet(Statement& s) {
  Operand v = s.Var("a variable for the value");
  Operand sec = s.c.SectionArg(s.a.Take("a section id or number"));
  int32_t field = SectionField(s);
  s.a.End();
  Instr& in = s.Emit();
  in.ops[0] = sec;
  in.ops[1] = v;
  in.ops[2] = Operand::R(field);
}

// Word w of a section is written through selector -(w + 1); a new name is
// kept as a reference and expanded into the record's text.
void SectionSet(Statement& s) {
  Operand sec = s.c.SectionArg(s.a.Take("a section id or number"));
  int32_t field = SectionField(s);
  const Token& value = s.a.Take("the new value");
  auto fl = s.a.TakeFlags({"propagate"});
  s.a.End();
  // Setting the name uses its own form; every other field is written as an integer word.
  Instr& in = s.Emit(field == SectionWordName ? FormSectionSetName : FormSectionSetWord);
  in.ops[0] = sec;
  // For example, field 2 becomes selector -3.
  in.ops[2] = Operand::R(-field - 1);
  in.ops[3] = Operand::R(fl.count("propagate") ? 1 : 0);
  if (field == SectionWordName) {
    in.ops[1] = s.c.TextArg(value);
    // Both operands hold the same text operand.
    in.ops[4] = in.ops[1];
  } else {
    in.ops[1] = s.c.IntArg(value);
  }
}

// Any opcode with number operands, for testing the runtime.
void RawInstruction(Statement& s) {
  // Builds the instruction by hand and appends it to the current block's code, with no Emit and no
  // operand checks beyond each being a constant.
  const Token& op = s.a.Take("an opcode");
  int32_t opcode = s.c.ConstArg(op, nullptr, "an opcode number");
  Instr in;
  in.opcode = opcode;
  in.pos = s.cmd.pos;
  // At most OperandCount operands are read; further tokens are left for End.
  for (int k = 0; k < OperandCount && !s.a.AtEnd(); ++k)
    in.ops[k] = Operand::R(s.c.ConstArg(s.a.Take("an operand"), nullptr, "a raw operand number"));
  s.a.End();
  // The opcode is checked only after all operands are parsed.
  if (opcode == OpReturn) s.Fail(op.pos, "expected an opcode other than 1 (use return)");
  s.c.Prog().blocks[s.ctx.block].code.push_back(in);
}

}  // namespace

// Style words are OR-ed together until the first token that is not a style name. A value no larger
// than MessageButtonsMask counts as a set of buttons, and one with icon-mask bits counts as an
// icon. Only these two kinds are limited to one each.
uint32_t MessageBoxFlags(Compiler& c, Args& a) {
  uint32_t style = 0;
  bool buttons = false, icon = false;
  while (const Token* t = a.Peek()) {
    int64_t v;
    if (t->kind != TokKind::Word || !FindNamed(kMessageStyles, t->text, &v)) break;
    // Consumes the token that was just peeked.
    a.Take("");
    if ((uint32_t)v <= MessageButtonsMask) {
      if (buttons) c.Fail(t->pos, "expected one set of buttons");
      buttons = true;
    } else if ((uint32_t)v & MessageIconMask) {
      if (icon) c.Fail(t->pos, "expected one icon");
      icon = true;
    }
    style |= (uint32_t)v;
  }
  // The answer for a silent run defaults to the style's default answer. silent=ask stores 0, and
  // any other value must name an answer; the result is packed above SilentAnswerShift.
  int32_t silent = MessageDefaultAnswer(style);
  if (const Token* s = a.Option("silent"))
    silent = s->text == "ask" ? 0 : c.NamedArg(*s, kMessageAnswers, "an answer or ask");
  return style | ((uint32_t)silent << SilentAnswerShift);
}

const std::vector<Command>& CoreCommands() {
  using K = ArgKind;
  // Built once on the first call and returned by reference. "set" and "substring" share
  // FormStrCopy: substring writes its length into ops[2] and its start into ops[3], while set
  // fixes both at 0. get-address also uses FormStrCopy with a FuncText source.
  static const std::vector<Command> commands = {
      // Flow.
      {"nop", FormNop},
      {"return", FormReturn},
      {"goto", FormJump, nullptr, {Arg(K::Target, 0, "a label or a variable after goto")}},
      {"call", FormCall, Call, {Arg(K::Target, 0, "")}},
      {"abort", FormAbort, nullptr, {OptionalArg(K::Text, 0, "a status text")}},
      {"quit", FormQuit},
      // Status output and the install-files page.
      {"status", FormStatus, nullptr, {Arg(K::Text, 0, "a status text")}},
      {"status-mode", FormStatusMode, StatusMode},
      {"sleep", FormSleep, nullptr, {Arg(K::Integer, 0, "a time in milliseconds")}},
      {"bring-to-front", FormBringToFront},
      {"details", FormShowDetails, Details},
      // Message box.
      {"message", FormMessageBox, Message},
      // Texts.
      {"set",
       FormStrCopy,
       nullptr,
       {Arg(K::Variable, 0, "a variable"), OptionalArg(K::Literal, -1, "="), Arg(K::Text, 1, "a text")},
       {Is(2, 0), Is(3, 0)}},
      {"substring",
       FormStrCopy,
       nullptr,
       {Arg(K::Variable, 0, "a variable for the result"), Arg(K::Text, 1, "a text"),
        Arg(K::Integer, 3, "the start position"), OptionalArg(K::Integer, 2, "the length")}},
      {"get-address", FormStrCopy, GetAddress},
      {"length",
       FormStrLen,
       nullptr,
       {Arg(K::Variable, 0, "a variable for the length"), Arg(K::Text, 1, "a text")}},
      {"read-env",
       FormReadEnv,
       nullptr,
       {Arg(K::Variable, 0, "a variable for the result"), Arg(K::Text, 1, "an environment variable name")}},
      {"expand-env",
       FormExpandEnv,
       nullptr,
       {Arg(K::Variable, 0, "a variable for the result"), Arg(K::Text, 1, "a text with %NAME% references")}},
      {"calc", FormIntOp, Calc},
      {"format",
       FormIntFormat,
       Format,
       {Arg(K::Variable, 0, ""), Arg(K::Text, 1, ""), Arg(K::Integer, 2, "")}},
      {"push", FormPush, nullptr, {Arg(K::Text, 0, "a text")}},
      {"pop", FormPop, nullptr, {Arg(K::Variable, 0, "a variable")}},
      {"exchange", FormExchange, Exchange, {Arg(K::Number, 2, "")}},
      // Flags: exit-code and clear-errors are set-flag with a fixed entry.
      {"exit-code", FormSetFlag, nullptr, {Arg(K::Integer, 1, "an exit code")}, {Is(0, ExitCode)}},
      {"clear-errors", FormSetFlag, nullptr, {}, {Is(0, ErrorCount), IsText(1, "0")}},
      {"set-flag",
       FormSetFlag,
       nullptr,
       {Arg(K::FlagEntry, 0, "a flag name"), Arg(K::Integer, 1, "a value")}},
      {"get-flag", FormGetFlag, nullptr, {Arg(K::Variable, 0, "a variable"), Arg(K::FlagEntry, 1, "a flag name")}},
      // Sections and install types.
      {"section-get", FormSectionGet, SectionGet},
      {"section-set", FormSectionSetWord, SectionSet},
      {"install-type-name",
       FormGetInstallTypeName,
       nullptr,
       {Arg(K::Variable, 1, "a variable for the name"), Arg(K::InstallType, 0, "an install type")}},
      {"set-install-type-name",
       FormSetInstallTypeName,
       nullptr,
       {Arg(K::InstallType, 0, "an install type"), Arg(K::TextNonZero, 1, "the new name")}},
      {"get-install-type",
       FormGetInstallType,
       nullptr,
       {Arg(K::Variable, 1, "a variable for the install type")},
       {BaseText(0, "0")}},
      {"set-install-type", FormSetInstallType, nullptr, {Arg(K::InstallType, 0, "an install type")}},
      // Raw instructions, for testing the runtime.
      {"raw-instruction", FormNone, RawInstruction},
  };
  return commands;
}

}  // namespace kovac
