// Fuzz target for the script compiler: reads a script (includes and license
// files served from memory, see script_input.h), compiles it, and when that
// succeeds lays out both parts and reads the header items back through the
// inspector, disassembling every instruction. A script the compiler accepts
// must lay out into a header the inspector accepts.
//
// Folder walks of "file ... recursive" are cut to one level (the word
// recursive is dropped before compiling), so that an input naming "/"
// cannot walk the machine's whole file system. ${PAYLOAD} names a small
// folder of files made for the run, and the other defines that the test
// scripts get from their tests are set, so that those scripts (the seeds)
// compile as far as they can; /fuzz/license.txt has a default text.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "builder/build.h"
#include "builder/compiler.h"
#include "builder/disassembler.h"
#include "builder/header_view.h"
#include "builder/lexer.h"
#include "builder/link.h"
#include "tests/fuzz/script_input.h"

namespace {

const std::string& Payload() {
  static const std::string* folder = new std::string([] {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("kova-fuzz-payload-" + std::to_string(getpid()));
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "small.txt") << "small\n";
    std::ofstream(dir / "big.bin") << std::string(3000, 'b');
    std::ofstream(dir / "sub" / "b.txt") << "b\n";
    atexit([] {
      std::error_code ec;
      fs::remove_all(Payload(), ec);
    });
    return dir.string();
  }());
  return *folder;
}

void ReadBack(const std::string& header) {
  kovac::HeaderView view;
  std::string error;
  if (!view.Parse(header, &error)) abort();  // the linker wrote it
  for (int i = 0; i < view.InstructionCount(); ++i) kovac::Disassemble(view, i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::map<std::string, std::string> files = kova::fuzz::SplitFiles(data, size);
  files.emplace("/fuzz/license.txt", "License text\n");
  kovac::Diagnostics diag;
  kovac::Preprocessor pp(diag);
  pp.SetReader(kova::fuzz::MemoryReader(files));
  kovac::CompileOptions options;
  options.defines = {{"PAYLOAD", Payload()}, {"LOG", "C:\\log.txt"}, {"INSTALL", "C:\\app"},
                     {"EXIT_CODE", "3"}, {"REPORT_INI", "C:\\r.ini"}, {"SHARED_INI", "C:\\s.ini"}};
  kovac::PredefinedDefines(pp, options);
  pp.ReadText("/fuzz/main.kvs", files["/fuzz/main.kvs"], "/fuzz");
  struct Report {  // KOVA_FUZZ_VERBOSE=1: the messages of each run
    kovac::Diagnostics& diag;
    ~Report() {
      if (getenv("KOVA_FUZZ_VERBOSE")) fputs(diag.FormatAll().c_str(), stderr);
    }
  } report{diag};
  if (diag.ErrorCount()) return 0;
  for (kovac::Line& line : pp.Lines()) {
    auto& t = line.tokens;
    t.erase(std::remove_if(t.begin() + 1, t.end(),
                           [](const kovac::Token& k) { return kovac::IsWord(k, "recursive"); }),
            t.end());
  }
  kovac::Program program;
  kovac::Compiler compiler(diag, pp, program);
  compiler.Run();
  if (diag.ErrorCount()) return 0;
  if (program.hasUninstaller) {
    kovac::LinkedPart un;
    if (!kovac::LinkPart(program, program.uninstaller, diag, kovac::LinkInput(), &un)) return 0;
    ReadBack(un.header);
  }
  kovac::LinkInput in;
  kovac::LinkedPart inst;
  if (!kovac::LinkPart(program, program.installer, diag, in, &inst)) return 0;
  ReadBack(inst.header);
  return 0;
}
