// Registry and INI instructions: write, read, enumerate and delete registry
// values and keys, and write and read INI entries. Their only report is the
// instruction's error flag.
#include <windows.h>

#include "datablock/layout.h"
#include "datablock/reader.h"
#include "engine/instructions.h"
#include "engine/operands.h"
#include "engine/report.h"
#include "engine/runner.h"
#include "engine/state.h"
#include "platform/path.h"
#include "platform/system_text.h"

namespace {

void Fail() { InstructionError = 1; }

// The INI sentinel: a result equal to it means the key is missing.
constexpr char IniMissing[] = "!N~";
// Binary registry data goes into scratch buffers 2 to 4, one area.
constexpr int RegDataAreaSize = 3 * TextSize;
// Subkey name buffer per level of the recursive key deletion.
constexpr int SubkeyNameSize = 261;

bool IsIniMissing(const char* text) {
  return text[0] == '!' && text[1] == 'N' && text[2] == '~' && text[3] == '\0';
}

}  // namespace

// A root operand of 0 means the current user, or the local machine in the
// all-users context (MachineWide). Predefined keys are 32-bit values that
// the platform sign-extends to pointer size.
HKEY ResolveRootKey(int32_t root) {
  if (root == 0) root = (int32_t)(0x80000001u + (uint32_t)ExecFlags[MachineWide]);
  return (HKEY)(LONG_PTR)root;
}

// Opens the key named by operand 1 (root) and operand 2 (subkey, expanded
// into scratch buffer 2); null when it cannot be opened. The caller closes it.
HKEY OpenOperandKey(REGSAM access) {
  char* subkey = OperandString(0x22);
  HKEY key;
  if (RegOpenKeyExA(ResolveRootKey(OperandRaw(1)), subkey, 0, access, &key) != ERROR_SUCCESS) {
    return nullptr;
  }
  return key;
}

// Deletes a key with all its subkeys, depth first; with refuseSubkeys a key
// that has subkeys is left alone. 0 on success.
LONG DeleteRegKey(HKEY parent, const char* name, bool refuseSubkeys) {
  HKEY key;
  LONG result = RegOpenKeyExA(parent, name, 0, KEY_ENUMERATE_SUB_KEYS, &key);
  if (result != ERROR_SUCCESS) return result;
  char subkey[SubkeyNameSize];
  // The enumeration restarts at 0 after each deletion; a subkey that cannot
  // be deleted ends the loop, and the key itself then fails below.
  while (RegEnumKeyA(key, 0, subkey, sizeof(subkey)) == ERROR_SUCCESS) {
    if (refuseSubkeys) {
      RegCloseKey(key);
      return 1;
    }
    if (DeleteRegKey(key, subkey, false) != ERROR_SUCCESS) break;
  }
  RegCloseKey(key);
  return RegDeleteKeyA(parent, name);
}

namespace {

void WriteIniOp() {
  const char* section = OperandRaw(0) ? OperandString(0x00) : nullptr;
  const char* keyName = OperandRaw(1) ? OperandString(0x11) : nullptr;
  const char* value = OperandRaw(4) ? OperandString(0x22) : nullptr;
  char* file = OperandString(-0x33);
  // Only a full path: the system puts a bare name into the Windows folder
  // and a name without a drive onto the current drive's root.
  if (!SkipRoot(file)) {
    LogStatus(LangRef(LangSkipped), file);
    Fail();
    return;
  }
  // The flush form (no section, key or value) reports 0 even when it
  // worked, so only the other forms can fail.
  if (!WritePrivateProfileStringA(section, keyName, value, file) && (section || keyName || value))
    Fail();
}

void ReadIniOp() {
  char* result = VariableOperand(0);
  const char* section = OperandString(0x01);
  const char* keyName = OperandString(0x12);
  const char* file = OperandString(-0x23);
  GetPrivateProfileStringA(section, keyName, IniMissing, result, TextSize - 1, file);
  if (IsIniMissing(result)) {
    result[0] = '\0';
    Fail();
  }
}

// A key is only deleted by a name that ends in a name of its own: an empty
// subkey (or one ending in a backslash, as left by an empty variable) would
// name the root or a parent and take everything below it along.
bool IsDeletableKeyName(const char* subkey) {
  int length = lstrlenA(subkey);
  return length > 0 && *CharPrevA(subkey, subkey + length) != '\\';
}

void DeleteRegOp() {
  if (OperandRaw(4) == 0) {
    HKEY key = OpenOperandKey(KEY_SET_VALUE);
    if (!key) {
      Fail();
      return;
    }
    LONG result = RegDeleteValueA(key, OperandString(0x33));
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) Fail();
    return;
  }
  const char* subkey = OperandString(0x22);
  if (!IsDeletableKeyName(subkey) ||
      DeleteRegKey(ResolveRootKey(OperandRaw(1)), subkey, (OperandRaw(4) & 2) != 0) != 0) {
    Fail();
  }
}

void WriteRegOp() {
  HKEY root = ResolveRootKey(OperandRaw(0));
  const char* valueName = OperandString(0x02);
  const char* subkey = OperandString(0x11);
  Fail();
  HKEY key;
  if (RegCreateKeyExA(root, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    return;
  }
  BYTE* data = (BYTE*)ScratchBuffers[2];
  int32_t size = 0;
  bool ready = true;
  switch (OperandRaw(4)) {
    case RegKindText:
      size = lstrlenA(OperandString(0x23)) + 1;
      break;
    case RegKindBinary:
      // A failed read is a failed write: nothing is stored.
      size = ReadDataItem(OperandRaw(3), nullptr, data, RegDataAreaSize);
      ready = size >= 0;
      break;
    case RegKindDword: {
      uint32_t number = (uint32_t)OperandInt(3);
      data[0] = (BYTE)number;
      data[1] = (BYTE)(number >> 8);
      data[2] = (BYTE)(number >> 16);
      data[3] = (BYTE)(number >> 24);
      size = 4;
      break;
    }
    default:
      break;
  }
  if (ready && RegSetValueExA(key, valueName, 0, (DWORD)OperandRaw(5), data, (DWORD)size) ==
                   ERROR_SUCCESS) {
    InstructionError = 0;
  }
  RegCloseKey(key);
}

void ReadRegOp() {
  HKEY key = OpenOperandKey(KEY_READ);
  const char* valueName = OperandString(0x33);
  char* result = VariableOperand(0);
  result[0] = '\0';
  if (!key) {
    Fail();
    return;
  }
  // Zeros also stand for the missing bytes of a REG_DWORD shorter than 4.
  WideText[0] = WideText[1] = 0;
  DWORD type = REG_NONE;
  DWORD size = (TextSize - 1) * sizeof(WCHAR);
  LONG status = RegQueryValueExW(key, ToWide(valueName), nullptr, &type, (BYTE*)WideText, &size);
  const bool dwordExpected = OperandRaw(4) != 0;
  if (status == ERROR_SUCCESS && type == REG_DWORD) {
    const BYTE* bytes = (const BYTE*)WideText;
    int32_t number =
        (int32_t)(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | ((uint32_t)bytes[3] << 24));
    IntToString(result, number);
    if (!dwordExpected) Fail();  // a number where text was expected
  } else if (status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
    WideText[size / sizeof(WCHAR)] = 0;
    // Text where a number was expected, or text the code page cannot
    // represent.
    if (!FromWide(result, WideText) || dwordExpected) Fail();
  } else {
    result[0] = '\0';
    Fail();
  }
  RegCloseKey(key);
}

void EnumRegOp() {
  HKEY key = OpenOperandKey(KEY_READ);
  DWORD index = (DWORD)OperandInt(3);
  char* result = VariableOperand(0);
  result[0] = '\0';
  if (!key) {
    Fail();
    return;
  }
  if (OperandRaw(4)) {
    // Past the last subkey the result stays empty, without an error.
    if (RegEnumKeyA(key, index, result, TextSize - 1) != ERROR_SUCCESS) result[0] = '\0';
  } else {
    DWORD nameSize = TextSize - 1;
    if (RegEnumValueA(key, index, result, &nameSize, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      result[0] = '\0';
      Fail();
    }
  }
  result[TextSize - 1] = '\0';
  RegCloseKey(key);
}

}  // namespace

int32_t ExecRegistryFamily(const Instruction& in) {
  switch (in.opcode) {
    case OpWriteIni:
      WriteIniOp();
      break;
    case OpReadIni:
      ReadIniOp();
      break;
    case OpDeleteReg:
      DeleteRegOp();
      break;
    case OpWriteReg:
      WriteRegOp();
      break;
    case OpReadReg:
      ReadRegOp();
      break;
    case OpEnumReg:
      EnumRegOp();
      break;
    default:
      break;
  }
  return 0;
}
