// Code blocks and flow control: labels, code statements (handed to the
// command table, emit/commands.h), if and while with their conditions,
// break and continue.
#include <algorithm>

#include "builder/compiler.h"
#include "builder/spelling.h"
#include "builder/emit/commands.h"
#include "builder/names.h"

namespace kovac {

namespace {

// A raw 0 as a jump target means "fall through to the next instruction". EmitTest recognises it by
// kind Raw and value 0.
Operand Next() { return Operand::R(0); }
// A label operand is an index into the current block's label list.
Operand LabelOp(int id) { return Operand{Operand::Label, id}; }

}  // namespace

// A parsed condition: the test instruction without its targets.
struct Compiler::Cond {
  FormId form = FormNone;
  Operand ops[OperandCount];
  // For each operand: 1 takes the "true" target, 2 the "false" one.
  int slot[OperandCount] = {};
  // Set by one or more leading not words. EmitTest swaps the two targets when it is set.
  bool negate = false;
  bool message = false;  // a message box: the "answer" condition
  SourcePos pos;

  // The usual test: its first target operand is taken when the condition
  // holds, its second otherwise.
  void TwoWay() {
    // Numbers the form's target operands in order, so the first gets 1 and the second 2. EmitTest
    // fills only slots marked 1 or 2.
    int n = 0;
    for (int k = 0; k < OperandCount; ++k)
      if (InstructionForms[form].operands[k].kind == OperandTarget) slot[k] = ++n;
  }
};

// ---------------------------------------------------------------------------
// Blocks and labels
// ---------------------------------------------------------------------------

int Compiler::NewBlock(const std::string& what) {
  CodeBlock b;
  b.what = what;
  prog_.blocks.push_back(b);
  // Returns the new block's index in prog_.blocks.
  return (int)prog_.blocks.size() - 1;
}

Instr& Compiler::Emit(CodeCtx& ctx, int opcode, const SourcePos& pos) {
  std::vector<Instr>& code = prog_.blocks[ctx.block].code;
  Instr in;
  in.opcode = opcode;
  in.pos = pos;
  // The returned reference points into the block's vector. It must be filled before the next Emit
  // on the same block, whose push_back may move the storage.
  code.push_back(in);
  return code.back();
}

Instr& Compiler::Emit(CodeCtx& ctx, FormId form, const SourcePos& pos) {
  const InstructionForm& f = InstructionForms[form];
  Instr& in = Emit(ctx, f.opcode, pos);
  in.form = form;
  // Operands with a select, select-non-zero or fixed role take the form's preset value. All other
  // operands are left for the caller.
  for (int k = 0; k < OperandCount; ++k) {
    const OperandSlot& s = f.operands[k];
    if (s.role == RoleSelect || s.role == RoleSelectNonZero || s.role == RoleFixed)
      in.ops[k] = Operand::R(s.value);
  }
  return in;
}

int Compiler::NewLabel(CodeCtx& ctx, const std::string& name, const SourcePos& pos) {
  std::vector<LabelInfo>& labels = prog_.blocks[ctx.block].labels;
  LabelInfo l;
  l.name = name;
  l.pos = pos;
  labels.push_back(l);
  // Label ids are per-block indices. A new label gets its position only when PlaceLabel or a user
  // definition sets its index.
  return (int)labels.size() - 1;
}

void Compiler::PlaceLabel(CodeCtx& ctx, int label) {
  // The label points at the next instruction to be emitted, which is the current code size.
  prog_.blocks[ctx.block].labels[label].index = (int)prog_.blocks[ctx.block].code.size();
}

int Compiler::UserLabel(CodeCtx& ctx, const Token& t, bool define) {
  // When defining, the trailing ':' is dropped, so "done:" defines done.
  std::string name = define ? t.text.substr(0, t.text.size() - 1) : t.text;
  if (!IsIdentifier(name)) Fail(t.pos, "expected a label name (letters, digits, _, - and .)");
  auto it = ctx.labels.find(name);
  int id;
  // The first mention creates the label, whether it is a use or a definition, so forward jumps
  // work. usePos records where the label first appeared.
  if (it == ctx.labels.end()) {
    id = NewLabel(ctx, name, t.pos);
    ctx.labels[name] = id;
    prog_.blocks[ctx.block].labels[id].usePos = t.pos;
  } else {
    id = it->second;
  }
  LabelInfo& l = prog_.blocks[ctx.block].labels[id];
  if (define) {
    // A second definition is reported together with the line of the first.
    if (l.index >= 0)
      Fail(t.pos, "label " + name + " is already defined on line " + std::to_string(l.pos.line));
    l.index = (int)prog_.blocks[ctx.block].code.size();
    l.pos = t.pos;
  } else {
    l.used = true;
  }
  return id;
}

Operand Compiler::JumpArg(CodeCtx& ctx, const Token& t) {
  // A variable holding position p stands for -(variable + 1).
  if (!t.text.empty() && t.text[0] == '$') return Operand::R(-(VarArg(t) + 1));
  if (t.kind != TokKind::Word) Fail(t.pos, "expected a label name or a variable");
  return LabelOp(UserLabel(ctx, t, false));
}

size_t Compiler::CodeBody(CodeCtx& ctx, const Line& opener) {
  while (cur_ < lines_.size()) {
    // Ends the whole compile once too many diagnostics have been reported.
    if (diag_.TooMany()) throw FatalError();
    const Line& line = lines_[cur_];
    // The closing line is returned without being consumed; the caller decides what its remaining
    // tokens mean.
    if (ClosesBlock(line)) return cur_;
    // cur_ advances before the statement compiles, because if and while read further lines
    // themselves and reset cur_.
    ++cur_;
    try {
      CodeStatement(ctx, line);
    } catch (const StatementError&) {
      // When a failing line opened a block, that block's lines are skipped, so their contents are
      // not compiled as statements of this block.
      if (OpensBlock(line)) cur_ = SkipBlockLines(lines_, cur_);
    }
  }
  // Running out of lines means the block was never closed. The error points at the line that
  // opened it.
  Fail(opener.tokens.front().pos, "expected } to close the block opened here");
}

void Compiler::CloseBlock(CodeCtx& ctx, size_t closing) {
  cur_ = closing + 1;
  const Line& l = lines_[closing];
  // Each block closed here ends with a return instruction. It is emitted before the trailing
  // tokens are checked.
  Emit(ctx, FormReturn, l.tokens.front().pos);
  if (l.tokens.size() > 1) Fail(l.tokens[1].pos, "expected the end of the line after }");
}

void Compiler::CodeStatement(CodeCtx& ctx, const Line& line) {
  const Token& cmd = line.tokens.front();
  if (cmd.kind != TokKind::Word) Fail(cmd.pos, "expected a command, found a string");
  const std::string& w = cmd.text;
  // A single word ending in ':' defines a label. w.size() > 1 keeps a lone ":" from being one.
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
  if (w == "break" || w == "continue") {
    Args a(*this, line, 1, w.c_str());
    a.End();
    if (ctx.loops.empty()) Fail(cmd.pos, w + " is only allowed inside a while block");
    Instr& in = Emit(ctx, FormJump, cmd.pos);
    // break jumps to the innermost loop's end label, and continue jumps to its top, where the
    // condition is tested again.
    in.ops[0] = LabelOp(w == "break" ? ctx.loops.back().end : ctx.loops.back().top);
    return;
  }
  if (w == "else" || w == "{")
    Fail(cmd.pos, "unexpected " + w + " (expected } else { on the line that closes the if block)");
  const bool pluginCall = w.find("::") != std::string::npos;  // NAME::FUNCTION, plugin_calls.cpp
  const Command* command = FindCommand(w);
  if (!command && !pluginCall) {
    // The suggestion list holds the flow words as well as every table command.
    std::vector<std::string> words = {"if", "while", "break", "continue"};
    for (const Command* c : AllCommands()) words.push_back(c->word);
    Fail(cmd.pos, "unknown command \"" + w + "\"" + DidYouMean(w, words));
  }
  if (OpensBlock(line))
    Fail(line.tokens.back().pos, "unexpected { (only if, while, section, function and on open blocks)");
  if (pluginCall) {
    PluginCall(ctx, line);
    return;
  }
  Args a(*this, line, 1, w.c_str());
  Statement s{*this, ctx, a, cmd, *command};
  // Remembers where this command's instructions start, so CheckTargets examines only those.
  size_t first = prog_.blocks[ctx.block].code.size();
  CompileCommand(s);
  CheckTargets(ctx, first);
}

void Compiler::IfStatement(CodeCtx& ctx, const Line& line, size_t start) {
  const Token& ifTok = line.tokens[start];
  Args a(*this, line, start + 1, "if");
  Cond c = ParseCond(a);
  // In the goto form the true target is the label. The false target falls through unless else goto
  // names another label.
  if (a.TakeWord("goto")) {
    Operand t = JumpArg(ctx, a.Take("a label after goto"));
    Operand f = Next();
    if (a.TakeWord("else")) {
      if (!a.TakeWord("goto")) Fail(a.NextPos(), "expected goto after else");
      f = JumpArg(ctx, a.Take("a label after goto"));
    }
    a.End();
    EmitTest(ctx, c, t, f);
    return;
  }
  if (!a.TakeWord("{")) Fail(a.NextPos(), "expected { or goto after the condition");
  a.End();
  // Block layout: the test (false to elseLabel), then the body. With an else, a jump to endLabel
  // follows, then elseLabel, the else body and endLabel. The true target is next, so a passing
  // test falls into the body.
  int elseLabel = NewLabel(ctx, "", ifTok.pos);
  EmitTest(ctx, c, Next(), LabelOp(elseLabel));
  size_t closing = CodeBody(ctx, line);
  cur_ = closing + 1;
  const Line& cl = lines_[closing];
  // A closing line of just } ends the if, and the else label lands right after the body.
  if (cl.tokens.size() == 1) {
    PlaceLabel(ctx, elseLabel);
    return;
  }
  if (!IsWord(cl.tokens[1], "else")) Fail(cl.tokens[1].pos, "expected else or the end of the line after }");
  int endLabel = NewLabel(ctx, "", cl.tokens[1].pos);
  // This jump ends the then-body and skips the else part.
  Instr& jump = Emit(ctx, FormJump, cl.tokens[1].pos);
  jump.ops[0] = LabelOp(endLabel);
  PlaceLabel(ctx, elseLabel);
  if (cl.tokens.size() == 3 && IsWord(cl.tokens[2], "{")) {
    size_t closing2 = CodeBody(ctx, cl);
    cur_ = closing2 + 1;
    const Line& cl2 = lines_[closing2];
    if (cl2.tokens.size() > 1)
      Fail(cl2.tokens[1].pos, "expected the end of the line after } (an else block ends the if)");
  } else if (cl.tokens.size() >= 3 && IsWord(cl.tokens[2], "if")) {
    // "} else if ..." recurses with start 2, so the nested if is read from this same closing line.
    // Its blocks all close before endLabel is placed after them.
    IfStatement(ctx, cl, 2);
  } else {
    Fail(cl.tokens.size() > 2 ? cl.tokens[2].pos : cl.tokens[1].pos, "expected { or if after else");
  }
  PlaceLabel(ctx, endLabel);
}

void Compiler::WhileStatement(CodeCtx& ctx, const Line& line) {
  Args a(*this, line, 1, "while");
  Cond c = ParseCond(a);
  if (!a.TakeWord("{")) Fail(a.NextPos(), "expected { after the condition");
  a.End();
  // Layout: top, the test (false to end), the body, a jump back to top, then end.
  CodeCtx::Loop loop{NewLabel(ctx, "", line.pos), NewLabel(ctx, "", line.pos)};
  PlaceLabel(ctx, loop.top);
  EmitTest(ctx, c, Next(), LabelOp(loop.end));
  // The loop sits on ctx.loops only while its body compiles. break and continue inside it refer to
  // this loop; those after the closing brace do not.
  ctx.loops.push_back(loop);
  size_t closing = CodeBody(ctx, line);
  ctx.loops.pop_back();
  cur_ = closing + 1;
  const Line& cl = lines_[closing];
  // No return is emitted here, unlike CloseBlock; the closing brace becomes the jump back to the
  // test.
  Instr& jump = Emit(ctx, FormJump, cl.tokens.front().pos);
  jump.ops[0] = LabelOp(loop.top);
  PlaceLabel(ctx, loop.end);
  if (cl.tokens.size() > 1) Fail(cl.tokens[1].pos, "expected the end of the line after }");
}

// ---------------------------------------------------------------------------
// Conditions
// ---------------------------------------------------------------------------

Compiler::Cond Compiler::ParseCond(Args& a) {
  Cond c;
  while (a.TakeWord("not")) c.negate = !c.negate;
  const Token& first = a.Take("a condition");
  c.pos = first.pos;
  // Condition keywords count only as a Word token. Any other first token is the left side of a
  // comparison.
  if (first.kind == TokKind::Word) {
    const std::string& w = first.text;
    if (w == "exists") {
      c.form = FormIfFileExists;
      c.ops[0] = TextArg(a.Take("a file or pattern after exists"));
      c.TwoWay();
      return c;
    }
    if (w == "errors" || w == "flag" || w == "silent") {
      // "errors" tests the error count and clears it (mask 0).
      int32_t entry = ErrorCount, mask = 0;
      if (w == "flag") {
        entry = FlagArg(a.Take("a flag name such as reboot-pending"),
                        "a flag name such as reboot-pending or a number from 0 to 12");
        mask = -1;
      } else if (w == "silent") {
        entry = SilentRun;
        mask = -1;
      }
      c.form = FormIfFlag;
      c.ops[2] = Operand::R(entry);
      c.ops[3] = Operand::R(mask);
      c.TwoWay();
      return c;
    }
    if (w == "window") {
      c.form = FormIfWindow;
      c.ops[0] = IntArg(a.Take("a window handle after window"));
      c.TwoWay();
      return c;
    }
    // answer builds a message-box condition without TwoWay. EmitTest puts its target into slot 3
    // instead.
    if (w == "answer") {
      const Token& ans = a.Take("an answer such as yes after answer");
      int32_t answer = NamedArg(ans, kMessageAnswers,
                                "an answer: ok, cancel, abort, retry, ignore, yes, no, try-again or continue");
      if (!a.TakeWord("to")) Fail(a.NextPos(), "expected to after the answer");
      const Token& text = a.Take("the message text");
      c.form = FormMessageBox;
      c.message = true;
      c.ops[0] = Operand::R((int32_t)MessageBoxFlags(*this, a));
      c.ops[1] = TextArg(text);
      c.ops[2] = Operand::R(answer);
      return c;
    }
  }
  const Token& op = a.Take("is, ==, !=, <, <=, > or >= after the first value");
  if (IsWord(op, "is")) {
    // "is not" flips negate after TwoWay has run. The word exactly sets slot 4 to 1.
    bool neg = a.TakeWord("not");
    bool exact = a.TakeWord("exactly");
    const Token& second = a.Take("the text to compare with");
    c.form = FormStrCompare;
    c.ops[0] = TextArg(first);
    c.ops[1] = TextArg(second);
    c.ops[4] = Operand::R(exact ? 1 : 0);
    c.TwoWay();
    if (neg) c.negate = !c.negate;
    return c;
  }
  static const char* const ops[] = {"==", "!=", "<", "<=", ">", ">="};
  // For each operator: which target equal, less and greater go to.
  static const int slots[6][3] = {{1, 2, 2}, {2, 1, 1}, {2, 1, 2}, {1, 1, 2}, {2, 2, 1}, {1, 2, 1}};
  // k picks the row for the operator. Slots 2, 3 and 4 then get the targets for equal, less and
  // greater. For "<=" the row is {1, 1, 2}: equal and less go to the true target, greater to the
  // false one.
  int k = -1;
  for (int i = 0; i < 6; ++i)
    if (IsWord(op, ops[i])) k = i;
  if (k < 0)
    Fail(op.pos, "expected is, ==, !=, <, <=, > or >= after the first value, found \"" + op.text + "\"");
  const Token& second = a.Take("the number to compare with");
  c.form = FormIntCompare;
  c.ops[0] = IntArg(first);
  c.ops[1] = IntArg(second);
  // unsigned is accepted only after the second value and sets slot 5 to 1.
  c.ops[5] = Operand::R(a.TakeWord("unsigned") ? 1 : 0);
  c.slot[2] = slots[k][0];
  c.slot[3] = slots[k][1];
  c.slot[4] = slots[k][2];
  return c;
}

void Compiler::EmitTest(CodeCtx& ctx, const Cond& c, Operand whenTrue, Operand whenFalse) {
  // Negation only swaps the targets, so no inverse test form is needed.
  if (c.negate) std::swap(whenTrue, whenFalse);
  auto isNext = [](const Operand& o) { return o.kind == Operand::Raw && o.value == 0; };
  if (c.message) {
    // The box jumps only for its one answer; every other answer falls
    // through to a jump.
    int after = NewLabel(ctx, "", c.pos);
    // The box jumps only through slot 3. A "next" target is therefore made explicit as a label
    // placed right after the emitted code.
    Operand t = isNext(whenTrue) ? LabelOp(after) : whenTrue;
    Operand f = isNext(whenFalse) ? LabelOp(after) : whenFalse;
    Instr& in = Emit(ctx, FormMessageBox, c.pos);
    for (int k = 0; k < OperandCount; ++k) in.ops[k] = c.ops[k];
    // Slot 3 is set before the jump is emitted, because the second Emit may move the storage in
    // refers to.
    in.ops[3] = t;
    // The jump for other answers is left out when it would only reach after. For "if answer yes to
    // T {", the true target is next, so it becomes after, and the false target is the else label.
    // Yes jumps over the jump into the body; any other answer reaches the jump to the else label.
    if (!(f.kind == Operand::Label && f.value == after)) {
      Instr& j = Emit(ctx, FormJump, c.pos);
      j.ops[0] = f;
    }
    PlaceLabel(ctx, after);
    return;
  }
  Instr& in = Emit(ctx, c.form, c.pos);
  // Condition operands are copied first. Slots marked 1 or 2 are then overwritten with the true or
  // false target.
  for (int k = 0; k < OperandCount; ++k) {
    in.ops[k] = c.ops[k];
    if (c.slot[k] == 1) in.ops[k] = whenTrue;
    if (c.slot[k] == 2) in.ops[k] = whenFalse;
  }
}

}  // namespace kovac
