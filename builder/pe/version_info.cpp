/*
 * Builds the bytes of a version resource and the text conversion it needs. Block turns each string
 * value, table and info section into a nested length-prefixed record, innermost first, so every
 * parent can take its finished children whole; the fixed part is thirteen 32-bit fields. Texts go
 * through TextToUtf16, which tries strict UTF-8 and otherwise maps each byte through code page
 * 1252.
 */
#include "builder/pe/version_info.h"

#include <cstdio>

namespace kovac {

namespace {

constexpr uint16_t UnicodeCodePage = 1200;
constexpr uint16_t BinaryValue = 0;
constexpr uint16_t TextValue = 1;

// Code page 1252 at 0x80..0x9F (0 where it has no character); the rest of
// it equals Latin-1.
const char16_t Cp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Appends to out and returns false on any malformed sequence: a bad lead byte, a truncated or
// non-continuation byte, an overlong form, a surrogate or a value above 0x10FFFF. Code points
// above 0xFFFF become surrogate pairs, e.g. U+1F600 gives 0xD83D 0xDE00.
bool DecodeUtf8(const std::string& text, std::u16string* out) {
  size_t i = 0;
  while (i < text.size()) {
    uint8_t c = (uint8_t)text[i];
    uint32_t cp;
    int extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      return false;
    }
    // All continuation bytes must lie inside the text; a two-byte lead at the last index fails
    // here before anything past the end is read.
    if (extra && i + extra >= text.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      uint8_t d = (uint8_t)text[i + k];
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // The smallest code point each length may encode, so C0 80, an overlong zero, is refused.
    static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *out += (char16_t)(0xD800 + (cp >> 10));
      *out += (char16_t)(0xDC00 + (cp & 0x3FF));
    } else {
      *out += (char16_t)cp;
    }
    i += 1 + extra;
  }
  return true;
}

void Append16(std::string& out, uint16_t v) {
  out += (char)v;
  out += (char)(v >> 8);
}

void Append32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += (char)(v >> (8 * i));
}

// Alignment counts from the start of this block's own string, which works because each parent
// places its children on 4-byte boundaries and the outermost block starts at 0.
void Pad4(std::string& out) {
  while (out.size() % 4) out += '\0';
}

void AppendUtf16z(std::string& out, const std::u16string& text) {
  for (char16_t c : text) Append16(out, (uint16_t)c);
  Append16(out, 0);
}

// One block: length, value length, type, key, padding, value, padding,
// children. The length covers everything but the padding behind the last
// child.
std::string Block(const std::string& key, uint16_t type, uint16_t valueLength, const std::string& value,
                  const std::vector<std::string>& children) {
  // Six header bytes are reserved and filled in once the total size is known.
  std::string out(6, '\0');
  AppendUtf16z(out, TextToUtf16(key));
  Pad4(out);
  out += value;
  for (const std::string& child : children) {
    Pad4(out);
    out += child;
  }
  out[0] = (char)out.size();
  out[1] = (char)(out.size() >> 8);
  out[2] = (char)valueLength;
  out[3] = (char)(valueLength >> 8);
  // Only the low byte of type is written; type is 0 or 1 here, so the high byte stays zero.
  out[4] = (char)type;
  return out;
}

uint32_t High(const uint16_t v[4]) { return ((uint32_t)v[0] << 16) | v[1]; }
uint32_t Low(const uint16_t v[4]) { return ((uint32_t)v[2] << 16) | v[3]; }

}  // namespace

bool ParseVersionNumbers(const std::string& text, uint16_t out[4]) {
  int parts = 0;
  size_t i = 0;
  for (int k = 0; k < 4; ++k) out[k] = 0;
  // Each pass reads one number, then either ends at the end of the text or requires a dot; "1."
  // fails on the next pass's empty number, and "1.2.3.4.5" fails once parts reaches 4.
  while (true) {
    if (parts == 4 || i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    uint32_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      n = n * 10 + (uint32_t)(text[i++] - '0');
      // Checked per digit so n never overflows; 65536 fails on its last digit.
      if (n > 0xFFFF) return false;
    }
    out[parts++] = (uint16_t)n;
    if (i == text.size()) return true;
    if (text[i++] != '.') return false;
  }
}

std::u16string TextToUtf16(const std::string& text) {
  std::u16string out;
  // A failed decode leaves a partial result in out, hence the clear.
  if (DecodeUtf8(text, &out)) return out;
  out.clear();
  for (char ch : text) {
    uint8_t c = (uint8_t)ch;
    // Bytes below 0x80 and from 0xA0 up map to the same code point; zero entries in the table
    // become U+FFFD.
    char16_t u = (c >= 0x80 && c < 0xA0) ? Cp1252High[c - 0x80] : (char16_t)c;
    out += u ? u : (char16_t)0xFFFD;
  }
  return out;
}

std::string VersionResourceData(const VersionInfo& info) {
  std::string fixed;
  Append32(fixed, 0xFEEF04BD);  // signature
  Append32(fixed, 0x00010000);  // structure version 1.0
  Append32(fixed, High(info.fileVersion));
  Append32(fixed, Low(info.fileVersion));
  Append32(fixed, High(info.productVersion));
  Append32(fixed, Low(info.productVersion));
  Append32(fixed, 0x3F);        // VS_FFI_FILEFLAGSMASK
  Append32(fixed, 0);           // no flags: a release build
  Append32(fixed, 0x00040004);  // VOS_NT_WINDOWS32
  Append32(fixed, 1);           // VFT_APP
  Append32(fixed, 0);           // subtype
  Append32(fixed, 0);           // date, most significant
  Append32(fixed, 0);           // date, least significant

  std::vector<std::string> strings;
  for (const auto& [key, text] : info.strings) {
    std::string value;
    std::u16string wide = TextToUtf16(text);
    AppendUtf16z(value, wide);
    // The value length counts UTF-16 units including the terminator, not bytes.
    strings.push_back(Block(key, TextValue, (uint16_t)(wide.size() + 1), value, {}));
  }
  char tableKey[9];
  // Language and code page as eight hex digits, e.g. language 0x0409 gives "040904B0".
  std::snprintf(tableKey, sizeof tableKey, "%04X%04X", info.language, UnicodeCodePage);
  std::string stringTable = Block(tableKey, TextValue, 0, "", strings);
  std::string stringFileInfo = Block("StringFileInfo", TextValue, 0, "", {stringTable});

  std::string translation;
  Append16(translation, info.language);
  Append16(translation, UnicodeCodePage);
  // The translation value is 4 bytes, language then code page, matching the table key.
  std::string var = Block("Translation", BinaryValue, 4, translation, {});
  std::string varFileInfo = Block("VarFileInfo", TextValue, 0, "", {var});

  return Block("VS_VERSION_INFO", BinaryValue, (uint16_t)fixed.size(), fixed, {stringFileInfo, varFileInfo});
}

}  // namespace kovac
