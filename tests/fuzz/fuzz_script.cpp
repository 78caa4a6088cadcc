// Fuzz target for the script reader: line ends, comments, quoting, line
// continuation, includes (served from memory), defines and conditional
// blocks. Besides the sanitizers' checks, the limits that keep the
// compiler's work bounded must hold for whatever the reader hands on:
// lines within kMaxLineBytes, blocks nested within kMaxBlockDepth, and
// every position inside a file that was read.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "builder/build.h"
#include "builder/lexer.h"
#include "tests/fuzz/script_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::map<std::string, std::string> files = kova::fuzz::SplitFiles(data, size);
  kovac::Diagnostics diag;
  kovac::Preprocessor pp(diag);
  pp.SetReader(kova::fuzz::MemoryReader(files));
  kovac::PredefinedDefines(pp, kovac::CompileOptions());
  pp.ReadText("/fuzz/main.kvs", files["/fuzz/main.kvs"], "/fuzz");
  struct Report {  // KOVA_FUZZ_VERBOSE=1: the messages of each run
    kovac::Diagnostics& diag;
    ~Report() {
      if (getenv("KOVA_FUZZ_VERBOSE")) fputs(diag.FormatAll().c_str(), stderr);
    }
  } report{diag};

  int depth = 0;
  for (const kovac::Line& line : pp.Lines()) {
    if (line.tokens.empty()) abort();
    size_t bytes = 0;
    for (const kovac::Token& t : line.tokens) {
      bytes += t.text.size() + t.key.size();
      if (t.pos.file < 0 || t.pos.line < 1 || t.pos.col < 1) abort();
    }
    if (bytes > kovac::kMaxLineBytes) abort();
    // Plain nesting only (else-if chains count more): a lower bound of what
    // the reader counts.
    if (kovac::ClosesBlock(line) && depth > 0) --depth;
    if (kovac::OpensBlock(line) && ++depth > kovac::kMaxBlockDepth) abort();
  }
  for (const kovac::Diagnostic& d : diag.All()) {
    if (d.pos.file >= 0 && (d.pos.line < 1 || d.pos.col < 1)) abort();
    diag.Format(d);
  }
  return 0;
}
