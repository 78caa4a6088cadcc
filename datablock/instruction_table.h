// The instruction table: every form of every instruction, with what each of
// its six operands holds. A form is one job of an opcode; an opcode that
// does several jobs (OpStack pushes, pops or exchanges) has one form per
// job, told apart by selector operands with fixed values.
//
// This is the one statement of the operand layouts. The build tool's
// emitter compiles into these forms and its lister reads instructions back
// through them; tests build and check instructions with them; the engine
// implements them. Everything here is constexpr, with no C library, so the
// stub and host tests can use it alike.
#pragma once

#include <stdint.h>

#include "datablock/layout.h"

// What an operand holds.
enum OperandKind : uint8_t {
  OperandUnused = 0,   // not read
  OperandText,         // StringRef, expanded into a scratch buffer
  OperandPath,         // StringRef, expanded into a scratch buffer and cleaned
  OperandInteger,      // StringRef, expanded and parsed as a number
  OperandStringRef,    // StringRef the instruction keeps or expands itself;
                       // negative: a LangString (LangRef)
  OperandNumber,       // the stored value, used as it is
  OperandBits,         // packed bits and small fields, named in layout.h
  OperandVariable,     // a variable number (0..VariableCount-1)
  OperandFlagEntry,    // an ExecFlags entry (0..ExecFlagCount-1)
  OperandTarget,       // a JumpTarget
  OperandDataOffset,   // a data item of the stream
  OperandRootKey,      // a RootKey
  OperandSection,      // StringRef parsed as a section number
  OperandInstallType,  // StringRef parsed as an install type number
  OperandColor,        // byte offset of a ColorRecord in the colour block
};

// How an operand takes part in telling forms apart.
enum OperandRole : uint8_t {
  RoleInput = 0,          // anything the instruction is given
  RoleOptional,           // may stand for "none": 0 for a StringRef,
                          // a negative number for a variable
  RoleSelect,             // picks the form when equal to the value
  RoleSelectNonZero,      // picks the form when not 0 (compiled as the value
                          // unless the compiler gives one of its own)
  RoleSelectBelow,        // picks the form when below the value
  RoleSelectAtLeast,      // picks the form when equal to the value or above
  RoleFixed,              // always compiled as the value; not a selector
};

struct OperandSlot {
  uint8_t kind;    // OperandKind
  uint8_t role;    // OperandRole
  int8_t buffer;   // scratch buffer of Text, Path and some Integer operands; -1 none
  int32_t value;   // RoleSelect, RoleSelectNonZero, RoleFixed
};

// Form numbers: the index of each form in InstructionForms.
enum FormId : int {
  FormNone = -1,
  // Flow, tests, flags, texts, integers, stack, message box, status output,
  // section fields and install types (engine/instr_core.cpp).
  FormNop = 0,
  FormReturn,
  FormJump,
  FormAbort,
  FormQuit,
  FormCall,
  FormStatus,
  FormStatusMode,
  FormSleep,
  FormBringToFront,
  FormShowDetails,
  FormIfFileExists,
  FormSetFlag,
  FormIfFlag,
  FormGetFlag,
  FormMessageBox,
  FormStrLen,
  FormStrCopy,
  FormStrCompare,
  FormReadEnv,
  FormExpandEnv,
  FormIntCompare,
  FormIntOp,
  FormIntFormat,
  FormPush,
  FormPop,
  FormExchange,
  FormSectionGet,
  FormSectionSetName,
  FormSectionSetWord,
  FormGetInstallTypeName,
  FormSetInstallTypeName,
  FormGetInstallType,
  FormSetInstallType,
  // Folders and file extraction (engine/instr_extract.cpp).
  FormCreateFolder,
  FormOutputFolder,
  FormExtractFile,
  // Other files and folders (engine/instr_files.cpp).
  FormSetFileAttributes,
  FormRename,
  FormLongPath,
  FormShortPath,
  FormSearchPath,
  FormTempFile,
  FormDeleteFile,
  FormRemoveFolder,
  FormFileTime,
  FormCopyFiles,
  // Registry and INI files (engine/instr_registry.cpp).
  FormWriteIni,
  FormFlushIni,
  FormDeleteIni,
  FormReadIni,
  FormDeleteRegValue,
  FormDeleteRegKey,
  FormWriteRegText,
  FormWriteRegBinary,
  FormWriteRegDword,
  FormReadReg,
  FormReadRegDword,
  FormEnumRegValue,
  FormEnumRegKey,
  // File handles and searches (engine/instr_handles.cpp).
  FormFileClose,
  FormFileOpen,
  FormFileWrite,
  FormFileWriteByte,
  FormFileRead,
  FormFileReadByte,
  FormFileSeek,
  FormFindClose,
  FormFindNext,
  FormFindFirst,
  // Windows, dialogs and fonts (engine/instr_windows.cpp).
  FormFindWindow,
  FormSendMessage,
  FormIfWindow,
  FormGetDlgItem,
  FormSetColors,
  FormSetImage,
  FormCreateFont,
  FormShowWindow,
  FormEnableWindow,
  FormLockWindow,
  // Processes, shell, shortcuts, libraries, reboot (engine/instr_process.cpp).
  FormShellExecute,
  FormExec,
  FormExecWait,
  FormFileVersion,
  FormCallPlugin,
  FormCallDll,
  FormCreateShortcut,
  FormReboot,
  // The uninstaller (datablock/uninstaller_writer.cpp).
  FormWriteUninstaller,
  FormCount,
};

struct InstructionForm {
  FormId id;         // equal to the form's index (checked below)
  const char* name;  // for messages and test output
  int32_t opcode;
  OperandSlot operands[OperandCount];
};

namespace operand_slots {

constexpr OperandSlot Unused() { return OperandSlot{OperandUnused, RoleInput, -1, 0}; }
constexpr OperandSlot Of(OperandKind k, int8_t buffer = -1) { return OperandSlot{k, RoleInput, buffer, 0}; }
constexpr OperandSlot Text(int8_t buffer) { return Of(OperandText, buffer); }
constexpr OperandSlot Path(int8_t buffer) { return Of(OperandPath, buffer); }
constexpr OperandSlot Integer(int8_t buffer = -1) { return Of(OperandInteger, buffer); }
constexpr OperandSlot Var() { return Of(OperandVariable); }
constexpr OperandSlot Number() { return Of(OperandNumber); }
constexpr OperandSlot Bits() { return Of(OperandBits); }
constexpr OperandSlot Target() { return Of(OperandTarget); }
constexpr OperandSlot Optional(OperandSlot s) { return OperandSlot{s.kind, RoleOptional, s.buffer, 0}; }
constexpr OperandSlot Select(int32_t v, OperandKind k = OperandNumber) {
  return OperandSlot{k, RoleSelect, -1, v};
}
constexpr OperandSlot NonZero(int32_t v, OperandKind k = OperandNumber) {
  return OperandSlot{k, RoleSelectNonZero, -1, v};
}
constexpr OperandSlot NonZeroOf(OperandSlot s) { return OperandSlot{s.kind, RoleSelectNonZero, s.buffer, 0}; }
constexpr OperandSlot Below(int32_t v) { return OperandSlot{OperandNumber, RoleSelectBelow, -1, v}; }
constexpr OperandSlot AtLeast(int32_t v) { return OperandSlot{OperandNumber, RoleSelectAtLeast, -1, v}; }
constexpr OperandSlot Fixed(int32_t v) { return OperandSlot{OperandNumber, RoleFixed, -1, v}; }

constexpr OperandSlot kStringRef = Of(OperandStringRef);
constexpr OperandSlot kFlagEntry = Of(OperandFlagEntry);
constexpr OperandSlot kRoot = Of(OperandRootKey);
constexpr OperandSlot kDataOffset = Of(OperandDataOffset);
constexpr OperandSlot kSection = Of(OperandSection);
constexpr OperandSlot kInstallType = Of(OperandInstallType);
constexpr OperandSlot kColor = Of(OperandColor);
constexpr OperandSlot _ = Unused();

}  // namespace operand_slots

// clang-format off
inline constexpr InstructionForm InstructionForms[FormCount] = {
#define KOVA_FORM(id, name, opcode, ...) {id, name, opcode, {__VA_ARGS__}}
#define S operand_slots::
  KOVA_FORM(FormNop, "nop", OpNone, S _, S _, S _, S _, S _, S _),
  KOVA_FORM(FormReturn, "return", OpReturn, S _, S _, S _, S _, S _, S _),
  KOVA_FORM(FormJump, "jump", OpJump, S Target(), S _, S _, S _, S _, S _),
  KOVA_FORM(FormAbort, "abort", OpAbort, S Optional(S kStringRef), S _, S _, S _, S _, S _),
  KOVA_FORM(FormQuit, "quit", OpQuit, S _, S _, S _, S _, S _, S _),
  KOVA_FORM(FormCall, "call", OpCall, S Target(), S _, S _, S _, S _, S _),
  KOVA_FORM(FormStatus, "status", OpStatusText, S kStringRef, S Select(0), S _, S _, S _, S _),
  KOVA_FORM(FormStatusMode, "status-mode", OpStatusText, S _, S NonZero(StatusModeList, OperandBits),
            S _, S _, S _, S _),
  KOVA_FORM(FormSleep, "sleep", OpSleep, S Integer(), S _, S _, S _, S _, S _),
  KOVA_FORM(FormBringToFront, "bring-to-front", OpBringToFront, S _, S _, S _, S _, S _, S _),
  // The details list's show command, then the details button's.
  KOVA_FORM(FormShowDetails, "show-details", OpShowDetails, S Number(), S Number(), S _, S _, S _, S _),
  KOVA_FORM(FormIfFileExists, "if-file-exists", OpIfFileExists, S Text(0), S Target(), S Target(),
            S _, S _, S _),
  KOVA_FORM(FormSetFlag, "set-flag", OpSetFlag, S kFlagEntry, S Integer(), S _, S _, S _, S _),
  // Targets when the entry is non-zero and when it is zero; the entry; the
  // mask the entry is ANDed with after the test.
  KOVA_FORM(FormIfFlag, "if-flag", OpIfFlag, S Target(), S Target(), S kFlagEntry, S Number(),
            S _, S _),
  KOVA_FORM(FormGetFlag, "get-flag", OpGetFlag, S Var(), S kFlagEntry, S _, S _, S _, S _),
  // Style and silent answer (SilentAnswerShift); the text; two answers,
  // each with its target.
  KOVA_FORM(FormMessageBox, "message-box", OpMessageBox, S Bits(), S Text(3), S Number(), S Target(),
            S Number(), S Target()),
  KOVA_FORM(FormStrLen, "string-length", OpStrLen, S Var(), S Text(0), S _, S _, S _, S _),
  // Result, source, maximum length (0 stored: no limit), start.
  KOVA_FORM(FormStrCopy, "string-copy", OpStrCopy, S Var(), S Text(0), S Optional(S Integer()),
            S Integer(), S _, S _),
  // Texts, target when equal, target otherwise, case-sensitive when non-zero.
  KOVA_FORM(FormStrCompare, "string-compare", OpStrCompare, S Text(2), S Text(3), S Target(),
            S Target(), S Number(), S _),
  KOVA_FORM(FormReadEnv, "read-env", OpReadEnv, S Var(), S Text(0), S NonZero(1), S _, S _, S _),
  KOVA_FORM(FormExpandEnv, "expand-env", OpReadEnv, S Var(), S Text(0), S Select(0), S _, S _, S _),
  // Values; targets when equal, less and greater; unsigned when non-zero.
  KOVA_FORM(FormIntCompare, "integer-compare", OpIntCompare, S Integer(), S Integer(), S Target(),
            S Target(), S Target(), S Number()),
  // Result, values, IntOperation.
  KOVA_FORM(FormIntOp, "integer-operation", OpIntOp, S Var(), S Integer(), S Integer(), S Number(),
            S _, S _),
  KOVA_FORM(FormIntFormat, "integer-format", OpIntFormat, S Var(), S Text(0), S Integer(), S _, S _,
            S _),
  KOVA_FORM(FormPush, "push", OpStack, S kStringRef, S Select(0), S Select(0), S _, S _, S _),
  KOVA_FORM(FormPop, "pop", OpStack, S Var(), S NonZero(1), S Select(0), S _, S _, S _),
  // Exchanges the top with the entry this deep.
  KOVA_FORM(FormExchange, "exchange", OpStack, S _, S _, S NonZero(1), S _, S _, S _),
  // Section, result, SectionWord.
  KOVA_FORM(FormSectionGet, "section-get", OpSectionField, S kSection, S Var(), S AtLeast(0),
            S _, S _, S _),
  // Section, the name (a StringRef kept as nameRef), -1 (word 0), propagate
  // when non-zero, the name again (expanded into nameText).
  KOVA_FORM(FormSectionSetName, "section-set-name", OpSectionField, S kSection, S kStringRef,
            S Select(-1), S Number(), S kStringRef, S _),
  // Section, the value, -(SectionWord + 1) for words 1 to 5, propagate
  // when non-zero.
  KOVA_FORM(FormSectionSetWord, "section-set", OpSectionField, S kSection, S Integer(), S Below(-1),
            S Number(), S _, S _),
  KOVA_FORM(FormGetInstallTypeName, "install-type-name", OpInstallType, S kInstallType, S Var(),
            S Select(0), S Select(0), S _, S _),
  KOVA_FORM(FormSetInstallTypeName, "set-install-type-name", OpInstallType, S kInstallType,
            S kStringRef, S NonZero(1), S Select(0), S _, S _),
  // The type operand is only range-checked.
  KOVA_FORM(FormGetInstallType, "get-install-type", OpInstallType, S kInstallType, S Var(),
            S Select(0), S NonZero(1), S _, S _),
  KOVA_FORM(FormSetInstallType, "set-install-type", OpInstallType, S kInstallType, S _, S NonZero(1),
            S NonZero(1), S _, S _),

  KOVA_FORM(FormCreateFolder, "create-folder", OpCreateDirectory, S Path(1), S Select(0), S _, S _,
            S _, S _),
  KOVA_FORM(FormOutputFolder, "output-folder", OpCreateDirectory, S Path(1), S NonZero(1), S _, S _,
            S _, S _),
  // ExtractMode and, from ExtractPromptShift up, the retry prompt's style;
  // the target name; the data; the file time (low, high; -1, -1: none);
  // the retry prompt's text.
  KOVA_FORM(FormExtractFile, "extract-file", OpExtractFile, S Bits(), S Text(3), S kDataOffset,
            S Number(), S Number(), S kStringRef),

  KOVA_FORM(FormSetFileAttributes, "set-attributes", OpSetFileAttributes, S Path(1), S Bits(), S _,
            S _, S _, S _),
  // Existing path, new path, reboot fallback allowed when non-zero.
  KOVA_FORM(FormRename, "rename", OpRename, S Path(3), S Path(2), S Number(), S _, S _, S _),
  KOVA_FORM(FormLongPath, "full-path", OpGetFullPath, S Text(0), S Var(), S NonZero(1), S _, S _,
            S _),
  KOVA_FORM(FormShortPath, "short-path", OpGetFullPath, S Text(0), S Var(), S Select(0), S _, S _,
            S _),
  KOVA_FORM(FormSearchPath, "search-path", OpSearchPath, S Var(), S Path(0), S _, S _, S _, S _),
  KOVA_FORM(FormTempFile, "temp-file", OpGetTempFile, S Var(), S Path(1), S _, S _, S _, S _),
  // File, folder or pattern; DeleteFlag bits.
  KOVA_FORM(FormDeleteFile, "delete", OpDeleteFile, S Text(0), S Bits(), S _, S _, S _, S _),
  KOVA_FORM(FormRemoveFolder, "remove-folder", OpRemoveDirectory, S Path(1), S Bits(), S _, S _,
            S _, S _),
  // Results: high and low 32 bits.
  KOVA_FORM(FormFileTime, "file-time", OpGetFileTime, S Var(), S Var(), S Text(0), S _, S _, S _),
  // Source, destination, CopyFlag bits.
  KOVA_FORM(FormCopyFiles, "copy-files", OpCopyFiles, S Text(0), S Text(1), S Bits(), S _, S _, S _),

  // Section (0: none), key (0: none), value, file, 1.
  KOVA_FORM(FormWriteIni, "write-ini", OpWriteIni, S Optional(S Text(0)), S Optional(S Text(1)),
            S Text(2), S Path(3), S NonZero(1), S _),
  KOVA_FORM(FormFlushIni, "flush-ini", OpWriteIni, S Select(0, OperandText), S Select(0, OperandText),
            S _, S Path(3), S Select(0), S _),
  // Deletes a key, or a whole section when the key is 0.
  KOVA_FORM(FormDeleteIni, "delete-ini", OpWriteIni, S NonZeroOf(S Text(0)), S Optional(S Text(1)), S _,
            S Path(3), S Select(0), S _),
  // Result, section, key, file.
  KOVA_FORM(FormReadIni, "read-ini", OpReadIni, S Var(), S Text(0), S Text(1), S Path(2), S _, S _),
  KOVA_FORM(FormDeleteRegValue, "delete-reg-value", OpDeleteReg, S _, S kRoot, S Text(2), S Text(3),
            S Select(0), S _),
  // DeleteRegFlag bits.
  KOVA_FORM(FormDeleteRegKey, "delete-reg-key", OpDeleteReg, S _, S kRoot, S Text(2), S _,
            S NonZero(DeleteRegFlagKey, OperandBits), S _),
  // Root, key, value name, data, RegValueKind, RegValueType.
  KOVA_FORM(FormWriteRegText, "write-reg", OpWriteReg, S kRoot, S Text(1), S Text(0), S Text(2),
            S Select(RegKindText), S Number()),
  KOVA_FORM(FormWriteRegBinary, "write-reg-binary", OpWriteReg, S kRoot, S Text(1), S Text(0),
            S kDataOffset, S Select(RegKindBinary), S Fixed(RegTypeBinary)),
  KOVA_FORM(FormWriteRegDword, "write-reg-dword", OpWriteReg, S kRoot, S Text(1), S Text(0),
            S Integer(), S Select(RegKindDword), S Fixed(RegTypeDword)),
  // Result, root, key, value name.
  KOVA_FORM(FormReadReg, "read-reg", OpReadReg, S Var(), S kRoot, S Text(2), S Text(3), S Select(0),
            S _),
  KOVA_FORM(FormReadRegDword, "read-reg-dword", OpReadReg, S Var(), S kRoot, S Text(2), S Text(3),
            S NonZero(1), S _),
  // Result, root, key, index.
  KOVA_FORM(FormEnumRegValue, "enum-reg-value", OpEnumReg, S Var(), S kRoot, S Text(2), S Integer(),
            S Select(0), S _),
  KOVA_FORM(FormEnumRegKey, "enum-reg-key", OpEnumReg, S Var(), S kRoot, S Text(2), S Integer(),
            S NonZero(1), S _),

  KOVA_FORM(FormFileClose, "file-close", OpFileClose, S Var(), S _, S _, S _, S _, S _),
  // Handle; FileAccess bits; FileCreateAlways, FileOpenExisting or
  // FileOpenAlways; the file.
  KOVA_FORM(FormFileOpen, "file-open", OpFileOpen, S Var(), S Bits(), S Number(), S Path(1), S _, S _),
  KOVA_FORM(FormFileWrite, "file-write", OpFileWrite, S Var(), S Text(1), S Select(0), S _, S _, S _),
  KOVA_FORM(FormFileWriteByte, "file-write-byte", OpFileWrite, S Var(), S Integer(), S NonZero(1), S _,
            S _, S _),
  // Handle, result, maximum length.
  KOVA_FORM(FormFileRead, "file-read", OpFileRead, S Var(), S Var(), S Integer(), S Select(0), S _,
            S _),
  KOVA_FORM(FormFileReadByte, "file-read-byte", OpFileRead, S Var(), S Var(), S Integer(), S NonZero(1),
            S _, S _),
  // Handle, new position (none: negative), distance, SeekFrom method.
  KOVA_FORM(FormFileSeek, "file-seek", OpFileSeek, S Var(), S Optional(S Var()), S Integer(),
            S Number(), S _, S _),
  KOVA_FORM(FormFindClose, "find-close", OpFindClose, S Var(), S _, S _, S _, S _, S _),
  // Results: file name, handle.
  KOVA_FORM(FormFindNext, "find-next", OpFindNext, S Var(), S Var(), S _, S _, S _, S _),
  KOVA_FORM(FormFindFirst, "find-first", OpFindFirst, S Var(), S Var(), S Text(0), S _, S _, S _),

  // Result (none: negative), class, title, parent, child to start after,
  // text flags.
  KOVA_FORM(FormFindWindow, "find-window", OpFindWindow, S Optional(S Var()), S Text(0), S Text(1),
            S Integer(3), S Integer(4), S Bits()),
  // Result (none: negative), window, message, wParam, lParam (texts or
  // numbers by SendText bits), SendText bits and the time-out from
  // SendTimeoutShift up.
  KOVA_FORM(FormSendMessage, "send-message", OpSendMessage, S Optional(S Var()), S Integer(),
            S Integer(), S Text(3), S Text(4), S Bits()),
  KOVA_FORM(FormIfWindow, "if-window", OpIfWindow, S Integer(), S Target(), S Target(), S _, S _, S _),
  // Result, dialog, control id.
  KOVA_FORM(FormGetDlgItem, "get-control", OpGetDlgItem, S Var(), S Integer(), S Integer(), S _, S _,
            S _),
  KOVA_FORM(FormSetColors, "set-colors", OpSetColors, S Integer(), S kColor, S _, S _, S _, S _),
  // Bitmap file, control id of the wizard window, stretch when 1.
  KOVA_FORM(FormSetImage, "set-image", OpSetImage, S Text(0), S Number(), S Number(), S _, S _, S _),
  // Result, face, points, weight, Font bits.
  KOVA_FORM(FormCreateFont, "create-font", OpCreateFont, S Var(), S kStringRef, S Integer(),
            S Integer(), S Bits(), S _),
  // Window, ShowCommand.
  KOVA_FORM(FormShowWindow, "show-window", OpShowEnableWindow, S Integer(), S Integer(), S _,
            S Select(0), S _, S _),
  // Window, enabled when non-zero.
  KOVA_FORM(FormEnableWindow, "enable-window", OpShowEnableWindow, S Integer(), S Integer(), S _,
            S NonZero(1), S _, S _),
  KOVA_FORM(FormLockWindow, "lock-window", OpLockWindow, S Number(), S _, S _, S _, S _, S _),

  // Verb (none: 0), file, parameters (none: 0), ShowCommand.
  KOVA_FORM(FormShellExecute, "shell-exec", OpShellExecute, S Optional(S Text(0)), S Text(3),
            S Optional(S Text(2)), S Number(), S _, S _),
  // Command line, exit code (none: negative), wait when non-zero.
  KOVA_FORM(FormExec, "exec", OpExecute, S Text(0), S Optional(S Var()), S Select(0), S _, S _, S _),
  KOVA_FORM(FormExecWait, "exec-wait", OpExecute, S Text(0), S Optional(S Var()), S NonZero(1), S _,
            S _, S _),
  // Results: high and low 32 bits of the version.
  KOVA_FORM(FormFileVersion, "file-version", OpGetDllVersion, S Var(), S Var(), S Path(1), S _, S _,
            S _),
  // Library, function; 0 for a plug-in call; keep loaded, use a loaded
  // module first.
  KOVA_FORM(FormCallPlugin, "plugin", OpCallDll, S Path(1), S Text(0), S Select(0, OperandStringRef),
            S Number(), S Number(), S _),
  // The same with a status line (not 0): a plain call without arguments.
  KOVA_FORM(FormCallDll, "call-dll", OpCallDll, S Path(1), S Text(0), S NonZeroOf(S kStringRef),
            S Number(), S Number(), S _),
  // Shortcut file, target, arguments, icon file (each none: 0), the
  // Shortcut fields, description (none: 0).
  KOVA_FORM(FormCreateShortcut, "shortcut", OpCreateShortcut, S Path(1), S Path(2),
            S Optional(S Text(0)), S Optional(S Path(3)), S Bits(), S Optional(S Text(4))),
  KOVA_FORM(FormReboot, "reboot", OpReboot, S Fixed(RebootGuard), S _, S _, S _, S _, S _),

  // File (relative: to the install folder), patch list, its buffer size.
  KOVA_FORM(FormWriteUninstaller, "write-uninstaller", OpWriteUninstaller, S Text(0), S kDataOffset,
            S Number(), S _, S _, S _),
#undef S
#undef KOVA_FORM
};
// clang-format on

namespace instruction_table_detail {

constexpr bool IdsInOrder() {
  for (int i = 0; i < FormCount; ++i)
    if (InstructionForms[i].id != i) return false;
  return true;
}
static_assert(IdsInOrder(), "InstructionForms lists every form at the index of its FormId");

}  // namespace instruction_table_detail

// Whether a stored operand value fits the slot's role.
constexpr bool SlotAccepts(const OperandSlot& s, int32_t v) {
  switch (s.role) {
    case RoleSelect:
      return v == s.value;
    case RoleSelectNonZero:
      return v != 0;
    case RoleSelectBelow:
      return v < s.value;
    case RoleSelectAtLeast:
      return v >= s.value;
    default:
      return true;
  }
}

// The form of an instruction: the first form of its opcode whose selectors
// accept its operands; FormNone when there is none (reserved and unknown
// opcodes, damaged selectors).
constexpr FormId FormOf(int32_t opcode, const int32_t* operands) {
  for (int i = 0; i < FormCount; ++i) {
    const InstructionForm& f = InstructionForms[i];
    if (f.opcode != opcode) continue;
    bool match = true;
    for (int k = 0; k < OperandCount; ++k) match = match && SlotAccepts(f.operands[k], operands[k]);
    if (match) return f.id;
  }
  return FormNone;
}
constexpr FormId FormOf(const Instruction& in) { return FormOf(in.opcode, in.operands); }

// Operands an opcode reads: one more than the highest operand any of its
// forms uses (0 for opcodes without operands, reserved and unknown ones).
constexpr int OperandCountOf(int32_t opcode) {
  int count = 0;
  for (int i = 0; i < FormCount; ++i) {
    const InstructionForm& f = InstructionForms[i];
    if (f.opcode != opcode) continue;
    for (int k = 0; k < OperandCount; ++k)
      if (f.operands[k].kind != OperandUnused && k + 1 > count) count = k + 1;
  }
  return count;
}

// The first operand of a kind in a form, or -1.
constexpr int OperandOfKind(FormId form, OperandKind kind) {
  for (int k = 0; k < OperandCount; ++k)
    if (InstructionForms[form].operands[k].kind == kind) return k;
  return -1;
}

// The argument of OperandString for operand k of a form: 16 x buffer + k,
// negative for a path (cleaned after expansion).
constexpr int32_t OperandStringCode(FormId form, int k) {
  const OperandSlot& s = InstructionForms[form].operands[k];
  int32_t code = 16 * s.buffer + k;
  return s.kind == OperandPath ? -code : code;
}

// Opcode names, as in the Opcode enumeration without "Op".
inline constexpr const char* OpcodeNames[OpcodeCount] = {
    "None",         "Return",        "Jump",          "Abort",            "Quit",
    "Call",         "StatusText",    "Sleep",         "BringToFront",     "ShowDetails",
    "SetFileAttributes", "CreateDirectory", "IfFileExists", "SetFlag",    "IfFlag",
    "GetFlag",      "Rename",        "GetFullPath",   "SearchPath",       "GetTempFile",
    "ExtractFile",  "DeleteFile",    "MessageBox",    "RemoveDirectory",  "StrLen",
    "StrCopy",      "StrCompare",    "ReadEnv",       "IntCompare",       "IntOp",
    "IntFormat",    "Stack",         "FindWindow",    "SendMessage",      "IfWindow",
    "GetDlgItem",   "SetColors",     "SetImage",      "CreateFont",       "ShowEnableWindow",
    "ShellExecute", "Execute",       "GetFileTime",   "GetDllVersion",    "CallDll",
    "CreateShortcut", "CopyFiles",   "Reboot",        "WriteIni",         "ReadIni",
    "DeleteReg",    "WriteReg",      "ReadReg",       "EnumReg",          "FileClose",
    "FileOpen",     "FileWrite",     "FileRead",      "FileSeek",         "FindClose",
    "FindNext",     "FindFirst",     "WriteUninstaller", "SectionField",  "InstallType",
    "Reserved65",   "Reserved66",    "LockWindow",
};

// The name of an opcode; null outside the table.
constexpr const char* OpcodeName(int32_t opcode) {
  return opcode >= 0 && opcode < OpcodeCount ? OpcodeNames[opcode] : nullptr;
}
