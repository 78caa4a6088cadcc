// The conversion of system texts into the installer's code page and the
// 1024-byte cut under UTF-8, on the real conversion functions (Wine's code
// page here is 1252).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "datablock/layout.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/registry.h"
#include "platform/system_text.h"

namespace {

std::string Repeat(const std::string& unit, int count) {
  std::string out;
  for (int i = 0; i < count; i++) out += unit;
  return out;
}

struct Cut {
  std::string text;
  size_t kept;  // bytes CopyString keeps under UTF-8
};

TEST(CopyString, UnderUtf8ACutNeverEndsInsideACharacter) {
  const Cut cuts[] = {
      {Repeat("a", 1030), 1023},
      {Repeat("\xD0\x96", 600), 1022},              // 2 bytes: 511 whole, the 512th cut
      {Repeat("\xE6\x97\xA5", 400), 1023},          // 3 bytes: exactly 341 fit
      {"a" + Repeat("\xE6\x97\xA5", 400), 1021},    // 3 bytes shifted by one
      {Repeat("\xF0\x9F\x8E\x89", 300), 1020},      // 4 bytes: 255 whole
      {Repeat("\xD0\x96", 511) + "z", 1023},        // ends exactly at the limit
  };
  static char out[TextSize + 16];
  for (const Cut& c : cuts) {
    Utf8CodePage = true;
    memset(out, 0x5A, sizeof(out));
    CopyString(out, c.text.c_str());
    EXPECT_EQ(strlen(out), c.kept) << c.text.size();
    EXPECT_EQ(std::string(out), c.text.substr(0, c.kept));
    EXPECT_EQ((unsigned char)out[TextSize], 0x5A);
    // Another code page: bytes are characters of their own, cut at 1023.
    Utf8CodePage = false;
    CopyString(out, c.text.c_str());
    EXPECT_EQ(strlen(out), 1023u);
  }
  Utf8CodePage = false;
}

TEST(AppendString, CutsTheAppendedTextLikeCopyString) {
  // 1021 bytes in the buffer leave room for two more; a three-byte
  // character goes whole or not at all under UTF-8, and a two-byte one fits.
  static char out[TextSize + 16];
  const struct {
    bool utf8;
    const char* text;
    size_t kept;  // bytes of text appended
  } cases[] = {
      {true, "\xE6\x97\xA5", 0}, {true, "\xD0\x96\xD0\x96", 2}, {true, "ab\xD0\x96", 2},
      {false, "\xE6\x97\xA5", 2}, {true, "", 0},
  };
  for (const auto& c : cases) {
    Utf8CodePage = c.utf8;
    memset(out, 0x5A, sizeof(out));
    std::string start(1021, 'a');
    memcpy(out, start.c_str(), start.size() + 1);
    EXPECT_EQ(AppendString(out, c.text), out);
    EXPECT_EQ(std::string(out), start + std::string(c.text).substr(0, c.kept)) << c.text;
    EXPECT_EQ((unsigned char)out[TextSize], 0x5A);
  }
  // A full buffer takes nothing more.
  Utf8CodePage = true;
  std::string full(1023, 'b');
  memcpy(out, full.c_str(), full.size() + 1);
  AppendString(out, "c");
  EXPECT_EQ(std::string(out), full);
  Utf8CodePage = false;
}

struct Wide {
  const wchar_t* text;
  const char* result;  // null: not representable in code page 1252
};

TEST(FromWide, RefusesWhatTheCodePageCannotHoldWithoutSubstitutes) {
  ASSERT_EQ(GetACP(), 1252u);
  const Wide cases[] = {
      {L"C:\\Users\\Bob", "C:\\Users\\Bob"},
      {L"C:\\Users\\Gr\u00FC\u00DFe \u20AC", "C:\\Users\\Gr\xFC\xDF" "e \x80"},
      {L"C:\\Users\\\u041E\u043B\u0435\u0433", nullptr},  // Cyrillic: no character at all
      {L"C:\\Users\\\u0141ukasz", nullptr},               // Ł: its best fit "L" is refused
      {L"\u65E5\u672C", nullptr},
      {L"", ""},
  };
  static char out[TextSize];
  for (const Wide& c : cases) {
    int32_t lost = LostTexts;
    out[0] = 'x';
    out[1] = '\0';
    EXPECT_EQ(FromWide(out, c.text), c.result != nullptr);
    EXPECT_STREQ(out, c.result ? c.result : "");
    EXPECT_EQ(LostTexts, lost + (c.result ? 0 : 1));
  }
}

TEST(SystemText, RegistryValuesAndFoundNamesComeThroughTheCheck) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\KOVA Tests\\System Text", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const wchar_t cyrillic[] = L"C:\\Users\\\u041E\u043B\u0435\u0433";
  RegSetValueExW(key, L"lost", 0, REG_SZ, (const BYTE*)cyrillic, sizeof(cyrillic));
  RegSetValueExW(key, L"kept", 0, REG_SZ, (const BYTE*)L"C:\\Users\\Bob", 26);
  RegCloseKey(key);
  static char out[TextSize];
  EXPECT_FALSE(ReadRegString(HKEY_CURRENT_USER, "Software\\KOVA Tests\\System Text", "lost", out));
  EXPECT_STREQ(out, "");
  EXPECT_TRUE(ReadRegString(HKEY_CURRENT_USER, "Software\\KOVA Tests\\System Text", "kept", out));
  EXPECT_STREQ(out, "C:\\Users\\Bob");
  // Missing is not lost.
  EXPECT_TRUE(ReadRegString(HKEY_CURRENT_USER, "Software\\KOVA Tests\\System Text", "none", out));
  EXPECT_STREQ(out, "");
  RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\KOVA Tests\\System Text");
}

}  // namespace
