/*
 * Collects compiler errors and warnings in the order they are reported, keeping a separate count
 * of each kind, and formats them as "file:line:col: error: message" lines. AddFile must register a
 * file before any position refers to it by index; a position whose file is below zero prints no
 * location prefix.
 */
#include "builder/diagnostics.h"

namespace kovac {

int Diagnostics::AddFile(const std::string& name) {
  files_.push_back(name);
  return (int)files_.size() - 1;
}

void Diagnostics::Error(const SourcePos& pos, const std::string& message) {
  list_.push_back({true, pos, message});
  ++errors_;
}

void Diagnostics::Warning(const SourcePos& pos, const std::string& message) {
  list_.push_back({false, pos, message});
  ++warnings_;
}

std::string Diagnostics::Format(const Diagnostic& d) const {
  std::string out;
  if (d.pos.file >= 0) {
    out = files_[d.pos.file] + ":" + std::to_string(d.pos.line) + ":" +
          std::to_string(d.pos.col) + ": ";
  }
  out += d.error ? "error: " : "warning: ";
  out += d.message;
  return out;
}

std::string Diagnostics::FormatAll() const {
  std::string out;
  for (const Diagnostic& d : list_) out += Format(d) + "\n";
  return out;
}

}  // namespace kovac
