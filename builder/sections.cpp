// Sections, groups, callbacks and functions: the top-level statements that
// open a code block, and the function table that calls refer to.
#include "builder/compiler.h"
#include "builder/spelling.h"
#include "builder/names.h"

namespace kovac {

// Reads the optional quoted name, then id=, types=, size= and the flag words, then the {. A group
// pushes its start record, compiles the nested sections through GroupBody and pushes a matching
// end record. A plain section compiles its body into a new block and is pushed only after that
// body.
void Compiler::SectionStatement(const Line& line, Args& a, Part& part, bool group,
                                bool inUninstall) {
  SectionDef s;
  s.pos = line.tokens.front().pos;
  s.name = Operand::R(0);
  const Token* nameTok = nullptr;
  // Only a quoted token is taken as the name. An unquoted word is left for the options and flags,
  // so a stray word is reported at the { check.
  if (!a.AtEnd() && a.Peek()->kind == TokKind::String) nameTok = &a.Take("a name");
  const Token* id = a.Option("id");
  const Token* types = a.Option("types");
  const Token* size = a.Option("size");
  auto flags = group ? a.TakeFlags({"unselected", "bold", "expanded", "readonly"})
                     : a.TakeFlags({"unselected", "required", "readonly", "bold"});
  if (!a.TakeWord("{"))
    Fail(a.NextPos(), std::string("expected { after the ") + (group ? "group" : "section") + " (names are quoted)");
  a.End();
  if (group && !nameTok) Fail(s.pos, "expected the group's name");
  // An empty quoted name "" keeps the R(0) default, just like giving no name.
  if (nameTok && !nameTok->text.empty()) s.name = TextArg(*nameTok);
  if (id) {
    // Uniqueness is checked against every record already in the part, and that includes the start
    // records of groups, which carry an id as well.
    if (id->quoted || !IsIdentifier(id->text)) Fail(id->valuePos, "expected an id such as core");
    for (const SectionDef& o : part.sections)
      if (o.id == id->text) Fail(id->valuePos, "id " + id->text + " is already used by another section");
    s.id = id->text;
  }
  if (group && (types || size))
    Fail((types ? types : size)->pos, "a group takes its install types and size from its sections");
  if (types) {
    s.typesGiven = true;
    std::string list = types->text;
    if (list != "none") {
      size_t p = 0;
      // Using <= lets an item after the last comma be visited. "full,min" gives "full" (p=0, q=4),
      // then "min" (p=5, q=8), and p=9 ends the loop. "full," ends with an empty item that
      // IsIdentifier is asked to accept. "none" leaves typesGiven set with an empty list.
      while (p <= list.size()) {
        size_t q = list.find(',', p);
        if (q == std::string::npos) q = list.size();
        std::string t = list.substr(p, q - p);
        if (!IsIdentifier(t)) Fail(types->valuePos, "expected install type ids separated by commas");
        s.types.push_back(t);
        p = q + 1;
      }
    }
  }
  if (size) {
    int64_t v;
    if (!ParseNumber(size->text, &v) || v < 0 || v > 0x7FFFFFFF)
      Fail(size->valuePos, "expected a size in KB");
    s.extraKb = v;
  }
  // A section is selected unless it is marked unselected. required adds Selected and ReadOnly
  // after that, so "unselected required" still ends up selected and read-only.
  s.flags = flags.count("unselected") ? 0u : (uint32_t)Selected;
  if (flags.count("required")) s.flags |= Selected | ReadOnly;
  if (flags.count("readonly")) s.flags |= ReadOnly;
  if (flags.count("bold")) s.flags |= Bold;
  if (flags.count("expanded")) s.flags |= Expanded;
  if (group) {
    s.flags |= GroupStart;
    part.sections.push_back(s);
    GroupBody(part, inUninstall);
    SectionDef end;
    end.flags = GroupEnd;
    // The end carries the group's name: the component tree closes a level
    // only at an end whose name is not empty, just as it opens one only at
    // a start whose name is not empty.
    end.name = s.name;
    end.pos = s.pos;
    part.sections.push_back(end);
    return;
  }
  std::string what = "section";
  if (nameTok) what += " \"" + nameTok->text + "\"";
  CodeCtx ctx;
  ctx.block = NewBlock(what);
  ctx.uninstallScope = inUninstall;
  // The section is pushed only after its body, so the current count equals the index it will get.
  ctx.sectionOrder = (int)part.sections.size();
  s.block = ctx.block;
  size_t closing = CodeBody(ctx, line);
  CloseBlock(ctx, closing);
  part.sections.push_back(s);
}

// Reads the lines after a group's { until a line that closes it. Only section and group lines may
// appear in between. cur_ already points past the group line, so the line before it is the opener
// named if no } is found.
void Compiler::GroupBody(Part& part, bool inUninstall) {
  size_t openerIndex = cur_ - 1;
  while (cur_ < lines_.size()) {
    if (diag_.TooMany()) throw FatalError();
    const Line& line = lines_[cur_++];
    if (ClosesBlock(line)) {
      if (line.tokens.size() > 1) Fail(line.tokens[1].pos, "expected the end of the line after }");
      return;
    }
    const Token& cmd = line.tokens.front();
    try {
      if (IsWord(cmd, "section") || IsWord(cmd, "group")) {
        Args a(*this, line, 1, cmd.text.c_str());
        SectionStatement(line, a, part, cmd.text == "group", inUninstall);
      } else {
        Fail(cmd.pos, "expected section, group or } inside a group");
      }
    } catch (const StatementError&) {
      // When a failing line opened a block, its lines are skipped so that its body is not read as
      // more members of the group.
      if (OpensBlock(line)) cur_ = SkipBlockLines(lines_, cur_);
    }
  }
  Fail(lines_[openerIndex].tokens.front().pos, "expected } to close the group opened here");
}

// ---------------------------------------------------------------------------
// Callbacks and functions
// ---------------------------------------------------------------------------

void Compiler::CallbackStatement(const Line& line, Args& a, Part& part, bool inUninstall) {
  const Token& ev = a.Take("an event name such as startup");
  int64_t n;
  // The event's index in kCallbackNames also selects its slot in part.callbacks and
  // part.callbackPos. The names are collected for DidYouMean only when the word is not one of
  // them.
  if (ev.kind != TokKind::Word || !FindNamed(kCallbackNames, ev.text, &n)) {
    std::vector<std::string> events;
    for (const NamedValue* p = kCallbackNames; p->name; ++p) events.push_back(p->name);
    Fail(ev.pos,
         "expected an event: startup, completed, failed, cancel, wizard-open, wizard-closed, "
         "section-hover, folder-check, selection-changed or reboot-failed" + DidYouMean(ev.text, events));
  }
  if (!a.TakeWord("{")) Fail(a.NextPos(), "expected { after the event name");
  a.End();
  // A slot that is not negative already holds the block of an earlier "on" statement for the same
  // event.
  if (part.callbacks[n] >= 0)
    Fail(ev.pos, "there is already an \"on " + ev.text + "\" block");
  CodeCtx ctx;
  ctx.block = NewBlock("on " + ev.text);
  ctx.uninstallScope = inUninstall;
  part.callbacks[n] = ctx.block;
  part.callbackPos[n] = ev.pos;
  size_t closing = CodeBody(ctx, line);
  CloseBlock(ctx, closing);
}

void Compiler::FunctionStatement(const Line& line, Args& a, bool inUninstall) {
  const Token& name = a.Take("a function name");
  if (name.kind != TokKind::Word || !IsIdentifier(name.text))
    Fail(name.pos, "expected a function name (letters, digits, _, - and .)");
  if (!a.TakeWord("{")) Fail(a.NextPos(), "expected { after the function name");
  a.End();
  // use=false finds or creates the entry without marking it used, since an earlier call may have
  // created it. A block that is not negative means a definition already exists.
  int fid = FunctionRef(nullptr, name, false);
  Function& f = prog_.functions[fid];
  if (f.block >= 0) {
    Fail(name.pos, "function " + name.text + " is already defined at " +
                       diag_.FileName(f.pos.file) + ":" + std::to_string(f.pos.line));
  }
  f.pos = name.pos;
  // The scope is 1 inside the uninstall block and -1 outside it.
  f.scope = inUninstall ? 1 : -1;
  CodeCtx ctx;
  ctx.block = NewBlock("function " + name.text);
  ctx.uninstallScope = inUninstall;
  // f is not used from here on, because calls in the body can add functions and move the vector's
  // elements.
  prog_.functions[fid].block = ctx.block;
  size_t closing = CodeBody(ctx, line);
  CloseBlock(ctx, closing);
}

// Finds a function by name, or adds it when it is unknown. A call from code (use=true) marks it
// used, and the first call's position replaces the position from its first mention. With ctx, the
// call is added to the block's call list, and repeated calls are kept.
int Compiler::FunctionRef(CodeCtx* ctx, const Token& t, bool use) {
  auto it = prog_.functionIds.find(t.text);
  int fid;
  if (it == prog_.functionIds.end()) {
    fid = (int)prog_.functions.size();
    Function f;
    f.name = t.text;
    f.usePos = t.pos;
    prog_.functions.push_back(f);
    prog_.functionIds[t.text] = fid;
  } else {
    fid = it->second;
  }
  if (use) {
    if (!prog_.functions[fid].used) prog_.functions[fid].usePos = t.pos;
    prog_.functions[fid].used = true;
  }
  if (ctx) prog_.blocks[ctx->block].calls.push_back(fid);
  return fid;
}

}  // namespace kovac
