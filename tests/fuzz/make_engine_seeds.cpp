// Writes seeds for fuzz_engine: compiles each script given (its file and
// license lines left out, and the defines the test scripts expect set) and
// writes the compiled code, sections, LangStrings and StringBlock of its
// installer in the engine target's input format (engine_input.h).
//   make_engine_seeds OUTPUT_FOLDER SCRIPT...
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "builder/build.h"
#include "builder/installer_report.h"
#include "tests/fuzz/engine_input.h"

// Builds one fuzz_engine seed per script named after OUTPUT_FOLDER. It prepends the defines the
// test scripts expect, drops lines the engine target cannot use, and compiles the result to an
// installer header. It then parses that header back and copies its code, sections, first-language
// LangStrings and StringBlock into an EngineInput. A script that fails to compile or parse is
// reported on stderr and skipped, so the count printed at the end covers only the seeds written.
// An output folder with no scripts is accepted and prints "0 seeds".
int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: make_engine_seeds OUTPUT_FOLDER SCRIPT...\n");
    return 2;
  }
  int written = 0;
  for (int i = 2; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    std::string script =
        "!define PAYLOAD p\n!define LOG C:\\log.txt\n!define INSTALL C:\\app\n"
        "!define EXIT_CODE 3\n!define REPORT_INI C:\\r.ini\n!define SHARED_INI C:\\s.ini\n";
    std::string line;
    while (std::getline(text, line)) {
      size_t start = line.find_first_not_of(" \t");
      std::string trimmed = start == std::string::npos ? "" : line.substr(start);
      if (trimmed.rfind("file ", 0) == 0 || trimmed.rfind("page license", 0) == 0) continue;
      // The name ends at the first space after "!define ", so "!define INSTALL D:\x" is tested as
      // "!define INSTALL". That is found in the prelude and the line is dropped, keeping C:\app.
      // With no space after the name, the whole line is searched for.
      if (trimmed.rfind("!define ", 0) == 0 && script.find(trimmed.substr(0, trimmed.find(' ', 8))) !=
                                                   std::string::npos)
        continue;
      script += line + "\n";
    }
    kovac::Diagnostics diag;
    std::string header;
    std::string folder = std::filesystem::path(argv[i]).parent_path().string();
    // Compiles relative to the script's own folder, or "." when the path has no folder part.
    if (!kovac::CompileToHeader(script, folder.empty() ? "." : folder, diag, &header)) {
      fprintf(stderr, "%s: not compiled:\n%s", argv[i], diag.FormatAll().c_str());
      continue;
    }
    kovac::HeaderView view;
    std::string error;
    if (!view.Parse(header, &error)) {
      fprintf(stderr, "%s: %s\n", argv[i], error.c_str());
      continue;
    }
    kova::fuzz::EngineInput in;
    // Each list is cut to at most 255 entries.
    for (int k = 0; k < view.InstructionCount() && k < 255; ++k) in.code.push_back(view.Code(k));
    for (int k = 0; k < view.SectionCount() && k < 255; ++k) {
      SectionRecord s = view.Section(k);
      in.sections.push_back({s.flags, s.typeMask, s.codeStart});
    }
    for (int k = 0; k < view.LangStringCount() && k < 255; ++k)
      in.langStrings.push_back(view.LangStringRef(0, k));
    in.strings = view.StringBlock();
    std::string name = std::filesystem::path(argv[i]).filename().string();
    // The argument index in front of the name keeps two scripts with the same file name from
    // overwriting each other's seed.
    std::ofstream out(std::string(argv[1]) + "/" + std::to_string(i) + "-" + name + ".bin",
                      std::ios::binary);
    out << kova::fuzz::WriteEngineInput(in);
    ++written;
  }
  printf("%d seeds\n", written);
  return 0;
}
