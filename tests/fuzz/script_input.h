// Fuzz input for the script reader and compiler: script text, optionally
// followed by more files, each starting after a line "#---" (a comment, so
// that an ordinary script is a valid input as it is). The first part is
// /fuzz/main.kvs, the next ones /fuzz/1.kvs, /fuzz/2.kvs, ...; includes and
// license files are served from these, never from the disk, except for
// /fuzz/folder and /fuzz/device, which read as a folder and a device.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <filesystem>
#include <map>
#include <string>

#include "builder/lexer.h"

namespace kova::fuzz {

inline std::map<std::string, std::string> SplitFiles(const uint8_t* data, size_t size) {
  std::map<std::string, std::string> files;
  std::string text(reinterpret_cast<const char*>(data), size);
  const std::string marker = "\n#---\n";
  std::string name = "/fuzz/main.kvs";
  size_t start = 0;
  for (int n = 1;; ++n) {
    size_t at = text.find(marker, start);
    files[name] = text.substr(start, at == std::string::npos ? std::string::npos : at - start);
    if (at == std::string::npos) break;
    start = at + marker.size();
    name = "/fuzz/" + std::to_string(n) + ".kvs";
  }
  return files;
}

inline kovac::SourceReader MemoryReader(const std::map<std::string, std::string>& files) {
  return [&files](const std::string& path, size_t limit, std::string* text) {
    std::string p = std::filesystem::path(path).lexically_normal().string();
    if (p == "/fuzz/folder") return kovac::ReadStatus::Folder;
    if (p == "/fuzz/device") return kovac::ReadStatus::NotRegular;
    auto it = files.find(p);
    if (it == files.end()) return kovac::ReadStatus::Missing;
    if (it->second.size() > limit) return kovac::ReadStatus::TooLarge;
    *text = it->second;
    return kovac::ReadStatus::Ok;
  };
}

}  // namespace kova::fuzz
