// The code commands of the script language: one table entry per command
// word, naming the instruction form it compiles to (instruction_table.h)
// and how its words fill the form's operands. Most commands are compiled
// from that description alone; the others have a compiler of their own in
// the file of their instruction family:
//
//   emit/core.cpp         flow, status output, message box, texts, integers,
//                         stack, flags, sections and install types
//   emit/extract.cpp      output and created folders, files and overwrite
//   emit/files.cpp        attributes, rename, paths, delete, copy
//   emit/registry.cpp     registry values and keys, INI files
//   emit/handles.cpp      file handles and searches
//   emit/windows.cpp      windows, dialog items, colours, images, fonts
//   emit/process.cpp      programs, shell, libraries, shortcuts, reboot
//   emit/uninstaller.cpp  write-uninstaller
//
// The lister (disassembler.cpp) reads the same table backwards: an
// instruction's form and operands pick the command that prints it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "builder/compiler.h"
#include "datablock/instruction_table.h"

namespace kovac {

struct Command;

// One code statement being compiled: what a command's compiler works with.
struct Statement {
  Compiler& c;
  CodeCtx& ctx;
  Args& a;
  const Token& cmd;
  const Command& command;

  // Appends an instruction of the command's form (or of another one) with
  // the form's selector and fixed values and the command's fixed operands.
  Instr& Emit();
  Instr& Emit(FormId form);
  [[noreturn]] void Fail(const SourcePos& pos, const std::string& message) { c.Fail(pos, message); }

  // The next word as an operand; "expected <what>" when there is none.
  Operand Text(const char* what) { return c.TextArg(a.Take(what)); }
  Operand TextNonZero(const char* what) { return c.TextArgNonZero(a.Take(what)); }
  Operand Var(const char* what) { return Operand::R(c.VarArg(a.Take(what))); }
  Operand Int(const char* what, const NamedValue* symbols = nullptr) {
    return c.IntArg(a.Take(what), symbols);
  }
  Operand Root();
  Operand Flag(const char* what) {
    return Operand::R(c.FlagArg(a.Take(what), "a flag name such as exit-code or a number from 0 to 12"));
  }
  // A text the compiler supplies, written as script text ("$TEMP").
  Operand ScriptText(const char* text);
};

using CommandCompiler = void (*)(Statement& s);

// How one word of a command fills an operand.
enum class ArgKind : uint8_t {
  Text,         // a text
  TextNonZero,  // a text whose operand is never 0 (0 stands for "none")
  Integer,      // a number or a text holding one (symbols: names for numbers)
  Number,       // a number fixed at compile time (printed as it is stored)
  Variable,     // a variable written by the instruction
  FlagEntry,    // a flag name or number
  Root,         // a registry root
  Target,       // a label, or a variable holding a position
  Section,      // a section id or number
  InstallType,  // an install type id or number
  Word,         // a flag word: adds bits to the operand when given
  Literal,      // a word that may be written and means nothing ("=")
};

struct ArgSpec {
  ArgSpec(ArgKind kind, int slot, const char* what) : kind(kind), slot((int8_t)slot), what(what) {}

  ArgKind kind;
  int8_t slot;
  const char* what;  // "expected <what>"; the word itself for Word and Literal
  bool optional = false;                // may be left out at the end of the line
  const char* fallback = nullptr;       // script text compiled when left out
  int32_t bits = 0;                     // Word
  const NamedValue* symbols = nullptr;  // Integer
};

// An operand value that belongs to the command rather than to its words.
struct CommandOperand {
  CommandOperand(int slot, int32_t value, const char* text, bool identifies)
      : slot((int8_t)slot), value(value), text(text), identifies(identifies) {}

  int8_t slot;
  int32_t value;
  const char* text;  // a text operand instead of a number
  // Whether the lister takes it as a sign of this command; otherwise it is
  // the value the command's flag words add their bits to.
  bool identifies;
};

struct Command {
  Command(const char* word, FormId form, CommandCompiler compile = nullptr, std::vector<ArgSpec> args = {},
          std::vector<CommandOperand> operands = {})
      : word(word), form(form), compile(compile), args(std::move(args)), operands(std::move(operands)) {}

  const char* word;
  FormId form;
  CommandCompiler compile;  // null: compiled from args
  std::vector<ArgSpec> args;
  std::vector<CommandOperand> operands;
};

// Helpers for writing the family tables.
inline ArgSpec Arg(ArgKind kind, int slot, const char* what) { return ArgSpec(kind, slot, what); }
inline ArgSpec OptionalArg(ArgKind kind, int slot, const char* what, const char* fallback = nullptr) {
  ArgSpec s(kind, slot, what);
  s.optional = true;
  s.fallback = fallback;
  return s;
}
inline ArgSpec SymbolArg(int slot, const char* what, const NamedValue* symbols) {
  ArgSpec s(ArgKind::Integer, slot, what);
  s.symbols = symbols;
  return s;
}
inline ArgSpec WordArg(int slot, const char* word, int32_t bits) {
  ArgSpec s(ArgKind::Word, slot, word);
  s.bits = bits;
  return s;
}
inline CommandOperand Is(int slot, int32_t value) { return CommandOperand(slot, value, nullptr, true); }
inline CommandOperand IsText(int slot, const char* text) { return CommandOperand(slot, 0, text, true); }
inline CommandOperand Base(int slot, int32_t value) { return CommandOperand(slot, value, nullptr, false); }
inline CommandOperand BaseText(int slot, const char* text) { return CommandOperand(slot, 0, text, false); }

// The family tables.
const std::vector<Command>& CoreCommands();
const std::vector<Command>& ExtractCommands();
const std::vector<Command>& FileCommands();
const std::vector<Command>& RegistryCommands();
const std::vector<Command>& HandleCommands();
const std::vector<Command>& WindowCommands();
const std::vector<Command>& ProcessCommands();
const std::vector<Command>& UninstallerCommands();

// Every command, family by family, in table order.
const std::vector<const Command*>& AllCommands();
// The command of a word; null when there is none.
const Command* FindCommand(const std::string& word);
// Compiles a statement of a command: its own compiler, or its words.
void CompileCommand(Statement& s);

// The style words and the silent= option of a message box (the message
// command and the answer condition): OpMessageBox operand 0.
uint32_t MessageBoxFlags(Compiler& c, Args& a);

}  // namespace kovac
