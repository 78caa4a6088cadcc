// The instruction table against the runtime's opcode table: how many
// operands each instruction reads, which scratch buffer its texts go to,
// and which form an instruction is read as.
#include <gtest/gtest.h>

#include <string>

#include "datablock/instruction_table.h"

namespace kovac_test {

namespace {

// Whether no operand value fits both slots.
bool Disjoint(const OperandSlot& a, const OperandSlot& b) {
  // The values are probed from a fixed list: the extremes, small numbers, a few powers of two, and
  // each slot's own value together with the one just below it. The function returns false at the
  // first value that both slots accept.
  for (int32_t v : {INT32_MIN, -2, -1, 0, 1, 2, 3, 4, 5, 8, 16, INT32_MAX, a.value, a.value - 1, b.value, b.value - 1})
    if (SlotAccepts(a, v) && SlotAccepts(b, v)) return false;
  return true;
}

}  // namespace

// Opcodes outside the table, whether OpcodeCount itself or -1, report 0 operands.
TEST(InstructionTable, OperandCountsFollowTheOpcodeTable) {
  // One more than the highest operand the opcode table lists.
  const struct {
    // The opcode whose count is checked.
    int32_t opcode;
    // The expected count, one more than the highest operand index the opcode table lists for it.
    int count;
  } cases[] = {
      {OpNone, 0},         {OpReturn, 0},       {OpJump, 1},         {OpAbort, 1},
      {OpStatusText, 2},   {OpShowDetails, 2},  {OpIfFlag, 4},       {OpExtractFile, 6},
      {OpMessageBox, 6},   {OpStrCopy, 4},      {OpStack, 3},        {OpFindWindow, 6},
      {OpShowEnableWindow, 4}, {OpCallDll, 5},  {OpReboot, 1},       {OpWriteIni, 5},
      {OpDeleteReg, 5},    {OpWriteReg, 6},     {OpFileSeek, 4},     {OpWriteUninstaller, 3},
      {OpSectionField, 5}, {OpInstallType, 4},  {OpReserved65, 0},   {OpLockWindow, 1},
      {OpcodeCount, 0},    {-1, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(OperandCountOf(c.opcode), c.count) << "opcode " << c.opcode;
  // Every opcode below OpcodeCount must have at least one form, except the two reserved ones,
  // which must have none. That is why raw instructions with those opcodes are listed as they are.
  for (int32_t op = 0; op < OpcodeCount; ++op) {
    bool hasForm = false;
    for (const InstructionForm& f : InstructionForms) hasForm = hasForm || f.opcode == op;
    EXPECT_EQ(hasForm, op != OpReserved65 && op != OpReserved66) << OpcodeName(op);
  }
}

// The code is 16 × buffer + operand, negated when the text is a path. For example, -0x30 is a path
// in buffer 3 taken from operand 0, 0x45 is buffer 4 from operand 5, and 0x02 is buffer 0 from
// operand 2.
TEST(InstructionTable, TextsGoToTheScratchBuffersOfTheOpcodeTable) {
  // OperandString's argument: 16 x buffer + operand, negative for a path.
  const struct {
    // The form whose text operand is checked.
    FormId form;
    // The operand index of the text within that form.
    int operand;
    // The expected OperandStringCode result.
    int32_t code;
  } cases[] = {
      {FormSetFileAttributes, 0, -0x10}, {FormRename, 0, -0x30},        {FormRename, 1, -0x21},
      {FormMessageBox, 1, 0x31},         {FormStrCompare, 0, 0x20},     {FormStrCompare, 1, 0x31},
      {FormWriteIni, 3, -0x33},          {FormReadIni, 3, -0x23},       {FormWriteRegText, 1, 0x11},
      {FormWriteRegText, 2, 0x02},       {FormWriteRegText, 3, 0x23},   {FormShellExecute, 1, 0x31},
      {FormShellExecute, 2, 0x22},       {FormCreateShortcut, 5, 0x45}, {FormFileVersion, 2, -0x12},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OperandStringCode(c.form, c.operand), c.code) << InstructionForms[c.form].name << " " << c.operand;
}

// Each pair of forms that share an opcode is checked once. The address test skips a form paired
// with itself and the mirror of a pair already seen.
TEST(InstructionTable, FormsOfOneOpcodeNeverOverlap) {
  for (const InstructionForm& f : InstructionForms) {
    for (const InstructionForm& g : InstructionForms) {
      if (&f >= &g || f.opcode != g.opcode) continue;
      bool apart = false;
      // Two forms are apart when at least one operand slot has no probed value that both accept,
      // so FormOf can never match the same instruction to both.
      for (int k = 0; k < OperandCount; ++k) apart = apart || Disjoint(f.operands[k], g.operands[k]);
      EXPECT_TRUE(apart) << f.name << " and " << g.name << " can read the same instruction";
    }
  }
}

// Selector operands decide the form. The three stack forms differ in operands 0 and 2. A write-ini
// with operands 0 to 2 all zero is a flush, and with only operand 0 set it is a delete. Unknown or
// reserved opcodes give FormNone.
TEST(InstructionTable, SelectorsPickTheForm) {
  const struct {
    int32_t opcode;
    int32_t operands[OperandCount];
    // The form expected for that opcode and those operands.
    FormId form;
  } cases[] = {
      {OpStack, {0, 0, 0}, FormPush},
      {OpStack, {3, 1, 0}, FormPop},
      {OpStack, {0, 1, 2}, FormExchange},  // operand 1 is not looked at
      {OpStatusText, {7, 0}, FormStatus},
      {OpStatusText, {0, StatusModeRestore}, FormStatusMode},
      {OpWriteIni, {5, 6, 7, 8, 1}, FormWriteIni},
      {OpWriteIni, {0, 0, 0, 8, 0}, FormFlushIni},
      {OpWriteIni, {5, 0, 0, 8, 0}, FormDeleteIni},
      {OpDeleteReg, {0, (int32_t)RootCurrentUser, 5, 6, 0}, FormDeleteRegValue},
      {OpDeleteReg, {0, (int32_t)RootCurrentUser, 5, 0, DeleteRegFlagKey | DeleteRegFlagIfEmpty}, FormDeleteRegKey},
      {OpWriteReg, {0, 1, 2, 3, RegKindDword, RegTypeDword}, FormWriteRegDword},
      {OpWriteReg, {0, 1, 2, 3, 2, RegTypeString}, FormNone},  // no kind 2
      {OpSectionField, {1, 2, SectionWordFlags}, FormSectionGet},
      {OpSectionField, {1, 2, -1 - SectionWordName}, FormSectionSetName},
      {OpSectionField, {1, 2, -1 - SectionWordFlags}, FormSectionSetWord},
      {OpInstallType, {1, 2, 0, 1}, FormGetInstallType},
      {OpInstallType, {1, 2, 1, 1}, FormSetInstallType},
      {OpCallDll, {1, 2, 0}, FormCallPlugin},
      {OpCallDll, {1, 2, 3}, FormCallDll},
      {OpReturn, {}, FormReturn},
      {OpReserved66, {}, FormNone},
      {200, {}, FormNone},
  };
  // The opcode goes into the failure message to tell cases apart, since several cases share one.
  for (const auto& c : cases) EXPECT_EQ(FormOf(c.opcode, c.operands), c.form) << "opcode " << c.opcode;
}

}  // namespace kovac_test
