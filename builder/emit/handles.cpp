// Commands of the file handle and search instructions
// (engine/instr_handles.cpp).
#include "builder/emit/commands.h"

namespace kovac {

namespace {

// file-open HANDLE FILE read|write|append|update; append opens for writing
// and moves to the end with a second instruction.
void FileOpen(Statement& s) {
  // read opens an existing file for reading, write always creates the file, update opens or
  // creates it for reading and writing, and append opens or creates it for writing.
  Operand h = s.Var("a variable for the handle");
  Operand f = s.Text("a file");
  const Token& m = s.a.Take("read, write, append or update");
  s.a.End();
  uint32_t access = 0;
  int32_t disposition = 0;
  bool append = false;
  if (IsWord(m, "read")) {
    access = FileAccessRead;
    disposition = FileOpenExisting;
  } else if (IsWord(m, "write")) {
    access = FileAccessWrite;
    disposition = FileCreateAlways;
  } else if (IsWord(m, "append")) {
    access = FileAccessWrite;
    disposition = FileOpenAlways;
    append = true;
  } else if (IsWord(m, "update")) {
    access = FileAccessRead | FileAccessWrite;
    disposition = FileOpenAlways;
  } else {
    s.Fail(m.pos, "expected read, write, append or update");
  }
  Instr& in = s.Emit();
  in.ops[0] = h;
  in.ops[1] = Operand::R((int32_t)access);
  in.ops[2] = Operand::R(disposition);
  in.ops[3] = f;
  // Append is a second instruction that seeks by "0" from the end. The result operand R(-1) is the
  // same value FileSeek uses when no variable is given.
  if (append) {
    Instr& seek = s.Emit(FormFileSeek);
    seek.ops[0] = h;
    seek.ops[1] = Operand::R(-1);
    seek.ops[2] = s.ScriptText("0");
    seek.ops[3] = Operand::R(SeekFromEnd);
  }
}

// file-seek HANDLE OFFSET [start|current|end] [VARIABLE]
void FileSeek(Statement& s) {
  static const NamedValue methods[] = {
      {"start", SeekFromStart}, {"current", SeekFromCurrent}, {"end", SeekFromEnd}, {nullptr, 0}};
  Operand h = s.Var("a handle variable");
  Operand off = s.Int("an offset");
  int32_t method = SeekFromStart;
  // The method word is taken only when the next token is start, current or end; otherwise it stays
  // SeekFromStart.
  if (s.a.NextIsWord({"start", "current", "end"}))
    method = s.c.NamedArg(s.a.Take(""), methods, "start, current or end");
  Operand result = Operand::R(-1);
  // Any remaining token must be the variable that receives the new position; without it the result
  // operand is R(-1).
  if (!s.a.AtEnd()) result = s.Var("a variable for the new position");
  s.a.End();
  Instr& in = s.Emit();
  in.ops[0] = h;
  in.ops[1] = result;
  in.ops[2] = off;
  in.ops[3] = Operand::R(method);
}

}  // namespace

const std::vector<Command>& HandleCommands() {
  using K = ArgKind;
  // file-read reads at most "1023" unless a length is given. file-read-byte fixes ops[2] to the
  // text "1". The handle and the result variable are listed in source order but placed by operand
  // index, so file-read's handle goes in ops[0] even though it is written second.
  static const std::vector<Command> commands = {
      {"file-open", FormFileOpen, FileOpen},
      {"file-close", FormFileClose, nullptr, {Arg(K::Variable, 0, "a handle variable")}},
      {"file-write", FormFileWrite, nullptr, {Arg(K::Variable, 0, "a handle variable"), Arg(K::Text, 1, "a text")}},
      {"file-write-byte",
       FormFileWriteByte,
       nullptr,
       {Arg(K::Variable, 0, "a handle variable"), Arg(K::Integer, 1, "a byte value")}},
      {"file-read",
       FormFileRead,
       nullptr,
       {Arg(K::Variable, 1, "a variable for what is read"), Arg(K::Variable, 0, "a handle variable"),
        OptionalArg(K::Integer, 2, "a maximum length", "1023")}},
      {"file-read-byte",
       FormFileReadByte,
       nullptr,
       {Arg(K::Variable, 1, "a variable for what is read"), Arg(K::Variable, 0, "a handle variable")},
       {BaseText(2, "1")}},
      {"file-seek", FormFileSeek, FileSeek},
      {"find-first",
       FormFindFirst,
       nullptr,
       {Arg(K::Variable, 0, "a variable for the file name"), Arg(K::Variable, 1, "a variable for the search handle"),
        Arg(K::Text, 2, "a pattern")}},
      {"find-next",
       FormFindNext,
       nullptr,
       {Arg(K::Variable, 0, "a variable for the file name"), Arg(K::Variable, 1, "the search handle variable")}},
      {"find-close", FormFindClose, nullptr, {Arg(K::Variable, 0, "a handle variable")}},
  };
  return commands;
}

}  // namespace kovac
