/*
 * Compiles script text in memory into an installer header and, when one is produced, an
 * uninstaller header, then parses both into views that tests can inspect. Every failure along the
 * way lands in `messages` and clears `ok`, so a test checks one result. `CheckOperands` tests each
 * operand of an instruction against the range its form allows, using the string block, language
 * strings, variables, colors and instruction count of the parsed view. `Listing` and `SectionCode`
 * turn code into disassembled text, one instruction per line, stopping at the first return.
 */
#include "tests/builder/test_util.h"

#include "builder/build.h"
#include "builder/disassembler.h"

namespace kova::test {

// A header that compiles but fails to parse clears `ok` too. The uninstaller is parsed only when
// compiling gave one, and `hasUninstaller` is set even if that parse fails.
Compiled Compile(const std::string& script, const std::string& baseDir) {
  Compiled c;
  kovac::Diagnostics diag;
  std::string header, un;
  c.ok = kovac::CompileToHeader(script, baseDir, diag, &header, &un);
  c.messages = diag.FormatAll();
  if (!c.ok) return c;
  std::string error;
  if (!c.installer.Parse(header, &error)) {
    c.ok = false;
    c.messages += "header item: " + error + "\n";
    return c;
  }
  if (!un.empty()) {
    c.hasUninstaller = true;
    if (!c.uninstaller.Parse(un, &error)) {
      c.ok = false;
      c.messages += "uninstaller header item: " + error + "\n";
    }
  }
  return c;
}

std::string CheckOperands(const kovac::HeaderView& v, const Instruction& in) {
  FormId form = FormOf(in);
  if (form == FormNone) return "no form";
  std::string problems;
  for (int k = 0; k < OperandCount; ++k) {
    const OperandSlot& slot = InstructionForms[form].operands[k];
    int32_t x = in.operands[k];
    // For an optional variable, a negative value means none; for other optional kinds, zero means
    // none. Only the variable check uses this flag.
    bool none = slot.role == RoleOptional && (slot.kind == OperandVariable ? x < 0 : x == 0);
    bool ok = true;
    switch (slot.kind) {
      case OperandUnused:
        ok = x == 0;
        break;
      case OperandText:
      case OperandPath:
      case OperandInteger:
      case OperandStringRef:
      case OperandSection:
      case OperandInstallType:
        // A value of zero or more is a byte offset into the string block. A negative one is
        // language string -x - 1, so -1 is language string 0.
        ok = x >= 0 ? (size_t)x < v.StringBlock().size() : -x - 1 < v.LangStringCount();
        break;
      case OperandVariable:
        ok = none || (x >= 0 && x < VariableCount);
        break;
      case OperandFlagEntry:
        ok = x >= 0 && x < ExecFlagCount;
        break;
      case OperandTarget:
        // A target may equal the instruction count, one past the last instruction. A negative
        // target names variable -x - 1.
        ok = x >= 0 ? x <= v.InstructionCount() : -x - 1 < VariableCount;
        break;
      case OperandRootKey:
        ok = (uint32_t)x == RootContext || ((uint32_t)x >= RootClassesRoot && (uint32_t)x <= RootDynData);
        break;
      case OperandColor:
        // Colors are byte offsets that must fall on a record boundary. For example, 2 *
        // sizeof(ColorRecord) is record 2, which must be below ColorCount.
        ok = x >= 0 && x % (int)sizeof(ColorRecord) == 0 && x / (int)sizeof(ColorRecord) < v.ColorCount();
        break;
      case OperandDataOffset:
        ok = x >= 0;
        break;
      default:
        break;
    }
    // The problems are joined with ", " after the form's name, for example "name: operand 1 is -5,
    // operand 3 is 7". An empty result means every operand passed.
    if (!ok) problems += std::string(problems.empty() ? "" : ", ") + "operand " + std::to_string(k) + " is " +
                         std::to_string(x);
  }
  return problems.empty() ? "" : std::string(InstructionForms[form].name) + ": " + problems;
}

std::string Listing(const kovac::HeaderView& v, int start) {
  std::string out;
  // A negative `start` lists nothing. Otherwise the listing stops at the end of the code or before
  // the first return, which is left out.
  for (int i = start; i >= 0 && i < v.InstructionCount(); ++i) {
    if (v.Code(i).opcode == OpReturn) break;
    out += kovac::Disassemble(v, i) + "\n";
  }
  return out;
}

std::string SectionCode(const std::string& body) {
  Compiled c = Compile("section {\n" + body + "\n}\n");
  // A compile failure returns the messages behind an "ERROR: " prefix instead of a listing.
  if (!c.ok) return "ERROR: " + c.messages;
  return Listing(c.installer, c.installer.Section(0).codeStart);
}

}  // namespace kova::test
