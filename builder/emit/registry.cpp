// Commands of the registry and INI instructions (engine/instr_registry.cpp).
#include "builder/emit/commands.h"

namespace kovac {

namespace {

constexpr const char* kRootWhat = "a registry root such as HKLM";
constexpr size_t kMaxBinaryBytes = 3072;  // the runtime's buffer for binary data

// Hexadecimal digits, optionally separated by spaces, commas, colons or
// dashes, as bytes.
std::string HexBytes(Statement& s, const Token& t) {
  std::string bytes;
  // nibble holds the first digit of a pending byte, or -1 when none is pending.
  int nibble = -1;
  for (char c : t.text) {
    // Separators are skipped without ending a byte, so digits pair up across them. "01 ff 3a"
    // gives the bytes 0x01, 0xFF and 0x3A, but "1 2" gives the single byte 0x12.
    if (c == ' ' || c == ',' || c == ':' || c == '-') continue;
    int d = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    // Any other character, including whitespace other than a space, is reported at the token's
    // position.
    if (d < 0) s.Fail(t.pos, "expected hexadecimal bytes such as \"01 ff 3a\"");
    if (nibble < 0) {
      nibble = d;
    } else {
      bytes += (char)(nibble * 16 + d);
      nibble = -1;
    }
  }
  // An odd number of digits leaves half a byte pending. For example, "abc" pairs "ab" and leaves
  // "c" over.
  if (nibble >= 0) s.Fail(t.pos, "expected an even number of hexadecimal digits");
  // The size limit is checked only after the whole text is parsed, against kMaxBinaryBytes.
  if (bytes.size() > kMaxBinaryBytes) s.Fail(t.pos, "expected at most 3072 bytes of binary data");
  return bytes;
}

// write-reg, write-reg-expand, write-reg-dword and write-reg-binary: the
// value is read after the whole line, by the kind of the command's form.
void WriteReg(Statement& s) {
  Operand root = s.Root();
  Operand key = s.Text("a registry key");
  Operand name = s.Text("a value name (\"\" for the default value)");
  // The value is taken as a raw token, so it can be read as an integer, as hex bytes or as text
  // once the form is known.
  const Token& value = s.a.Take("the value");
  s.a.End();
  Instr& in = s.Emit();
  in.ops[0] = root;
  in.ops[1] = key;
  in.ops[2] = name;
  // write-reg and write-reg-expand share FormWriteRegText and both land in the default case. The
  // string type that tells them apart comes from their Is(5, ...) entries in the table, not from
  // this switch.
  switch (s.command.form) {
    case FormWriteRegDword:
      in.ops[3] = s.c.IntArg(value);
      break;
    case FormWriteRegBinary: {
      // Each use appends a new DataItem to the program's items, even when equal bytes were stored
      // before. The operand holds that item's index, so the first item gives index 0.
      DataItem item;
      item.kind = DataItem::Bytes;
      item.bytes = HexBytes(s, value);
      item.size = item.bytes.size();
      Program& prog = s.c.Prog();
      prog.items.push_back(item);
      in.ops[3] = Operand{Operand::Item, (int32_t)prog.items.size() - 1};
      break;
    }
    default:
      in.ops[3] = s.c.TextArg(value);
      break;
  }
}

}  // namespace

const std::vector<Command>& RegistryCommands() {
  using K = ArgKind;
  // The second number of each Arg is the operand slot, not the word order. For example, write-ini
  // takes the file first but stores it in slot 3, after the section, key and value in slots 0 to
  // 2.
  static const std::vector<Command> commands = {
      // INI files.
      {"write-ini",
       FormWriteIni,
       nullptr,
       {Arg(K::Text, 3, "an INI file"), Arg(K::TextNonZero, 0, "a section"), Arg(K::TextNonZero, 1, "a key"),
        Arg(K::Text, 2, "a value")}},
      {"delete-ini",
       FormDeleteIni,
       nullptr,
       {Arg(K::Text, 3, "an INI file"), Arg(K::TextNonZero, 0, "a section"),
        OptionalArg(K::TextNonZero, 1, "a key")}},
      {"flush-ini", FormFlushIni, nullptr, {Arg(K::Text, 3, "an INI file")}},
      {"read-ini",
       FormReadIni,
       nullptr,
       {Arg(K::Variable, 0, "a variable for the value"), Arg(K::Text, 3, "an INI file"), Arg(K::Text, 1, "a section"),
        Arg(K::Text, 2, "a key")}},
      // Registry values: the words are read by WriteReg; these lists are
      // how the lister prints them.
      {"write-reg",
       FormWriteRegText,
       WriteReg,
       {Arg(K::Root, 0, kRootWhat), Arg(K::Text, 1, ""), Arg(K::Text, 2, ""), Arg(K::Text, 3, "")},
       {Is(5, RegTypeString)}},
      {"write-reg-expand",
       FormWriteRegText,
       WriteReg,
       {Arg(K::Root, 0, kRootWhat), Arg(K::Text, 1, ""), Arg(K::Text, 2, ""), Arg(K::Text, 3, "")},
       {Is(5, RegTypeExpandString)}},
      {"write-reg-dword",
       FormWriteRegDword,
       WriteReg,
       {Arg(K::Root, 0, kRootWhat), Arg(K::Text, 1, ""), Arg(K::Text, 2, ""), Arg(K::Integer, 3, "")}},
      {"write-reg-binary", FormWriteRegBinary, WriteReg},
      {"read-reg",
       FormReadReg,
       nullptr,
       {Arg(K::Variable, 0, "a variable for the value"), Arg(K::Root, 1, kRootWhat), Arg(K::Text, 2, "a registry key"),
        Arg(K::Text, 3, "a value name")}},
      {"read-reg-dword",
       FormReadRegDword,
       nullptr,
       {Arg(K::Variable, 0, "a variable for the value"), Arg(K::Root, 1, kRootWhat), Arg(K::Text, 2, "a registry key"),
        Arg(K::Text, 3, "a value name")}},
      {"enum-reg-key",
       FormEnumRegKey,
       nullptr,
       {Arg(K::Variable, 0, "a variable for the name"), Arg(K::Root, 1, kRootWhat), Arg(K::Text, 2, "a registry key"),
        Arg(K::Integer, 3, "an index")}},
      {"enum-reg-value",
       FormEnumRegValue,
       nullptr,
       {Arg(K::Variable, 0, "a variable for the name"), Arg(K::Root, 1, kRootWhat), Arg(K::Text, 2, "a registry key"),
        Arg(K::Integer, 3, "an index")}},
      {"delete-reg-value",
       FormDeleteRegValue,
       nullptr,
       {Arg(K::Root, 1, kRootWhat), Arg(K::Text, 2, "a registry key"), Arg(K::Text, 3, "a value name")}},
      {"delete-reg-key",
       FormDeleteRegKey,
       nullptr,
       {Arg(K::Root, 1, kRootWhat), Arg(K::Text, 2, "a registry key"), WordArg(4, "if-empty", DeleteRegFlagIfEmpty)}},
  };
  return commands;
}

}  // namespace kovac
