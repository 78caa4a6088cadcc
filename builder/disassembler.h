// The lister: a compiled instruction in the words of the script language.
// An instruction's form (instruction_table.h) picks the command that
// compiles to it (emit/commands.h), and that command's words say how to
// print the operands; conditions and the commands whose words do not map
// one to one onto operands have printers of their own here.
#pragma once

#include <cstdint>
#include <string>

#include "builder/header_view.h"
#include "builder/names.h"

namespace kovac {

// Instruction i of a header item, as a line of script. Instructions that
// fit no form print as raw-instruction.
std::string Disassemble(const HeaderView& v, int i);

// Words the lister and the report share.
std::string Hex(uint32_t v);
std::string VarName(int32_t n);
// The first name of a value in a table, or the number.
std::string Named(const NamedValue* table, int64_t v);

}  // namespace kovac
