// The version resource (RT_VERSION): a VS_VERSIONINFO block with the fixed
// part (file and product version numbers, flags, OS and file type) and one
// string table in Unicode (code page 1200) for one language, plus the
// translation entry that names that table, as Windows reads them for a
// file's properties.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kovac {

struct VersionInfo {
  uint16_t language = 0x0409;  // LANGID of the string table
  uint16_t fileVersion[4] = {};
  uint16_t productVersion[4] = {};
  // String values by key, in order (ProductName, FileVersion, ...). Texts
  // are UTF-8, or bytes of code page 1252 where they are not valid UTF-8.
  std::vector<std::pair<std::string, std::string>> strings;
};

// "1", "1.2", "1.2.3" or "1.2.3.4" with numbers up to 65535 into four
// numbers (missing ones 0). False for anything else.
bool ParseVersionNumbers(const std::string& text, uint16_t out[4]);

// Script text (UTF-8 where valid, else code page 1252) as UTF-16.
std::u16string TextToUtf16(const std::string& text);

// The VS_VERSIONINFO bytes.
std::string VersionResourceData(const VersionInfo& info);

}  // namespace kovac
