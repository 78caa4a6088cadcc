// Code statements: flow control (labels, goto, call, if, while), and one
// command per instruction of the runtime. Each command turns its words into
// the operands of one instruction (sometimes two).
#include <algorithm>
#include <cstring>

#include "builder/compiler.h"
#include "builder/languages.h"
#include "builder/names.h"

namespace kovac {

namespace {

// Accepts a label or function name: the first character must pass IsIdentStart, and every
// character must be an identifier character, '-' or '.'. So "step-2.a" passes, while "" and "-x"
// fail. The loop checks s[0] a second time, which does no harm.
bool IsIdent(const std::string& s) {
  if (s.empty() || !IsIdentStart(s[0])) return false;
  for (char c : s)
    if (!IsIdentChar(c) && c != '-' && c != '.') return false;
  return true;
}

// A raw 0 means "go on with the next instruction". EmitTest's isNext tests for exactly this, so
// every test and jump target that has no label falls through.
Operand Next() { return Operand::R(0); }
// Refers to a label by its index in the current block's labels list, not by an instruction index.
// Where the label finally sits is known only once PlaceLabel or a definition sets it.
Operand LabelOp(int id) { return Operand{Operand::Label, id}; }

// Counts the integer conversions of a wsprintf format; -1 when a
// conversion would read something other than one integer (such as %s).
int CountIntConversions(const std::string& f) {
  // Trace of "%08X": the flag loop skips '0', the width loop skips '8' and 'X' counts, giving 1.
  // "a%%b" gives 0, and "%s" or "%5.2f" gives -1.
  int count = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') continue;
    ++i;
    // "%%" prints a percent sign and reads no argument, so it is not counted.
    if (i < f.size() && f[i] == '%') continue;
    while (i < f.size() && (f[i] == '-' || f[i] == '#' || f[i] == '0' || f[i] == '+' || f[i] == ' ')) ++i;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
    if (i < f.size() && f[i] == '.') {
      ++i;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
    }
    // One l or h length modifier is allowed, so "%lu" and "%hx" still count as one integer
    // conversion.
    if (i < f.size() && (f[i] == 'l' || f[i] == 'h')) ++i;
    // A format that ends after a '%' or its flags, such as "50%" or "%08", has no conversion
    // letter and is refused.
    if (i >= f.size()) return -1;
    char t = f[i];
    if (t == 'd' || t == 'i' || t == 'u' || t == 'x' || t == 'X' || t == 'c')
      ++count;
    else
      return -1;
  }
  return count;
}

// Virtual-key code of a hotkey key name (A-Z, 0-9, F1-F24 and a few names).
int HotkeyKey(const std::string& k) {
  // A single letter or digit is returned as its upper-case ASCII code. For A-Z and 0-9 this equals
  // the Windows virtual-key code, so "k" gives 'K'. Any other single character gives -1.
  if (k.size() == 1) {
    char c = k[0];
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
    return -1;
  }
  // u is an upper-case copy, so "f5", "Home" and "pageup" match the same as "F5", "HOME" and
  // "PAGEUP".
  std::string u;
  for (char c : k) u += (char)((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
  // Function keys follow 0x6F + n. So "F1" gives 0x70, "F5" gives 0x74 and "F24" gives 0x87. "F0",
  // "F25" and "FX" give -1. A lone "F" never gets here because it is handled as a letter above.
  if (u[0] == 'F' && u.size() <= 3) {
    int n = 0;
    for (size_t i = 1; i < u.size(); ++i) {
      if (u[i] < '0' || u[i] > '9') return -1;
      n = n * 10 + (u[i] - '0');
    }
    if (n >= 1 && n <= 24) return 0x6F + n;
    return -1;
  }
  // Named keys not covered by the letter, digit and F rules. The nullptr entry ends the table for
  // FindNamed.
  static const NamedValue keys[] = {
      {"SPACE", 0x20}, {"PAGEUP", 0x21}, {"PAGEDOWN", 0x22}, {"END", 0x23},
      {"HOME", 0x24},  {"LEFT", 0x25},   {"UP", 0x26},       {"RIGHT", 0x27},
      {"DOWN", 0x28},  {"INSERT", 0x2D}, {"DELETE", 0x2E},   {nullptr, 0}};
  int64_t v;
  if (FindNamed(keys, u, &v)) return (int)v;
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Blocks and labels
// ---------------------------------------------------------------------------

int Compiler::NewBlock(const std::string& what) {
  // Appends an empty CodeBlock. The returned index is what CodeCtx::block holds while statements
  // are compiled into it.
  CodeBlock b;
  b.what = what;
  prog_.blocks.push_back(b);
  return (int)prog_.blocks.size() - 1;
}

// The returned reference lets callers fill in operands. It stays valid only until the next Emit on
// the same block, because push_back may reallocate. Every caller therefore finishes one Instr
// before emitting the next.
Instr& Compiler::Emit(CodeCtx& ctx, int opcode, const SourcePos& pos) {
  std::vector<Instr>& code = prog_.blocks[ctx.block].code;
  Instr in;
  in.opcode = opcode;
  in.pos = pos;
  code.push_back(in);
  return code.back();
}

// Labels belong to one block and are numbered in order of creation. Labels the compiler makes for
// if and while pass an empty name, so they never clash with a script's labels, which live in
// ctx.labels.
int Compiler::NewLabel(CodeCtx& ctx, const std::string& name, const SourcePos& pos) {
  std::vector<LabelInfo>& labels = prog_.blocks[ctx.block].labels;
  LabelInfo l;
  l.name = name;
  l.pos = pos;
  labels.push_back(l);
  return (int)labels.size() - 1;
}

// Binds the label to the index the next emitted instruction will get. A label placed at the very
// end of a block points at the OpReturn that CloseBlock adds.
void Compiler::PlaceLabel(CodeCtx& ctx, int label) {
  prog_.blocks[ctx.block].labels[label].index = (int)prog_.blocks[ctx.block].code.size();
}

// One label per name and block, shared by its definition and its uses. A goto can therefore come
// before "name:" and is resolved by the same id. For a definition, the token holds the trailing
// colon, which is cut off before the name is checked.
int Compiler::UserLabel(CodeCtx& ctx, const Token& t, bool define) {
  std::string name = define ? t.text.substr(0, t.text.size() - 1) : t.text;
  if (!IsIdent(name)) Fail(t.pos, "expected a label name (letters, digits, _, - and .)");
  auto it = ctx.labels.find(name);
  int id;
  if (it == ctx.labels.end()) {
    id = NewLabel(ctx, name, t.pos);
    ctx.labels[name] = id;
    // usePos keeps where the name first appeared, whether that was a use or the definition. pos is
    // moved to the definition when there is one.
    prog_.blocks[ctx.block].labels[id].usePos = t.pos;
  } else {
    id = it->second;
  }
  LabelInfo& l = prog_.blocks[ctx.block].labels[id];
  if (define) {
    // An index of 0 or more means the label was already placed. A second "name:" fails, and the
    // message quotes the line of the first definition.
    if (l.index >= 0)
      Fail(t.pos, "label " + name + " is already defined on line " + std::to_string(l.pos.line));
    l.index = (int)prog_.blocks[ctx.block].code.size();
    l.pos = t.pos;
  } else {
    l.used = true;
  }
  return id;
}

// A variable target becomes the raw value -(v+1), so variable 0 gives -1 and variable 5 gives -6.
// This keeps raw 0 free to mean "next". Anything else must be a word and is taken as a user label.
Operand Compiler::JumpArg(CodeCtx& ctx, const Token& t) {
  if (!t.text.empty() && t.text[0] == '$') return Operand::R(-(VarArg(t) + 1));
  if (t.kind != TokKind::Word) Fail(t.pos, "expected a label name or a variable");
  return LabelOp(UserLabel(ctx, t, false));
}

// Compiles statements until a line that closes the block and returns that line's index without
// consuming it; callers then move cur_ past it. Each failed statement is caught so the rest of the
// block is still checked. If the failed line had opened a block, its lines are skipped so the
// braces stay matched. After too many errors, FatalError stops the whole compile.
size_t Compiler::CodeBody(CodeCtx& ctx, const Line& opener) {
  while (cur_ < lines_.size()) {
    if (diag_.TooMany()) throw FatalError();
    const Line& line = lines_[cur_];
    if (ClosesBlock(line)) return cur_;
    // cur_ moves past this line before the statement is compiled, because nested if and while
    // statements read their own body lines from cur_.
    ++cur_;
    try {
      CodeStatement(ctx, line);
    } catch (const StatementError&) {
      if (OpensBlock(line)) cur_ = SkipBlockLines(lines_, cur_);
    }
  }
  Fail(opener.tokens.front().pos, "expected } to close the block opened here");
}

// Every block compiled this way ends with OpReturn, placed at the position of its closing brace.
// Only "}" may stand on that line.
void Compiler::CloseBlock(CodeCtx& ctx, size_t closing) {
  cur_ = closing + 1;
  const Line& l = lines_[closing];
  Emit(ctx, OpReturn, l.tokens.front().pos);
  if (l.tokens.size() > 1) Fail(l.tokens[1].pos, "expected the end of the line after }");
}

// The order of checks matters. Labels, if, while and break/continue are tried before the "::"
// plug-in form and before the table of instructions in Instruction.
void Compiler::CodeStatement(CodeCtx& ctx, const Line& line) {
  const Token& cmd = line.tokens.front();
  // A line must start with a word; a line that starts with a quoted string is refused here.
  if (cmd.kind != TokKind::Word) Fail(cmd.pos, "expected a command, found a string");
  const std::string& w = cmd.text;
  // Only a line made of one word such as "done:" defines a label. The size check keeps a lone ":"
  // from being read as an empty label name.
  if (line.tokens.size() == 1 && w.size() > 1 && w.back() == ':') {
    UserLabel(ctx, cmd, true);
    return;
  }
  if (w == "if") {
    IfStatement(ctx, line, 0);
    return;
  }
  if (w == "while") {
    WhileStatement(ctx, line);
    return;
  }
  // break jumps to the end label of the innermost while, and continue jumps to its top label,
  // where the condition is tested again.
  if (w == "break" || w == "continue") {
    Args a(*this, line, 1, w.c_str());
    a.End();
    if (ctx.loops.empty()) Fail(cmd.pos, w + " is only allowed inside a while block");
    Instr& in = Emit(ctx, OpJump, cmd.pos);
    in.ops[0] = LabelOp(w == "break" ? ctx.loops.back().end : ctx.loops.back().top);
    return;
  }
  // else is only valid on the line that closes an if, and that line is handled by IfStatement, so
  // else or { starting a line is an error.
  if (w == "else" || w == "{")
    Fail(cmd.pos, "unexpected " + w + " (expected } else { on the line that closes the if block)");
  // Any other command that ends its line with { cannot open a block.
  if (OpensBlock(line))
    Fail(line.tokens.back().pos, "unexpected { (only if, while, section, function and on open blocks)");
  if (w.find("::") != std::string::npos) {  // NAME::FUNCTION, plugin_calls.cpp
    PluginCall(ctx, line);
    return;
  }
  Args a(*this, line, 1, w.c_str());
  Instruction(ctx, cmd, a, line);
}

// start is the index of the "if" token. It is 0 for a plain if and 2 when IfStatement reads "}
// else if ..." on a closing line.
void Compiler::IfStatement(CodeCtx& ctx, const Line& line, size_t start) {
  const Token& ifTok = line.tokens[start];
  Args a(*this, line, start + 1, "if");
  Cond c = ParseCond(ctx, a);
  // The goto form compiles to a single test instruction, with no block. Without "else goto", a
  // false condition falls through to the next line.
  if (a.TakeWord("goto")) {
    Operand t = JumpArg(ctx, a.Take("a label after goto"));
    Operand f = Next();
    if (a.TakeWord("else")) {
      if (!a.TakeWord("goto")) Fail(a.Peek() ? a.Peek()->pos : a.EndPos(), "expected goto after else");
      f = JumpArg(ctx, a.Take("a label after goto"));
    }
    a.End();
    EmitTest(ctx, c, t, f);
    return;
  }
  if (!a.TakeWord("{"))
    Fail(a.Peek() ? a.Peek()->pos : a.EndPos(), "expected { or goto after the condition");
  a.End();
  // Block form: the test falls through into the body when the condition is true and jumps to
  // elseLabel when it is false.
  int elseLabel = NewLabel(ctx, "", ifTok.pos);
  EmitTest(ctx, c, Next(), LabelOp(elseLabel));
  // CodeBody returns the index of the closing line; cur_ is moved past it here.
  size_t closing = CodeBody(ctx, line);
  cur_ = closing + 1;
  const Line& cl = lines_[closing];
  // A closing line with only "}" means there is no else part, so elseLabel simply marks the code
  // after the body.
  if (cl.tokens.size() == 1) {
    PlaceLabel(ctx, elseLabel);
    return;
  }
  if (!IsWord(cl.tokens[1], "else"))
    Fail(cl.tokens[1].pos, "expected else or the end of the line after }");
  // With an else part, the true branch ends in a jump to endLabel over the else code. elseLabel is
  // then placed at the start of the else code. So "if C { A } else { B }" lays out as: test(false
  // to else), A, jump end, else: B, end:.
  int endLabel = NewLabel(ctx, "", cl.tokens[1].pos);
  Instr& jump = Emit(ctx, OpJump, cl.tokens[1].pos);
  jump.ops[0] = LabelOp(endLabel);
  PlaceLabel(ctx, elseLabel);
  if (cl.tokens.size() == 3 && IsWord(cl.tokens[2], "{")) {
    size_t closing2 = CodeBody(ctx, cl);
    cur_ = closing2 + 1;
    const Line& cl2 = lines_[closing2];
    if (cl2.tokens.size() > 1)
      Fail(cl2.tokens[1].pos, "expected the end of the line after } (an else block ends the if)");
  } else if (cl.tokens.size() >= 3 && IsWord(cl.tokens[2], "if")) {
    IfStatement(ctx, cl, 2);
  } else {
    Fail(cl.tokens.size() > 2 ? cl.tokens[2].pos : cl.tokens[1].pos, "expected { or if after else");
  }
  // Placed after the whole else part, whichever form it took.
  PlaceLabel(ctx, endLabel);
}

// Layout: top: test (false jumps to end); body; jump top; end:. break and continue use the same
// two labels.
void Compiler::WhileStatement(CodeCtx& ctx, const Line& line) {
  Args a(*this, line, 1, "while");
  Cond c = ParseCond(ctx, a);
  if (!a.TakeWord("{")) Fail(a.Peek() ? a.Peek()->pos : a.EndPos(), "expected { after the condition");
  a.End();
  Loop loop{NewLabel(ctx, "", line.pos), NewLabel(ctx, "", line.pos)};
  PlaceLabel(ctx, loop.top);
  EmitTest(ctx, c, Next(), LabelOp(loop.end));
  // The loop is on ctx.loops only while its body compiles, so a break after the closing brace
  // belongs to an outer loop or fails.
  ctx.loops.push_back(loop);
  size_t closing = CodeBody(ctx, line);
  ctx.loops.pop_back();
  cur_ = closing + 1;
  const Line& cl = lines_[closing];
  Instr& jump = Emit(ctx, OpJump, cl.tokens.front().pos);
  jump.ops[0] = LabelOp(loop.top);
  PlaceLabel(ctx, loop.end);
  // The labels are already placed before the trailing tokens are checked, so an error here still
  // leaves a well-formed loop.
  if (cl.tokens.size() > 1) Fail(cl.tokens[1].pos, "expected the end of the line after }");
}

// ---------------------------------------------------------------------------
// Conditions
// ---------------------------------------------------------------------------

Compiler::Cond Compiler::ParseCond(CodeCtx& ctx, Args& a) {
  (void)ctx;
  // slot[k] says which target operand k receives: 1 for the true target, 2 for the false one, 0 to
  // keep ops[k]. EmitTest fills these in once the targets are known.
  Cond c;
  while (a.TakeWord("not")) c.negate = !c.negate;
  const Token& first = a.Take("a condition");
  c.pos = first.pos;
  // Every operand starts as raw 0, the "next instruction" value. Any operand a form does not set
  // stays a fall-through.
  for (Operand& o : c.ops) o = Operand::R(0);
  if (first.kind == TokKind::Word) {
    const std::string& w = first.text;
    // "exists PATTERN" puts the file in ops[0], the target when it matches in ops[1] and the other
    // target in ops[2].
    if (w == "exists") {
      c.opcode = OpIfFileExists;
      c.ops[0] = TextArg(a.Take("a file or pattern after exists"));
      c.slot[1] = 1;
      c.slot[2] = 2;
      return c;
    }
    // errors, flag and silent all become OpIfFlag, with the entry in ops[2] and a mask in ops[3].
    // flag and silent use mask -1, and errors uses entry 2 with mask 0. ops[0] and ops[1] receive
    // the true and false targets.
    if (w == "errors" || w == "flag" || w == "silent") {
      int32_t entry = 2, mask = 0;  // "errors" tests and clears the error count
      if (w == "flag") {
        const Token& f = a.Take("a flag name such as reboot-pending");
        entry = ConstArg(f, kExecFlags, "a flag name such as reboot-pending or a number from 0 to 12");
        // Named or numeric flags must lie in 0 to ExecFlagCount-1.
        if (entry < 0 || entry >= ExecFlagCount) Fail(f.pos, "expected a flag number from 0 to 12");
        mask = -1;
      } else if (w == "silent") {
        entry = SilentRun;
        mask = -1;
      }
      c.opcode = OpIfFlag;
      c.ops[2] = Operand::R(entry);
      c.ops[3] = Operand::R(mask);
      c.slot[0] = 1;
      c.slot[1] = 2;
      return c;
    }
    if (w == "window") {
      c.opcode = OpIfWindow;
      c.ops[0] = IntArg(a.Take("a window handle after window"));
      c.slot[1] = 1;
      c.slot[2] = 2;
      return c;
    }
    // Syntax: answer ANSWER to TEXT [styles] [silent=ANSWER|ask]. The whole box becomes the
    // condition, true when the user gives ANSWER.
    if (w == "answer") {
      const Token& ans = a.Take("an answer such as yes after answer");
      int32_t answer = NamedArg(ans, kMessageAnswers,
                                "an answer: ok, cancel, abort, retry, ignore, yes, no, try-again or continue");
      if (!a.TakeWord("to")) Fail(a.Peek() ? a.Peek()->pos : a.EndPos(), "expected to after the answer");
      const Token& text = a.Take("the message text");
      uint32_t style = 0;
      bool buttons = false, icon = false;
      while (const Token* t = a.Peek()) {
        int64_t v;
        // Style words are read until the first word that is not in kMessageStyles. Values up to 6
        // count as a set of buttons and values from 0x10 to 0x40 as an icon, and only one of each
        // is allowed. All values are OR'd into style.
        if (t->kind != TokKind::Word || !FindNamed(kMessageStyles, t->text, &v)) break;
        a.Take("");
        if (v <= 6) {
          if (buttons) Fail(t->pos, "expected one set of buttons");
          buttons = true;
        } else if (v >= 0x10 && v <= 0x40) {
          if (icon) Fail(t->pos, "expected one icon");
          icon = true;
        }
        style |= (uint32_t)v;
      }
      // The silent answer is packed above SilentAnswerShift in ops[0]. By default it comes from
      // MessageDefaultAnswer for the style. silent=ask stores 0, and any other value must name an
      // answer.
      int32_t silent = MessageDefaultAnswer(style);
      if (const Token* s = a.Option("silent"))
        silent = s->text == "ask" ? 0 : NamedArg(*s, kMessageAnswers, "an answer or ask");
      // message makes EmitTest take its message-box path. That path puts the answer's jump target
      // into ops[3], next to the answer in ops[2].
      c.opcode = OpMessageBox;
      c.message = true;
      c.ops[0] = Operand::R((int32_t)(style | ((uint32_t)silent << SilentAnswerShift)));
      c.ops[1] = TextArg(text);
      c.ops[2] = Operand::R(answer);
      return c;
    }
  }
  const Token& op = a.Take("is, ==, !=, <, <=, > or >= after the first value");
  // Syntax: A is [not] [exactly] B. This is a text comparison, with ops[4] 1 for exactly. "is not"
  // flips negate, so "not A is not B" is the same as "A is B".
  if (IsWord(op, "is")) {
    bool neg = a.TakeWord("not");
    bool exact = a.TakeWord("exactly");
    const Token& second = a.Take("the text to compare with");
    c.opcode = OpStrCompare;
    c.ops[0] = TextArg(first);
    c.ops[1] = TextArg(second);
    c.ops[4] = Operand::R(exact ? 1 : 0);
    c.slot[2] = 1;
    c.slot[3] = 2;
    if (neg) c.negate = !c.negate;
    return c;
  }
  static const char* const ops[] = {"==", "!=", "<", "<=", ">", ">="};
  // For each operator: which target equal, less and greater go to.
  static const int slots[6][3] = {{1, 2, 2}, {2, 1, 1}, {2, 1, 2}, {1, 1, 2}, {2, 2, 1}, {1, 2, 1}};
  int k = -1;
  // The six operator words are distinct, so at most one matches and k is its row.
  for (int i = 0; i < 6; ++i)
    if (IsWord(op, ops[i])) k = i;
  if (k < 0)
    Fail(op.pos, "expected is, ==, !=, <, <=, > or >= after the first value, found \"" + op.text + "\"");
  const Token& second = a.Take("the number to compare with");
  c.opcode = OpIntCompare;
  c.ops[0] = IntArg(first);
  c.ops[1] = IntArg(second);
  // An optional trailing "unsigned" sets ops[5] to 1, asking for an unsigned comparison.
  c.ops[5] = Operand::R(a.TakeWord("unsigned") ? 1 : 0);
  c.slot[2] = slots[k][0];
  c.slot[3] = slots[k][1];
  c.slot[4] = slots[k][2];
  return c;
}

void Compiler::EmitTest(CodeCtx& ctx, const Cond& c, Operand whenTrue, Operand whenFalse) {
  // Negation costs no instruction: the true and false targets are swapped before they are placed.
  if (c.negate) std::swap(whenTrue, whenFalse);
  // A raw 0 target means "fall through"; labels and variable jumps are never raw 0.
  auto isNext = [](const Operand& o) { return o.kind == Operand::Raw && o.value == 0; };
  if (c.message) {
    // The box jumps only for its one answer; every other answer falls
    // through to a jump.
    int after = NewLabel(ctx, "", c.pos);
    // The box jumps only on its one answer, so a fall-through true target must skip the trailing
    // jump. "if answer yes to T { ... }" gives t=after and f=elseLabel: the box jumps to after on
    // yes, and every other answer reaches "jump elseLabel".
    Operand t = isNext(whenTrue) ? LabelOp(after) : whenTrue;
    Operand f = isNext(whenFalse) ? LabelOp(after) : whenFalse;
    Instr& in = Emit(ctx, OpMessageBox, c.pos);
    for (int k = 0; k < OperandCount; ++k) in.ops[k] = c.ops[k];
    in.ops[3] = t;
    // The jump is left out when the false target is the fall-through. This happens after negation,
    // when the box itself jumps to the real target.
    if (!(f.kind == Operand::Label && f.value == after)) {
      Instr& j = Emit(ctx, OpJump, c.pos);
      j.ops[0] = f;
    }
    PlaceLabel(ctx, after);
    return;
  }
  // Other conditions take a single instruction: the condition's operands, with the slots replaced
  // by the two targets.
  Instr& in = Emit(ctx, c.opcode, c.pos);
  for (int k = 0; k < OperandCount; ++k) {
    in.ops[k] = c.ops[k];
    if (c.slot[k] == 1) in.ops[k] = whenTrue;
    if (c.slot[k] == 2) in.ops[k] = whenFalse;
  }
}

// ---------------------------------------------------------------------------
// Instructions
// ---------------------------------------------------------------------------

void Compiler::Instruction(CodeCtx& ctx, const Token& cmd, Args& a, const Line& line) {
  (void)line;
  // Each command reads its words from a in order. a.End() rejects leftover words, and Fail aborts
  // the statement, which CodeBody then catches.
  const std::string& w = cmd.text;
  const SourcePos& pos = cmd.pos;
  auto emit = [&](int opcode) -> Instr& { return Emit(ctx, opcode, pos); };
  auto text = [&](const char* what) { return TextArg(a.Take(what)); };
  auto var = [&](const char* what) { return Operand::R(VarArg(a.Take(what))); };
  auto integer = [&](const char* what) { return IntArg(a.Take(what)); };
  // str interns a literal text in the program's string pool. It is used where a constant such as
  // "0" or "1023" must be a text operand rather than a raw number.
  auto str = [&](const std::string& s) { return Operand::S(prog_.pool.Intern(s)); };
  // Reads an execution flag by name or number and keeps it within 0 to ExecFlagCount-1.
  auto flag = [&](const char* what) {
    const Token& f = a.Take(what);
    int32_t e = ConstArg(f, kExecFlags, "a flag name such as exit-code or a number from 0 to 12");
    if (e < 0 || e >= ExecFlagCount) Fail(f.pos, "expected a flag number from 0 to 12");
    return Operand::R(e);
  };
  auto root = [&]() {
    return Operand::R(NamedArg(a.Take("a registry root such as HKLM"), kRootKeys,
                               "a registry root: HKCR, HKCU, HKLM, HKU, HKCC or HKCTX"));
  };
  // Accepts only the words on and off; anything else fails with the message given by the caller.
  auto onOff = [&](const char* what) -> bool {
    const Token& t = a.Take(what);
    if (IsWord(t, "on")) return true;
    if (IsWord(t, "off")) return false;
    Fail(t.pos, std::string("expected ") + what);
  };

  // Flow.
  if (w == "nop") {
    a.End();
    emit(OpNone);
  } else if (w == "return") {
    a.End();
    emit(OpReturn);
  } else if (w == "goto") {
    Operand t = JumpArg(ctx, a.Take("a label or a variable after goto"));
    a.End();
    emit(OpJump).ops[0] = t;
  } else if (w == "call") {
    const Token& f = a.Take("a function name or a variable after call");
    Operand target;
    // A "$variable" target is stored like a variable goto, as -(v+1). A name is looked up through
    // FunctionRef and must be a plain identifier.
    if (!f.text.empty() && f.text[0] == '$') {
      target = Operand::R(-(VarArg(f) + 1));
    } else {
      if (f.kind != TokKind::Word || !IsIdent(f.text)) Fail(f.pos, "expected a function name");
      target = Operand{Operand::Func, FunctionRef(&ctx, f, true)};
    }
    a.End();
    emit(OpCall).ops[0] = target;
  } else if (w == "abort") {
    // With no text, the status operand stays raw 0.
    Operand t = a.AtEnd() ? Operand::R(0) : text("a status text");
    a.End();
    emit(OpAbort).ops[0] = t;
  } else if (w == "quit") {
    a.End();
    emit(OpQuit);
  } else if (w == "get-address") {
    Operand v = var("a variable");
    const Token& f = a.Take("a function name");
    if (f.kind != TokKind::Word || !IsIdent(f.text)) Fail(f.pos, "expected a function name");
    int fid = FunctionRef(&ctx, f, true);
    a.End();
    Instr& in = emit(OpStrCopy);
    in.ops[0] = v;
    in.ops[1] = Operand{Operand::FuncText, fid};
  }
  // Status output and the install-files page.
  else if (w == "status") {
    Operand t = text("a status text");
    a.End();
    emit(OpStatusText).ops[0] = t;
  } else if (w == "status-mode") {
    // Mode numbers go to ops[1] of OpStatusText, and ops[0] stays raw 0.
    static const NamedValue modes[] = {{"list", 2}, {"line", 4}, {"both", 6},
                                       {"none", 16}, {"restore", 8}, {nullptr, 0}};
    const Token& m = a.Take("list, line, both, none or restore");
    int32_t mode = ConstArg(m, modes, "list, line, both, none or restore");
    // ConstArg also accepts numbers, so a literal 0 is refused here explicitly.
    if (mode == 0) Fail(m.pos, "expected a mode that is not 0 (0 would write a status line)");
    a.End();
    emit(OpStatusText).ops[1] = Operand::R(mode);
  } else if (w == "sleep") {
    Operand ms = integer("a time in milliseconds");
    a.End();
    emit(OpSleep).ops[0] = ms;
  } else if (w == "bring-to-front") {
    a.End();
    emit(OpBringToFront);
  } else if (w == "details") {
    // show gives list 5 and button 0, hide gives 0 and 5, and none gives 0 and 0. They go to
    // ops[0] and ops[1] of OpShowDetails.
    const Token& t = a.Take("show, hide or none");
    a.End();
    int list, button;
    if (IsWord(t, "show")) {
      list = 5;
      button = 0;
    } else if (IsWord(t, "hide")) {
      list = 0;
      button = 5;
    } else if (IsWord(t, "none")) {
      list = 0;
      button = 0;
    } else {
      Fail(t.pos, "expected show, hide or none");
    }
    Instr& in = emit(OpShowDetails);
    in.ops[0] = Operand::R(list);
    in.ops[1] = Operand::R(button);
  }
  // Files and folders.
  else if (w == "set-attributes") {
    // At least one attribute is required. Every attribute word or number is OR'd together, so
    // "readonly hidden" combines both values.
    Operand f = text("a file");
    int32_t attrs = 0;
    if (a.AtEnd()) Fail(a.EndPos(), "expected attributes such as readonly or hidden");
    while (!a.AtEnd()) {
      const Token& t = a.Take("an attribute");
      attrs |= ConstArg(t, kFileAttributes,
                        "an attribute: readonly, hidden, system, archive, normal, temporary, offline or not-indexed");
    }
    a.End();
    Instr& in = emit(OpSetFileAttributes);
    in.ops[0] = f;
    in.ops[1] = Operand::R(attrs);
  } else if (w == "create-folder" || w == "output-folder") {
    Operand f = text("a folder");
    a.End();
    Instr& in = emit(OpCreateDirectory);
    in.ops[0] = f;
    in.ops[1] = Operand::R(w == "output-folder" ? 1 : 0);
  } else if (w == "rename") {
    Operand from = text("the existing path");
    Operand to = text("the new path");
    // TakeFlags collects the listed trailing flag words that are present. Checking with count
    // tells whether a word was given.
    auto fl = a.TakeFlags({"reboot-ok"});
    a.End();
    Instr& in = emit(OpRename);
    in.ops[0] = from;
    in.ops[1] = to;
    in.ops[2] = Operand::R(fl.count("reboot-ok") ? 1 : 0);
  } else if (w == "full-path" || w == "short-path") {
    Operand v = var("a variable for the result");
    Operand p = text("a path");
    a.End();
    Instr& in = emit(OpGetFullPath);
    in.ops[0] = p;
    in.ops[1] = v;
    in.ops[2] = Operand::R(w == "full-path" ? 1 : 0);
  } else if (w == "search-path") {
    Operand v = var("a variable for the result");
    Operand f = text("a file name");
    a.End();
    Instr& in = emit(OpSearchPath);
    in.ops[0] = v;
    in.ops[1] = f;
  } else if (w == "temp-file") {
    Operand v = var("a variable for the result");
    // The default folder is built directly in the encoded form of a variable reference:
    // CodeVariable, then the low and high bytes of VarTempFolder. This is the same three-byte
    // shape that the format command skips over.
    Operand folder = a.AtEnd() ? str(std::string(1, (char)CodeVariable) + (char)CodeNumberLow(VarTempFolder) +
                                     (char)CodeNumberHigh(VarTempFolder))
                               : text("a folder");
    a.End();
    Instr& in = emit(OpGetTempFile);
    in.ops[0] = v;
    in.ops[1] = folder;
  } else if (w == "file") {
    FileCommand(ctx, cmd, a);
  } else if (w == "overwrite") {
    const Token& m = a.Take("always, never, try, newer or different");
    ctx.overwrite = NamedArg(m, kExtractModes, "always, never, try, newer or different");
    a.End();
  } else if (w == "delete") {
    Operand f = text("a file or pattern");
    auto fl = a.TakeFlags({"reboot-ok", "exact"});
    a.End();
    Instr& in = emit(OpDeleteFile);
    in.ops[0] = f;
    // reboot-ok and exact map to separate bits, so both can be given together.
    in.ops[1] = Operand::R((fl.count("reboot-ok") ? (int)DeleteFlagRebootOk : 0) |
                           (fl.count("exact") ? (int)DeleteFlagPlainFile : 0));
  } else if (w == "remove-folder") {
    Operand f = text("a folder");
    auto fl = a.TakeFlags({"recursive", "reboot-ok"});
    a.End();
    Instr& in = emit(OpRemoveDirectory);
    in.ops[0] = f;
    // DeleteFlagFolder is always set, which tells this OpRemoveDirectory apart from a file delete.
    // recursive and reboot-ok add their own bits.
    in.ops[1] = Operand::R((int)DeleteFlagFolder | (fl.count("recursive") ? (int)DeleteFlagRecursive : 0) |
                           (fl.count("reboot-ok") ? (int)DeleteFlagRebootOk : 0));
  } else if (w == "file-time") {
    // The variable for the high 32 bits comes first and goes to ops[0], and the low 32 bits to
    // ops[1].
    Operand hi = var("a variable for the high 32 bits");
    Operand lo = var("a variable for the low 32 bits");
    Operand f = text("a file");
    a.End();
    Instr& in = emit(OpGetFileTime);
    in.ops[0] = hi;
    in.ops[1] = lo;
    in.ops[2] = f;
  } else if (w == "copy-files") {
    Operand from = text("the source files");
    Operand to = text("the destination folder");
    auto fl = a.TakeFlags({"silent", "files-only"});
    a.End();
    int32_t flags = 0x10 | 0x200;  // no confirmations, create folders silently
    flags |= fl.count("silent") ? 0x4 | 0x400 : 0x100;  // silent and no error UI, or simple progress
    // Example: "copy-files A B silent files-only" gives 0x10|0x200|0x4|0x400|0x80 = 0x694. Without
    // silent the value would be 0x310, or 0x390 with files-only.
    if (fl.count("files-only")) flags |= 0x80;
    Instr& in = emit(OpCopyFiles);
    in.ops[0] = from;
    in.ops[1] = to;
    in.ops[2] = Operand::R(flags);
  }
  // Message box.
  else if (w == "message") {
    // Syntax: message TEXT [styles] [silent=...] [on ANSWER goto LABEL]... Styles and the silent
    // answer are read exactly as in the answer condition.
    Operand t = text("the message text");
    uint32_t style = 0;
    bool buttons = false, icon = false;
    while (const Token* s = a.Peek()) {
      int64_t v;
      if (s->kind != TokKind::Word || !FindNamed(kMessageStyles, s->text, &v)) break;
      a.Take("");
      if (v <= 6) {
        if (buttons) Fail(s->pos, "expected one set of buttons");
        buttons = true;
      } else if (v >= 0x10 && v <= 0x40) {
        if (icon) Fail(s->pos, "expected one icon");
        icon = true;
      }
      style |= (uint32_t)v;
    }
    int32_t silent = MessageDefaultAnswer(style);
    if (const Token* s = a.Option("silent"))
      silent = s->text == "ask" ? 0 : NamedArg(*s, kMessageAnswers, "an answer or ask");
    // Up to two answer and target pairs go to ops[2..5]. Pairs not given stay raw 0 in both
    // operands.
    Operand answers[2] = {Operand::R(0), Operand::R(0)};
    Operand targets[2] = {Operand::R(0), Operand::R(0)};
    int n = 0;
    while (a.TakeWord("on")) {
      // A third "on" fails before its answer is read.
      if (n == 2) Fail(a.Peek() ? a.Peek()->pos : a.EndPos(), "expected at most two \"on ANSWER goto LABEL\"");
      answers[n] = Operand::R(NamedArg(a.Take("an answer"), kMessageAnswers,
                                       "an answer: ok, cancel, abort, retry, ignore, yes, no, try-again or continue"));
      if (!a.TakeWord("goto")) Fail(a.Peek() ? a.Peek()->pos : a.EndPos(), "expected goto after the answer");
      targets[n] = JumpArg(ctx, a.Take("a label"));
      ++n;
    }
    a.End();
    Instr& in = emit(OpMessageBox);
    in.ops[0] = Operand::R((int32_t)(style | ((uint32_t)silent << SilentAnswerShift)));
    in.ops[1] = t;
    in.ops[2] = answers[0];
    in.ops[3] = targets[0];
    in.ops[4] = answers[1];
    in.ops[5] = targets[1];
  }
  // Texts.
  else if (w == "set") {
    Operand v = var("a variable");
    // The "=" between the variable and the text is optional; TakeWord takes it only if it is
    // there.
    a.TakeWord("=");
    Operand t = text("a text");
    a.End();
    Instr& in = emit(OpStrCopy);
    in.ops[0] = v;
    in.ops[1] = t;
  } else if (w == "length") {
    Operand v = var("a variable for the length");
    Operand t = text("a text");
    a.End();
    Instr& in = emit(OpStrLen);
    in.ops[0] = v;
    in.ops[1] = t;
  } else if (w == "substring") {
    // substring reuses OpStrCopy with ops[2] as the length and ops[3] as the start. A missing
    // length leaves ops[2] raw 0, like plain set.
    Operand v = var("a variable for the result");
    Operand t = text("a text");
    Operand start = integer("the start position");
    Operand len = a.AtEnd() ? Operand::R(0) : integer("the length");
    a.End();
    Instr& in = emit(OpStrCopy);
    in.ops[0] = v;
    in.ops[1] = t;
    in.ops[2] = len;
    in.ops[3] = start;
  } else if (w == "read-env" || w == "expand-env") {
    Operand v = var("a variable for the result");
    Operand t = text(w == "read-env" ? "an environment variable name" : "a text with %NAME% references");
    a.End();
    Instr& in = emit(OpReadEnv);
    in.ops[0] = v;
    in.ops[1] = t;
    // ops[2] is 1 for read-env, which reads one variable by name, and 0 for expand-env, which
    // expands %NAME% references.
    in.ops[2] = Operand::R(w == "read-env" ? 1 : 0);
  } else if (w == "calc") {
    Operand v = var("a variable for the result");
    a.TakeWord("=");
    static const NamedValue opsTable[] = {
        {"+", IntAdd}, {"-", IntSub}, {"*", IntMul},  {"/", IntDiv},  {"|", IntOr},
        {"&", IntAnd}, {"^", IntXor}, {"||", IntLogicalOr}, {"&&", IntLogicalAnd},
        {"%", IntMod}, {"<<", IntShl}, {">>", IntShr}, {nullptr, 0}};
    // "calc $x = $a" alone becomes $a + "0". y starts as the text "0" and op as IntAdd for that
    // case.
    Operand x, y = str("0");
    int32_t op = IntAdd;
    // "$a+1" would read as one value: operators need spaces around them.
    for (size_t k = 0; k < a.Left(); ++k) {
      const Token* t = a.Peek(k);
      if (t->kind != TokKind::Word || t->text.size() < 2) continue;
      size_t bad = t->text.find_first_of("+*/%|&^<>", 1);
      if (bad == std::string::npos) bad = t->text.find('-', 1);
      if (bad != std::string::npos && t->text.find('$') != std::string::npos)
        Fail(PosIn(*t, bad), "expected spaces around the operator (calc $x = $a + 1)");
    }
    const Token& first = a.Take("a value");
    // "!" can stand alone ("! $a") or be attached ("!$a"); both become IntNot on one value.
    if (IsWord(first, "!")) {
      op = IntNot;
      x = integer("a value after !");
    } else if (first.kind == TokKind::Word && first.text.size() > 1 && first.text[0] == '!') {
      // For "!$a" the '!' is cut off and valuePos is moved one column, so errors in the value
      // point at the '$'.
      Token rest = first;
      rest.text = first.text.substr(1);
      rest.valuePos.col += 1;
      op = IntNot;
      x = IntArg(rest);
    } else {
      x = IntArg(first);
      if (!a.AtEnd()) {
        const Token& o = a.Take("an operator");
        int64_t code;
        // The operator must be an exact word from opsTable. Its code goes to ops[3], with the two
        // values in ops[1] and ops[2].
        if (o.kind != TokKind::Word || !FindNamed(opsTable, o.text, &code))
          Fail(o.pos, "expected an operator: + - * / % | & ^ << >> && || (with spaces around it)");
        op = (int32_t)code;
        y = integer("a value after the operator");
      }
    }
    a.End();
    Instr& in = emit(OpIntOp);
    in.ops[0] = v;
    in.ops[1] = x;
    in.ops[2] = y;
    in.ops[3] = Operand::R(op);
  } else if (w == "format") {
    Operand v = var("a variable for the result");
    const Token& f = a.Take("a format such as \"%08X\"");
    Operand value = integer("a value");
    a.End();
    // After Encode, CodeEscape is followed by one literal byte, and codes of CodeVariable and
    // above are followed by two more bytes. Only the literal characters are gathered into fixed to
    // be checked.
    std::string coded = Encode(f);
    // Only the fixed parts of the format can be checked here.
    std::string fixed;
    bool dynamic = false;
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
    // "%08X" gives n=1 and is accepted. A literal "%s" fails even when variables are present. A
    // format with variables is accepted with a warning as long as its fixed part has no other kind
    // of conversion, even when it has no conversion or two of them.
    int n = CountIntConversions(fixed);
    if (n < 0)
      Fail(f.pos, "expected a format whose one conversion takes a number (%d, %u, %x, %X or %c)");
    if (!dynamic && n != 1)
      Fail(f.pos, "expected a format with exactly one conversion such as %d or %08X");
    if (dynamic)
      diag_.Warning(f.pos, "a format that contains variables cannot be checked here (it must hold one %d, %u, %x, %X or %c)");
    Instr& in = emit(OpIntFormat);
    in.ops[0] = v;
    // The format is encoded again by TextArg for the operand; the coded copy above served only for
    // the check.
    in.ops[1] = TextArg(f);
    in.ops[2] = value;
  } else if (w == "push") {
    Operand t = text("a text");
    a.End();
    // push, pop and exchange all emit OpStack. A bare ops[0] pushes, ops[1]=1 pops into the
    // variable, and ops[2]=n exchanges at depth n.
    emit(OpStack).ops[0] = t;
  } else if (w == "pop") {
    Operand v = var("a variable");
    a.End();
    Instr& in = emit(OpStack);
    in.ops[0] = v;
    in.ops[1] = Operand::R(1);
  } else if (w == "exchange") {
    int32_t n = 1;
    if (!a.AtEnd()) {
      const Token& t = a.Take("a depth");
      n = ConstArg(t, nullptr, "a depth of 1 or more");
      // The depth defaults to 1 and must be a constant of at least 1.
      if (n < 1) Fail(t.pos, "expected a depth of 1 or more");
    }
    a.End();
    emit(OpStack).ops[2] = Operand::R(n);
  }
  // Flags.
  else if (w == "set-flag") {
    Operand f = flag("a flag name");
    Operand v = integer("a value");
    a.End();
    Instr& in = emit(OpSetFlag);
    in.ops[0] = f;
    in.ops[1] = v;
  } else if (w == "get-flag") {
    Operand v = var("a variable");
    Operand f = flag("a flag name");
    a.End();
    Instr& in = emit(OpGetFlag);
    in.ops[0] = v;
    in.ops[1] = f;
  } else if (w == "clear-errors") {
    a.End();
    Instr& in = emit(OpSetFlag);
    // Sets the ErrorCount flag to the text "0", the same as "set-flag" on that flag.
    in.ops[0] = Operand::R(ErrorCount);
    in.ops[1] = str("0");
  } else if (w == "exit-code") {
    Operand v = integer("an exit code");
    a.End();
    Instr& in = emit(OpSetFlag);
    // exit-code is set-flag on the ExitCode flag, taking any integer operand.
    in.ops[0] = Operand::R(ExitCode);
    in.ops[1] = v;
  }
  // Windows.
  else if (w == "find-window") {
    Operand v = var("a variable for the window");
    Operand cls = text("a window class (\"\" for any)");
    // The title is optional and stays raw 0 when left out. The parent= and after= options fill
    // ops[3] and ops[4], which are otherwise raw 0.
    Operand title = a.AtEnd() ? Operand::R(0) : text("a window title");
    const Token* parent = a.Option("parent");
    const Token* after = a.Option("after");
    a.End();
    Instr& in = emit(OpFindWindow);
    in.ops[0] = v;
    in.ops[1] = cls;
    in.ops[2] = title;
    in.ops[3] = parent ? IntArg(*parent) : Operand::R(0);
    in.ops[4] = after ? IntArg(*after) : Operand::R(0);
  } else if (w == "send-message") {
    Operand h = integer("a window");
    Operand msg = IntArg(a.Take("a message number"), kWindowMessages);
    int32_t textFlags = 0;
    Operand params[2];
    for (int k = 0; k < 2; ++k) {
      // Each parameter may be written as "text VALUE" to pass a text instead of a number. This
      // sets bit 0 for wParam and bit 1 for lParam.
      if (a.TakeWord("text")) {
        textFlags |= 1 << k;
        params[k] = text("a text");
      } else {
        params[k] = integer(k == 0 ? "wParam" : "lParam");
      }
    }
    Operand result = Operand::R(-1);
    if (!a.AtEnd()) result = var("a variable for the result");
    int32_t timeout = 0;
    if (const Token* t = a.Option("timeout")) {
      timeout = ConstArg(*t, nullptr, "a time-out in milliseconds");
      // The upper bound keeps timeout << 2 within 31 bits: 0x1FFFFFFF << 2 is 0x7FFFFFFC. Example:
      // wParam as text with timeout=1000 packs 1 | 4000 = 4001 into ops[5].
      if (timeout < 0 || timeout > 0x1FFFFFFF) Fail(t->valuePos, "expected a time-out from 0 to 536870911 ms");
    }
    a.End();
    Instr& in = emit(OpSendMessage);
    in.ops[0] = result;
    in.ops[1] = h;
    in.ops[2] = msg;
    in.ops[3] = params[0];
    in.ops[4] = params[1];
    in.ops[5] = Operand::R(textFlags | (timeout << 2));
  } else if (w == "get-control") {
    Operand v = var("a variable for the control");
    Operand dlg = integer("a dialog window");
    Operand id = integer("a control id");
    a.End();
    Instr& in = emit(OpGetDlgItem);
    in.ops[0] = v;
    in.ops[1] = dlg;
    in.ops[2] = id;
  } else if (w == "set-colors") {
    Operand h = integer("a window");
    const Token& fg = a.Take("a text colour");
    const Token& bg = a.Take("a background colour");
    a.End();
    // r{} starts every field at zero, so two commands with the same colour words build matching
    // records. bkMode starts as 2 and is changed only by transparent.
    ColorRecord r{};
    r.bkMode = 2;  // opaque
    int32_t sys = -1;
    // ColorArg either sets sys to a system colour index or returns a colour value of 0 or more.
    // When it does neither, that colour is left out of the flags.
    int32_t c = ColorArg(fg, true, &sys);
    if (sys >= 0) {
      r.textColor = sys;
      r.flags |= ColorSetText | ColorTextSys;
    } else if (c >= 0) {
      r.textColor = c;
      r.flags |= ColorSetText;
    }
    // transparent sets bkMode 1 and a hollow brush instead of a background colour.
    if (IsWord(bg, "transparent")) {
      r.bkMode = 1;
      r.brushStyle = 1;  // BS_NULL: a hollow brush
      r.flags |= ColorBrush;
    } else {
      sys = -1;
      c = ColorArg(bg, true, &sys);
      if (sys >= 0) {
        r.bgColor = sys;
        r.flags |= ColorSetBack | ColorBackSys | ColorBrush;
      } else if (c >= 0) {
        r.bgColor = c;
        r.flags |= ColorSetBack | ColorBrush;
      }
    }
    int index = -1;
    // Matching records are shared. The linear search compares whole records byte by byte, and a
    // new record is appended only when none matches.
    for (size_t k = 0; k < prog_.colors.size(); ++k)
      if (std::memcmp(&prog_.colors[k], &r, sizeof r) == 0) index = (int)k;
    if (index < 0) {
      prog_.colors.push_back(r);
      index = (int)prog_.colors.size() - 1;
    }
    Instr& in = emit(OpSetColors);
    in.ops[0] = h;
    // The instruction refers to the record by its index in prog_.colors through a Color operand.
    in.ops[1] = Operand{Operand::Color, index};
  } else if (w == "set-image") {
    const Token& idTok = a.Take("a control id");
    // The control id must be a constant and goes to ops[1] as a raw value.
    int32_t id = ConstArg(idTok, nullptr, "a control id of the wizard window");
    Operand f = text("a bitmap file");
    auto fl = a.TakeFlags({"stretch"});
    a.End();
    Instr& in = emit(OpSetImage);
    in.ops[0] = f;
    in.ops[1] = Operand::R(id);
    in.ops[2] = Operand::R(fl.count("stretch") ? 1 : 0);
  } else if (w == "create-font") {
    Operand v = var("a variable for the font");
    const Token& face = a.Take("a font name");
    Operand size = integer("a size in points");
    Operand weight = str("400");
    // The weight is optional and defaults to the text "400". A following italic, underline or
    // strike word is taken as a flag, not as the weight.
    if (!a.AtEnd() && !(a.Peek()->kind == TokKind::Word &&
                        (a.Peek()->text == "italic" || a.Peek()->text == "underline" ||
                         a.Peek()->text == "strike")))
      weight = integer("a weight such as 700");
    auto fl = a.TakeFlags({"italic", "underline", "strike"});
    a.End();
    // The length limit applies only to a literal name; a name that holds a variable is known only
    // at run time.
    if (face.text.find('$') == std::string::npos && face.text.size() > 31)
      Fail(face.pos, "expected a font name of at most 31 characters");
    Instr& in = emit(OpCreateFont);
    in.ops[0] = v;
    in.ops[1] = TextArg(face);
    in.ops[2] = size;
    in.ops[3] = weight;
    // Style bits: italic 1, underline 2, strike 4. "italic strike" gives 5.
    in.ops[4] = Operand::R((fl.count("italic") ? 1 : 0) | (fl.count("underline") ? 2 : 0) |
                           (fl.count("strike") ? 4 : 0));
  } else if (w == "show-window") {
    Operand h = integer("a window");
    Operand show = IntArg(a.Take("a show command such as hide or show"), kShowCommands);
    a.End();
    Instr& in = emit(OpShowEnableWindow);
    in.ops[0] = h;
    in.ops[1] = show;
  } else if (w == "enable-window") {
    Operand h = integer("a window");
    const Token& t = a.Take("on or off");
    // on and off become the texts "1" and "0", and anything else is read as an integer.
    Operand v = IsWord(t, "on") ? str("1") : IsWord(t, "off") ? str("0") : IntArg(t);
    a.End();
    Instr& in = emit(OpShowEnableWindow);
    in.ops[0] = h;
    in.ops[1] = v;
    // ops[3]=1 marks the enable form, since show-window emits the same OpShowEnableWindow with
    // ops[3] raw 0.
    in.ops[3] = Operand::R(1);
  } else if (w == "lock-window") {
    bool on = onOff("on or off");
    a.End();
    // The operand is inverted: on gives 0 and off gives 1.
    emit(OpLockWindow).ops[0] = Operand::R(on ? 0 : 1);
  }
  // Processes, shell, libraries.
  else if (w == "shell-exec") {
    Operand f = text("a file or program");
    Operand params = a.AtEnd() ? Operand::R(0) : text("parameters");
    const Token* verb = a.Option("verb");
    const Token* show = a.Option("show");
    a.End();
    Instr& in = emit(OpShellExecute);
    in.ops[0] = verb ? TextArg(*verb) : Operand::R(0);
    in.ops[1] = f;
    in.ops[2] = params;
    // The show command defaults to raw 1 when show= is not given. A missing verb or parameters
    // leaves raw 0.
    in.ops[3] = Operand::R(show ? ConstArg(*show, kShowCommands, "a show command such as normal") : 1);
  } else if (w == "exec" || w == "exec-wait") {
    Operand c = text("a command line");
    Operand result = Operand::R(-1);
    // Only exec-wait may name a variable for the exit code. Otherwise ops[1] stays raw -1.
    if (w == "exec-wait" && !a.AtEnd()) result = var("a variable for the exit code");
    a.End();
    Instr& in = emit(OpExecute);
    in.ops[0] = c;
    in.ops[1] = result;
    in.ops[2] = Operand::R(w == "exec-wait" ? 1 : 0);
  } else if (w == "file-version") {
    Operand hi = var("a variable for the high 32 bits");
    Operand lo = var("a variable for the low 32 bits");
    Operand f = text("a file");
    a.End();
    Instr& in = emit(OpGetDllVersion);
    in.ops[0] = hi;
    in.ops[1] = lo;
    in.ops[2] = f;
  } else if (w == "plugin" || w == "call-dll") {
    Operand lib = text("a library file");
    Operand fn = text("a function name");
    Operand status = Operand::R(0);
    if (w == "call-dll") {
      // A plain call always logs a line; an empty one still needs a non-zero
      // reference to tell it from a plug-in call.
      status = Operand{Operand::StrNonZero, 0};
      // A trailing status text is taken unless the next word is one of the two flags. So "call-dll
      // lib fn keep-loaded" keeps the empty StrNonZero status.
      if (!a.AtEnd() && !(a.Peek()->kind == TokKind::Word &&
                          (a.Peek()->text == "keep-loaded" || a.Peek()->text == "use-loaded")))
        status = TextArgNonZero(a.Take("a status text"));
    }
    auto fl = a.TakeFlags({"keep-loaded", "use-loaded"});
    a.End();
    Instr& in = emit(OpCallDll);
    in.ops[0] = lib;
    in.ops[1] = fn;
    in.ops[2] = status;
    // keep-loaded and use-loaded go to separate operands; plugin and call-dll both accept them.
    in.ops[3] = Operand::R(fl.count("keep-loaded") ? 1 : 0);
    in.ops[4] = Operand::R(fl.count("use-loaded") ? 1 : 0);
  } else if (w == "shortcut") {
    Operand link = text("the shortcut file (.lnk)");
    Operand target = text("the target");
    Operand args = a.AtEnd() ? Operand::R(0) : text("arguments");
    const Token* icon = a.Option("icon");
    const Token* iconIndex = a.Option("icon-index");
    const Token* show = a.Option("show");
    const Token* hotkey = a.Option("hotkey");
    const Token* desc = a.Option("description");
    a.End();
    // Bits 0-7 hold the icon index, 8-15 the show command, 16-23 the hotkey key and 24-31 its
    // modifiers.
    int32_t packed = 0;
    if (iconIndex) {
      int32_t n = ConstArg(*iconIndex, nullptr, "an icon index from 0 to 255");
      if (n < 0 || n > 255) Fail(iconIndex->valuePos, "expected an icon index from 0 to 255");
      packed |= n;
    }
    if (show) {
      static const NamedValue shows[] = {{"normal", 1}, {"maximized", 3}, {"minimized", 7}, {nullptr, 0}};
      // Only the three listed shows are accepted. normal, maximized and minimized give 1, 3 and 7
      // in bits 8-15.
      packed |= NamedArg(*show, shows, "normal, maximized or minimized") << 8;
    }
    if (hotkey) {
      int mods = 0, key = -1;
      std::string h = hotkey->text;
      size_t p = 0;
      while (true) {
        // The hotkey text is split at each '+'. The last part is the key and every earlier part a
        // modifier, matched without regard to case. Repeating a modifier only sets the same bit
        // again.
        size_t q = h.find('+', p);
        std::string part = h.substr(p, q == std::string::npos ? std::string::npos : q - p);
        if (q == std::string::npos) {
          key = HotkeyKey(part);
          break;
        }
        std::string low;
        for (char ch : part) low += (char)((ch >= 'A' && ch <= 'Z') ? ch - 'A' + 'a' : ch);
        if (low == "shift")
          mods |= 1;
        else if (low == "ctrl" || low == "control")
          mods |= 2;
        else if (low == "alt")
          mods |= 4;
        else if (low == "ext")
          mods |= 8;
        else
          Fail(hotkey->valuePos, "expected Shift, Ctrl, Alt or Ext before + in the hotkey");
        p = q + 1;
      }
      // A key that HotkeyKey cannot map, including an empty one after a trailing '+', fails here.
      if (key < 0)
        Fail(hotkey->valuePos, "expected a hotkey such as Ctrl+Alt+K (keys: A-Z, 0-9, F1-F24, Home, End, ...)");
      // Example: icon-index=2, show=maximized and hotkey=Ctrl+Alt+K give mods 6 and key 0x4B.
      // packed is then ((6 << 8) | 0x4B) << 16 | 3 << 8 | 2 = 0x064B0302.
      packed |= ((mods << 8) | key) << 16;
    }
    Instr& in = emit(OpCreateShortcut);
    in.ops[0] = link;
    in.ops[1] = target;
    in.ops[2] = args;
    in.ops[3] = icon ? TextArg(*icon) : Operand::R(0);
    in.ops[4] = Operand::R(packed);
    in.ops[5] = desc ? TextArg(*desc) : Operand::R(0);
  } else if (w == "reboot") {
    a.End();
    // reboot carries only the RebootGuard value in ops[0].
    emit(OpReboot).ops[0] = Operand::R(RebootGuard);
  }
  // INI files and the registry.
  else if (w == "write-ini") {
    Operand f = text("an INI file");
    // The section and key use the non-zero form, like the call-dll status, so a given empty text
    // differs from an operand left out. delete-ini leaves the key raw 0 when none is given.
    Operand sec = TextArgNonZero(a.Take("a section"));
    Operand key = TextArgNonZero(a.Take("a key"));
    Operand value = text("a value");
    a.End();
    // write-ini, delete-ini and flush-ini all emit OpWriteIni, told apart by which operands they
    // set. write-ini sets value and ops[4]=1, delete-ini only section and key, and flush-ini only
    // the file in ops[3].
    Instr& in = emit(OpWriteIni);
    in.ops[0] = sec;
    in.ops[1] = key;
    in.ops[2] = value;
    in.ops[3] = f;
    in.ops[4] = Operand::R(1);
  } else if (w == "delete-ini") {
    Operand f = text("an INI file");
    Operand sec = TextArgNonZero(a.Take("a section"));
    Operand key = a.AtEnd() ? Operand::R(0) : TextArgNonZero(a.Take("a key"));
    a.End();
    Instr& in = emit(OpWriteIni);
    in.ops[0] = sec;
    in.ops[1] = key;
    in.ops[3] = f;
  } else if (w == "flush-ini") {
    Operand f = text("an INI file");
    a.End();
    emit(OpWriteIni).ops[3] = f;
  } else if (w == "read-ini") {
    Operand v = var("a variable for the value");
    Operand f = text("an INI file");
    Operand sec = text("a section");
    Operand key = text("a key");
    a.End();
    Instr& in = emit(OpReadIni);
    in.ops[0] = v;
    in.ops[1] = sec;
    in.ops[2] = key;
    in.ops[3] = f;
  } else if (w == "write-reg" || w == "write-reg-expand" || w == "write-reg-dword" ||
             w == "write-reg-binary") {
    // All four commands read root, key, value name and value in the same order. Only the value's
    // encoding and the kind/type operands in ops[4] and ops[5] differ.
    Operand r = root();
    Operand key = text("a registry key");
    Operand name = text("a value name (\"\" for the default value)");
    const Token& valueTok = a.Take("the value");
    a.End();
    Instr& in = emit(OpWriteReg);
    in.ops[0] = r;
    in.ops[1] = key;
    in.ops[2] = name;
    if (w == "write-reg-dword") {
      in.ops[3] = IntArg(valueTok);
      in.ops[4] = Operand::R(RegKindDword);
      in.ops[5] = Operand::R(4);  // REG_DWORD
    } else if (w == "write-reg-binary") {
      // Hex pairs are read with spaces, commas, colons and dashes ignored. So "01 ff:3A" gives the
      // bytes 01 FF 3A, "1ff" fails for an odd count and "zz" fails as not hexadecimal.
      std::string bytes;
      int nibble = -1;
      for (char c : valueTok.text) {
        if (c == ' ' || c == ',' || c == ':' || c == '-') continue;
        int d = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (d < 0) Fail(valueTok.pos, "expected hexadecimal bytes such as \"01 ff 3a\"");
        if (nibble < 0) {
          nibble = d;
        } else {
          bytes += (char)(nibble * 16 + d);
          nibble = -1;
        }
      }
      if (nibble >= 0) Fail(valueTok.pos, "expected an even number of hexadecimal digits");
      if (bytes.size() > 3072) Fail(valueTok.pos, "expected at most 3072 bytes of binary data");
      // The bytes are stored as a separate data item, and the instruction refers to it by its
      // index in prog_.items.
      DataItem item;
      item.kind = DataItem::Bytes;
      item.bytes = bytes;
      item.size = bytes.size();
      prog_.items.push_back(item);
      in.ops[3] = Operand{Operand::Item, (int32_t)prog_.items.size() - 1};
      in.ops[4] = Operand::R(RegKindBinary);
      in.ops[5] = Operand::R(3);  // REG_BINARY
    } else {
      in.ops[3] = TextArg(valueTok);
      in.ops[4] = Operand::R(RegKindText);
      in.ops[5] = Operand::R(w == "write-reg" ? 1 : 2);  // REG_SZ, REG_EXPAND_SZ
    }
  } else if (w == "read-reg" || w == "read-reg-dword") {
    Operand v = var("a variable for the value");
    Operand r = root();
    Operand key = text("a registry key");
    Operand name = text("a value name");
    a.End();
    Instr& in = emit(OpReadReg);
    in.ops[0] = v;
    in.ops[1] = r;
    in.ops[2] = key;
    in.ops[3] = name;
    // ops[4] is 1 for read-reg-dword, which reads a number, and 0 for a text value.
    in.ops[4] = Operand::R(w == "read-reg-dword" ? 1 : 0);
  } else if (w == "enum-reg-key" || w == "enum-reg-value") {
    Operand v = var("a variable for the name");
    Operand r = root();
    Operand key = text("a registry key");
    Operand index = integer("an index");
    a.End();
    Instr& in = emit(OpEnumReg);
    in.ops[0] = v;
    in.ops[1] = r;
    in.ops[2] = key;
    in.ops[3] = index;
    // ops[4] is 1 to list subkeys and 0 to list values; the index says which entry to read.
    in.ops[4] = Operand::R(w == "enum-reg-key" ? 1 : 0);
  } else if (w == "delete-reg-value") {
    Operand r = root();
    Operand key = text("a registry key");
    Operand name = text("a value name");
    a.End();
    // ops[0] stays raw 0 for both delete forms. A value delete leaves ops[4] raw 0, while a key
    // delete puts 1 there, or 3 with if-empty.
    Instr& in = emit(OpDeleteReg);
    in.ops[1] = r;
    in.ops[2] = key;
    in.ops[3] = name;
  } else if (w == "delete-reg-key") {
    Operand r = root();
    Operand key = text("a registry key");
    auto fl = a.TakeFlags({"if-empty"});
    a.End();
    Instr& in = emit(OpDeleteReg);
    in.ops[1] = r;
    in.ops[2] = key;
    in.ops[4] = Operand::R(fl.count("if-empty") ? 3 : 1);
  }
  // File handles and searches.
  else if (w == "file-open") {
    Operand h = var("a variable for the handle");
    Operand f = text("a file");
    const Token& m = a.Take("read, write, append or update");
    a.End();
    uint32_t access = 0, disposition = 0;
    bool append = false;
    // Each mode chooses an access value and a creation disposition. An unknown word fails before
    // anything is emitted.
    if (IsWord(m, "read")) {
      access = 0x80000000u;
      disposition = 3;  // OPEN_EXISTING
    } else if (IsWord(m, "write")) {
      access = 0x40000000u;
      disposition = 2;  // CREATE_ALWAYS
    } else if (IsWord(m, "append")) {
      access = 0x40000000u;
      disposition = 4;  // OPEN_ALWAYS
      append = true;
    } else if (IsWord(m, "update")) {
      access = 0xC0000000u;
      disposition = 4;
    } else {
      Fail(m.pos, "expected read, write, append or update");
    }
    Instr& in = emit(OpFileOpen);
    in.ops[0] = h;
    in.ops[1] = Operand::R((int32_t)access);
    in.ops[2] = Operand::R((int32_t)disposition);
    in.ops[3] = f;
    // append opens like update-for-writing and then emits a second instruction that seeks to the
    // end of the file, with no variable for the position (raw -1).
    if (append) {
      Instr& seek = emit(OpFileSeek);
      seek.ops[0] = h;
      seek.ops[1] = Operand::R(-1);
      seek.ops[2] = str("0");
      seek.ops[3] = Operand::R(2);  // FILE_END
    }
  } else if (w == "file-close" || w == "find-close") {
    Operand h = var("a handle variable");
    a.End();
    // file-close and find-close differ only in the opcode; both take the handle variable in
    // ops[0].
    emit(w == "file-close" ? OpFileClose : OpFindClose).ops[0] = h;
  } else if (w == "file-write" || w == "file-write-byte") {
    Operand h = var("a handle variable");
    Operand v = w == "file-write" ? text("a text") : integer("a byte value");
    a.End();
    Instr& in = emit(OpFileWrite);
    in.ops[0] = h;
    in.ops[1] = v;
    // ops[2] is 1 for file-write-byte, whose value is an integer rather than a text.
    in.ops[2] = Operand::R(w == "file-write" ? 0 : 1);
  } else if (w == "file-read" || w == "file-read-byte") {
    Operand v = var("a variable for what is read");
    Operand h = var("a handle variable");
    // The default maximum is the text "1023" for file-read and "1" for file-read-byte. Only
    // file-read accepts a maximum of its own.
    Operand max = str(w == "file-read" ? "1023" : "1");
    if (w == "file-read" && !a.AtEnd()) max = integer("a maximum length");
    a.End();
    Instr& in = emit(OpFileRead);
    in.ops[0] = h;
    in.ops[1] = v;
    in.ops[2] = max;
    in.ops[3] = Operand::R(w == "file-read" ? 0 : 1);
  } else if (w == "file-seek") {
    Operand h = var("a handle variable");
    Operand off = integer("an offset");
    int32_t method = 0;
    static const NamedValue methods[] = {{"start", 0}, {"current", 1}, {"end", 2}, {nullptr, 0}};
    // The method word is optional and defaults to start (0). A variable after it receives the new
    // position.
    if (const Token* t = a.Peek())
      if (t->kind == TokKind::Word && (t->text == "start" || t->text == "current" || t->text == "end"))
        method = NamedArg(a.Take(""), methods, "start, current or end");
    Operand result = Operand::R(-1);
    if (!a.AtEnd()) result = var("a variable for the new position");
    a.End();
    Instr& in = emit(OpFileSeek);
    in.ops[0] = h;
    // The result variable goes to ops[1] and the offset to ops[2], unlike the order the script
    // writes them in.
    in.ops[1] = result;
    in.ops[2] = off;
    in.ops[3] = Operand::R(method);
  } else if (w == "find-first") {
    Operand name = var("a variable for the file name");
    Operand h = var("a variable for the search handle");
    Operand pattern = text("a pattern");
    a.End();
    Instr& in = emit(OpFindFirst);
    // find-first fills the name and handle variables; find-next continues the same search with the
    // handle that find-first set.
    in.ops[0] = name;
    in.ops[1] = h;
    in.ops[2] = pattern;
  } else if (w == "find-next") {
    Operand name = var("a variable for the file name");
    Operand h = var("the search handle variable");
    a.End();
    Instr& in = emit(OpFindNext);
    in.ops[0] = name;
    in.ops[1] = h;
  }
  // Uninstaller.
  else if (w == "write-uninstaller") {
    Operand f = text("the uninstaller's file name");
    a.End();
    // Refused inside the uninstall block, checked only after the file name has been read.
    if (ctx.uninstallScope) Fail(pos, "write-uninstaller belongs to the installer, not to the uninstall block");
    Instr& in = emit(OpWriteUninstaller);
    in.ops[0] = f;
    // The two operands use the PatchItem and PatchSize kinds rather than values known here.
    in.ops[1] = Operand{Operand::PatchItem, 0};
    in.ops[2] = Operand{Operand::PatchSize, 0};
    // uninstallerUse keeps the position of the first write-uninstaller only, and usesUninstaller
    // is set from then on.
    if (!prog_.installer.usesUninstaller) prog_.installer.uninstallerUse = pos;
    prog_.installer.usesUninstaller = true;
  }
  // Sections and install types.
  else if (w == "section-get") {
    Operand v = var("a variable for the value");
    Operand sec = SectionArg(a.Take("a section id or number"), nullptr);
    int32_t field = NamedArg(a.Take("a field"), kSectionFields,
                             "a field: name, types, flags, code-start, code-size or size");
    a.End();
    Instr& in = emit(OpSectionField);
    in.ops[0] = sec;
    in.ops[1] = v;
    // section-get passes the field as 0 or more in ops[2], with the result variable in ops[1].
    in.ops[2] = Operand::R(field);
  } else if (w == "section-set") {
    Operand sec = SectionArg(a.Take("a section id or number"), nullptr);
    int32_t field = NamedArg(a.Take("a field"), kSectionFields,
                             "a field: name, types, flags, code-start, code-size or size");
    const Token& value = a.Take("the new value");
    auto fl = a.TakeFlags({"propagate"});
    a.End();
    Instr& in = emit(OpSectionField);
    in.ops[0] = sec;
    // section-set stores -field-1, so field 0 becomes -1 and field 3 becomes -4. A negative ops[2]
    // marks a set, while a get keeps the field at 0 or more.
    in.ops[2] = Operand::R(-field - 1);
    in.ops[3] = Operand::R(fl.count("propagate") ? 1 : 0);
    // Field 0 takes a text value, copied into both ops[1] and ops[4]. Every other field takes an
    // integer in ops[1].
    if (field == 0) {
      in.ops[1] = TextArg(value);
      in.ops[4] = in.ops[1];
    } else {
      in.ops[1] = IntArg(value);
    }
  } else if (w == "install-type-name") {
    Operand v = var("a variable for the name");
    Operand t = TypeArg(a.Take("an install type"));
    a.End();
    Instr& in = emit(OpInstallType);
    // All four install-type commands emit OpInstallType, told apart by ops[2] and ops[3]. ops[2]=1
    // marks a set and ops[3]=1 marks the current type rather than a type's name.
    in.ops[0] = t;
    in.ops[1] = v;
  } else if (w == "set-install-type-name") {
    Operand t = TypeArg(a.Take("an install type"));
    Operand name = TextArgNonZero(a.Take("the new name"));
    a.End();
    Instr& in = emit(OpInstallType);
    in.ops[0] = t;
    in.ops[1] = name;
    in.ops[2] = Operand::R(1);
  } else if (w == "get-install-type") {
    Operand v = var("a variable for the install type");
    a.End();
    Instr& in = emit(OpInstallType);
    // For get-install-type, ops[0] is the text "0" rather than a chosen type.
    in.ops[0] = str("0");
    in.ops[1] = v;
    in.ops[3] = Operand::R(1);
  } else if (w == "set-install-type") {
    Operand t = TypeArg(a.Take("an install type"));
    a.End();
    Instr& in = emit(OpInstallType);
    in.ops[0] = t;
    in.ops[2] = Operand::R(1);
    in.ops[3] = Operand::R(1);
  }
  // Raw instructions, for testing the runtime.
  else if (w == "raw-instruction") {
    const Token& op = a.Take("an opcode");
    int32_t opcode = ConstArg(op, nullptr, "an opcode number");
    // The instruction is built by hand with numeric operands in order and pushed straight onto the
    // block. Extra words beyond OperandCount are left for a.End to reject.
    Instr in;
    in.opcode = opcode;
    in.pos = pos;
    for (int k = 0; k < OperandCount && !a.AtEnd(); ++k)
      in.ops[k] = Operand::R(ConstArg(a.Take("an operand"), nullptr, "a raw operand number"));
    a.End();
    // OpReturn is refused here; the return command emits it instead.
    if (opcode == OpReturn)
      Fail(op.pos, "expected an opcode other than 1 (use return)");
    prog_.blocks[ctx.block].code.push_back(in);
  } else {
    // Any word not matched above ends up here, after all the known commands have been tried.
    Fail(cmd.pos, "unknown command \"" + w + "\"");
  }
}

}  // namespace kovac
