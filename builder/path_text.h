// Paths as kovac keeps them: UTF-8 text (script words, command lines and
// messages are UTF-8). std::filesystem turns narrow strings into paths with
// the C library's locale, which on Windows is not UTF-8; these two convert
// explicitly, and are the plain conversions on Linux.
#pragma once

#include <filesystem>
#include <string>

namespace kovac {

inline std::filesystem::path PathOf(const std::string& text) { return std::filesystem::u8path(text); }
inline std::string TextOf(const std::filesystem::path& path) { return path.u8string(); }

}  // namespace kovac
