// Source positions, errors and warnings of the script compiler.
//
// Every message names the file, line and column it is about and reads
// "file:line:col: error: expected ..." so that editors can jump to it.
// Errors are collected (the compiler goes on with the next line to report
// more than one) and the build fails when any was reported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/block_writer.h"

namespace kovac {

struct SourcePos {
  int file = -1;  // index into Diagnostics::files; -1: no position
  int line = 0;   // 1-based
  int col = 0;    // 1-based, in bytes
};

struct Diagnostic {
  bool error = true;
  SourcePos pos;
  std::string message;
};

class Diagnostics {
 public:
  // Registers a file name for positions; returns its index.
  int AddFile(const std::string& name);
  const std::string& FileName(int index) const { return files_[index]; }

  void Error(const SourcePos& pos, const std::string& message);
  void Warning(const SourcePos& pos, const std::string& message);

  int ErrorCount() const { return errors_; }
  int WarningCount() const { return warnings_; }
  const std::vector<Diagnostic>& All() const { return list_; }

  // "file:line:col: error: message" (or without position).
  std::string Format(const Diagnostic& d) const;
  // All messages, one per line.
  std::string FormatAll() const;

  // Stop collecting after this many errors (a broken block can cascade).
  static constexpr int kMaxErrors = 30;
  bool TooMany() const { return errors_ >= kMaxErrors; }

 private:
  std::vector<std::string> files_;
  std::vector<Diagnostic> list_;
  int errors_ = 0;
  int warnings_ = 0;
};

// Thrown inside the compiler to abandon the current statement; the message
// has already been recorded in Diagnostics.
struct StatementError {};

// Thrown when compilation cannot go on at all (the message is recorded).
struct FatalError {};

}  // namespace kovac
