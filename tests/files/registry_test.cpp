// The registry and INI instructions, checked through the instructions
// themselves, through the registry functions and from outside with `reg`.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/state.h"
#include "tests/files/files_support.h"
#include "tests/files/fixture_items.h"

using namespace kova::test;

namespace {

constexpr int32_t kHkcu = (int32_t)0x80000001u;
constexpr int32_t kHklm = (int32_t)0x80000002u;

class RegistryTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    key_ = "Software\\KovaFilesTest" + std::to_string(GetCurrentProcessId());
    Wipe();
  }
  void TearDown() override {
    Wipe();
    ScriptTest::TearDown();
  }
  void Wipe() {
    RegDeleteTreeA(HKEY_CURRENT_USER, key_.c_str());
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, key_.c_str());
  }
  // The value's type and bytes as the registry holds them.
  bool Query(HKEY root, const std::string& subkey, const std::string& name, DWORD* type,
             std::string* data) {
    HKEY key;
    if (RegOpenKeyExA(root, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    char buffer[8192];
    DWORD size = sizeof(buffer);
    LONG r = RegQueryValueExA(key, name.c_str(), nullptr, type, (BYTE*)buffer, &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) return false;
    data->assign(buffer, size);
    return true;
  }
  void SetValue(HKEY root, const std::string& subkey, const std::string& name, DWORD type,
                const std::string& data) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(root, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, name.c_str(), 0, type, (const BYTE*)data.data(), (DWORD)data.size());
    RegCloseKey(key);
  }
  bool KeyExists(HKEY root, const std::string& subkey) {
    HKEY key;
    if (RegOpenKeyExA(root, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  std::string key_;
};

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST_F(RegistryTest, WriteRegKinds) {
  std::vector<uint8_t> item = kova::test::ItemBytes(kova::test::kRegistryData);
  std::string binary(item.begin(), item.begin() + 3072);
  struct Case {
    const char* name;
    int32_t data;
    int32_t kind;
    DWORD type;
    std::string bytes;
    std::string outside;  // what `reg query` shows after the name
  } cases[] = {
      {"text", S("hello"), RegKindText, REG_SZ, std::string("hello", 6), "REG_SZ    hello"},
      {"empty", S(""), RegKindText, REG_SZ, std::string(1, '\0'), "REG_SZ"},
      {"expand", S("%TEMP%\\x"), RegKindText, REG_EXPAND_SZ, std::string("%TEMP%\\x", 9),
       "REG_EXPAND_SZ    %TEMP%\\x"},
      {"dword", S("0x10"), RegKindDword, REG_DWORD, std::string("\x10\0\0\0", 4),
       "REG_DWORD    0x10"},
      {"dwordneg", S("-1"), RegKindDword, REG_DWORD, "\xff\xff\xff\xff", "REG_DWORD    0xffffffff"},
      // 5000 bytes: the first 3072 fit the area.
      {"binary", kova::test::DataOffset(kova::test::kRegistryData), RegKindBinary, REG_BINARY,
       binary, "REG_BINARY    " + Hex(binary)},
      {"nothing", S("ignored"), 7, REG_BINARY, "", "REG_BINARY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExecFlags[ErrorCount] = 0;
    Exec(OpWriteReg, {kHkcu, S(key_ + "\\sub"), S(c.name), c.data, c.kind, (int32_t)c.type});
    EXPECT_EQ(Errors(), 0);
    DWORD type = 0;
    std::string bytes;
    ASSERT_TRUE(Query(HKEY_CURRENT_USER, key_ + "\\sub", c.name, &type, &bytes));
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(bytes, c.bytes);
    std::string line = RegQueryOutside("HKCU\\" + key_ + "\\sub", c.name);
    EXPECT_EQ(line.substr(0, std::string(c.name).size() + 4 + c.outside.size()),
              std::string(c.name) + "    " + c.outside);
  }
}

TEST_F(RegistryTest, WriteRegFailures) {
  // A data item that cannot be read is a failed write: nothing is stored.
  Exec(OpWriteReg, {kHkcu, S(key_), S("bad"), 0x7FFFFF00, RegKindBinary, REG_BINARY});
  EXPECT_EQ(Errors(), 1);
  DWORD type;
  std::string bytes;
  EXPECT_FALSE(Query(HKEY_CURRENT_USER, key_, "bad", &type, &bytes));
  // A key that cannot be created (a predefined root that is no key).
  Exec(OpWriteReg, {(int32_t)0x80000099u, S(key_), S("v"), S("x"), RegKindText, REG_SZ});
  EXPECT_EQ(Errors(), 2);
}

TEST_F(RegistryTest, RootZeroFollowsTheAllUsersFlag) {
  Exec(OpWriteReg, {0, S(key_), S("who"), S("user"), RegKindText, REG_SZ});
  ExecFlags[MachineWide] = 1;
  Exec(OpWriteReg, {0, S(key_), S("who"), S("machine"), RegKindText, REG_SZ});
  EXPECT_EQ(Errors(), 0);
  EXPECT_EQ(RegQueryOutside("HKCU\\" + key_, "who"), "who    REG_SZ    user");
  EXPECT_EQ(RegQueryOutside("HKLM\\" + key_, "who"), "who    REG_SZ    machine");
  // Reading with root 0 follows the same rule.
  Exec(OpReadReg, {2, 0, S(key_), S("who"), 0});
  EXPECT_EQ(Var(2), "machine");
  ExecFlags[MachineWide] = 0;
  Exec(OpReadReg, {2, 0, S(key_), S("who"), 0});
  EXPECT_EQ(Var(2), "user");
  EXPECT_EQ(Errors(), 0);
}

TEST_F(RegistryTest, ReadRegByType) {
  SetValue(HKEY_CURRENT_USER, key_, "text", REG_SZ, std::string("abc", 4));
  SetValue(HKEY_CURRENT_USER, key_, "noterm", REG_SZ, "xyz");
  SetValue(HKEY_CURRENT_USER, key_, "expand", REG_EXPAND_SZ, std::string("%TEMP%", 7));
  SetValue(HKEY_CURRENT_USER, key_, "dword", REG_DWORD, "\xff\xff\xff\xff");
  SetValue(HKEY_CURRENT_USER, key_, "binary", REG_BINARY, "\x01\x02");
  SetValue(HKEY_CURRENT_USER, key_, "long", REG_SZ, std::string(1500, 'x'));
  struct Case {
    const char* value;
    int32_t dwordExpected;
    const char* result;
    int errors;
  } cases[] = {
      {"text", 0, "abc", 0},
      {"text", 1, "abc", 1},        // text where a number was expected
      {"noterm", 0, "xyz", 0},      // ends at the stored length
      {"expand", 0, "%TEMP%", 0},   // not expanded
      {"dword", 1, "-1", 0},
      {"dword", 0, "-1", 1},        // a number where text was expected
      {"binary", 0, "", 1},
      {"long", 0, "", 1},           // longer than the variable
      {"missing", 0, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + (c.dwordExpected ? " as number" : " as text"));
    ExecFlags[ErrorCount] = 0;
    SetVar(9, "old");
    Exec(OpReadReg, {9, kHkcu, S(key_), S(c.value), c.dwordExpected});
    EXPECT_EQ(Var(9), c.result);
    EXPECT_EQ(Errors(), c.errors);
  }
  ExecFlags[ErrorCount] = 0;
  Exec(OpReadReg, {9, kHkcu, S(key_ + "\\missing"), S("text"), 0});
  EXPECT_EQ(Var(9), "");
  EXPECT_EQ(Errors(), 1);
}

TEST_F(RegistryTest, EnumReg) {
  SetValue(HKEY_CURRENT_USER, key_ + "\\alpha", "", REG_SZ, "");
  SetValue(HKEY_CURRENT_USER, key_ + "\\beta", "", REG_SZ, "");
  SetValue(HKEY_CURRENT_USER, key_, "v1", REG_SZ, "1");
  std::vector<std::string> keys, values;
  for (int i = 0; i < 2; i++) {
    Exec(OpEnumReg, {1, kHkcu, S(key_), S(std::to_string(i)), 1});
    keys.push_back(Var(1));
  }
  Exec(OpEnumReg, {1, kHkcu, S(key_), S("0"), 0});
  values.push_back(Var(1));
  EXPECT_EQ(Errors(), 0);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(values, std::vector<std::string>{"v1"});

  // Past the end: empty; an error only for values.
  SetVar(1, "old");
  Exec(OpEnumReg, {1, kHkcu, S(key_), S("2"), 1});
  EXPECT_EQ(Var(1), "");
  EXPECT_EQ(Errors(), 0);
  SetVar(1, "old");
  Exec(OpEnumReg, {1, kHkcu, S(key_), S("1"), 0});
  EXPECT_EQ(Var(1), "");
  EXPECT_EQ(Errors(), 1);
  Exec(OpEnumReg, {1, kHkcu, S(key_ + "\\nokey"), S("0"), 1});
  EXPECT_EQ(Errors(), 2);
}

TEST_F(RegistryTest, DeleteValuesAndKeys) {
  std::string tree = key_ + "\\tree";
  SetValue(HKEY_CURRENT_USER, tree, "v", REG_SZ, "1");
  SetValue(HKEY_CURRENT_USER, tree + "\\a\\deep", "v", REG_SZ, "1");
  SetValue(HKEY_CURRENT_USER, tree + "\\b", "v", REG_SZ, "1");
  SetValue(HKEY_CURRENT_USER, key_ + "\\leaf", "v", REG_SZ, "1");

  // A value, then the same value again (now missing).
  Exec(OpDeleteReg, {0, kHkcu, S(tree), S("v"), 0});
  EXPECT_EQ(Errors(), 0);
  EXPECT_EQ(RegQueryOutside("HKCU\\" + tree, "v"), "");
  Exec(OpDeleteReg, {0, kHkcu, S(tree), S("v"), 0});
  EXPECT_EQ(Errors(), 1);

  // Refusing a key with subkeys deletes nothing.
  Exec(OpDeleteReg, {0, kHkcu, S(tree), 0, 3});
  EXPECT_EQ(Errors(), 2);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, tree + "\\a\\deep"));
  // The same flag on a key without subkeys deletes it.
  Exec(OpDeleteReg, {0, kHkcu, S(key_ + "\\leaf"), 0, 3});
  EXPECT_EQ(Errors(), 2);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, key_ + "\\leaf"));
  // The whole tree, depth first.
  Exec(OpDeleteReg, {0, kHkcu, S(tree), 0, 1});
  EXPECT_EQ(Errors(), 2);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, tree));
  EXPECT_EQ(RunCommand({"reg.exe", "query", "HKCU\\" + tree}).out.find("deep"), std::string::npos);
  // A missing key.
  Exec(OpDeleteReg, {0, kHkcu, S(tree), 0, 1});
  EXPECT_EQ(Errors(), 3);
}

TEST_F(RegistryTest, DeleteRegKeyRefusesANameThatEndsInNoKey) {
  // An empty variable in a key name leaves the parent (or the root itself).
  SetValue(HKEY_CURRENT_USER, key_ + "\\child", "v", REG_SZ, "1");
  SetVar(3, "");
  Exec(OpDeleteReg, {0, kHkcu, SV(key_ + "\\", 3), 0, 1});
  Exec(OpDeleteReg, {0, kHkcu, S(""), 0, 1});
  EXPECT_EQ(Errors(), 2);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, key_ + "\\child"));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Software"));
}

TEST_F(RegistryTest, IniWriteAndRead) {
  const std::string ini = At("test.ini");
  const int32_t file = S(ini);
  Exec(OpWriteIni, {S("Main"), S("Name"), S("Value"), file, 1});
  Exec(OpWriteIni, {S("Main"), S("Empty"), S(""), file, 1});
  Exec(OpWriteIni, {S("Main"), S("Gone"), S("x"), file, 1});
  Exec(OpWriteIni, {S("Main"), S("Sentinel"), S("!N~"), file, 1});
  Exec(OpWriteIni, {S("Main"), S("Long"), S(std::string(1100, 'q')), file, 1});
  Exec(OpWriteIni, {S("Other"), S("Key"), S("1"), file, 1});
  EXPECT_EQ(Errors(), 0);
  std::string content = ReadFile(ini);
  EXPECT_NE(content.find("Name=Value\r\n"), std::string::npos);
  EXPECT_NE(content.find("Empty=\r\n"), std::string::npos);

  // Without a value the key goes; without a key the section goes.
  Exec(OpWriteIni, {S("Main"), S("Gone"), 0, file, 0});
  Exec(OpWriteIni, {S("Other"), 0, 0, file, 0});
  content = ReadFile(ini);
  EXPECT_EQ(content.find("Gone="), std::string::npos);
  EXPECT_EQ(content.find("[Other]"), std::string::npos);
  EXPECT_EQ(Errors(), 0);
  // The flush form (no section, key or value) is no error, although the
  // system reports 0 for it.
  Exec(OpWriteIni, {0, 0, 0, file, 0});
  EXPECT_EQ(Errors(), 0);

  // An INI file that is no full path is not written: the system would put a
  // bare name into the Windows folder, a name without a drive onto the root
  // of the current drive.
  char before[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, before);
  SetCurrentDirectoryA(Dir().c_str());
  const std::string name = "kova-refused-" + std::to_string(GetCurrentProcessId()) + ".ini";
  for (const std::string& refused : {name, "\\" + name, "C:" + name}) {
    SendMessageA(DetailsList, 0x1009 /* LVM_DELETEALLITEMS */, 0, 0);
    ExecFlags[ErrorCount] = 0;
    Exec(OpWriteIni, {S("Main"), S("Name"), S("Value"), S(refused), 1});
    Exec(OpWriteIni, {0, 0, 0, S(refused), 0});
    EXPECT_EQ(Errors(), 2) << refused;
    EXPECT_EQ(Log(), (std::vector<std::string>{kSkipped + refused, kSkipped + refused}));
  }
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, MAX_PATH);
  EXPECT_FALSE(Exists(std::string(windows) + "\\" + name));
  EXPECT_FALSE(Exists("C:\\" + name));
  EXPECT_FALSE(Exists(At(name)));
  SetCurrentDirectoryA(before);
  ExecFlags[ErrorCount] = 0;

  struct Case {
    const char* section;
    const char* key;
    std::string result;
    int errors;
  } cases[] = {
      {"Main", "Name", "Value", 0},
      {"Main", "Empty", "", 0},
      {"Main", "Long", std::string(1022, 'q'), 0},
      {"Main", "Sentinel", "", 1},  // indistinguishable from a missing key
      {"Main", "Gone", "", 1},
      {"Other", "Key", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ExecFlags[ErrorCount] = 0;
    SetVar(5, "old");
    Exec(OpReadIni, {5, S(c.section), S(c.key), file});
    EXPECT_EQ(Var(5), c.result);
    EXPECT_EQ(Errors(), c.errors);
  }
  ExecFlags[ErrorCount] = 0;
  Exec(OpReadIni, {5, S("Main"), S("Name"), S(At("missing.ini"))});
  EXPECT_EQ(Var(5), "");
  EXPECT_EQ(Errors(), 1);
}

}  // namespace
