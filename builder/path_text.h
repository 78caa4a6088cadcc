// Paths as kovac keeps them: UTF-8 text (script words, command lines and
// messages are UTF-8). std::filesystem turns narrow strings into paths with
// the C library's locale, which on Windows is not UTF-8; these two convert
// explicitly, and are the plain conversions on Linux.
#pragma once

#include <filesystem>
#include <string>

namespace kovac {

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates).
inline bool IsUtf8(const std::string& text) {
  const unsigned char* p = (const unsigned char*)text.data();
  const unsigned char* end = p + text.size();
  while (p < end) {
    unsigned c = *p++;
    if (c < 0x80) continue;
    int more = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
    if (more < 0 || end - p < more) return false;
    unsigned cp = c & (0x3F >> more);
    for (int i = 0; i < more; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (p[i] & 0x3F);
    }
    if ((more == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    p += more;
  }
  return true;
}

inline std::filesystem::path PathOf(const std::string& text) {
#ifdef _WIN32
  // Not UTF-8 (a script in another encoding): taken byte for byte; such a
  // name is not found, and that is reported where it was written.
  if (!IsUtf8(text)) return std::filesystem::path(text);
#endif
  return std::filesystem::u8path(text);
}

inline std::string TextOf(const std::filesystem::path& path) { return path.u8string(); }

}  // namespace kovac
