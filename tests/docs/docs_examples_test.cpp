// Every complete script example in docs/*.md compiles. Complete examples
// are the code blocks marked ```kvs (fragments with "..." use plain
// fences); they are compiled in a folder that holds the files they name,
// with the plug-ins of the Windows build trees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "builder/build.h"
#include "tests/builder/test_util.h"

namespace fs = std::filesystem;

namespace {

struct Example {
  std::string where;  // docs/file.md:line
  std::string script;
};

std::vector<Example> Examples() {
  std::vector<Example> out;
  std::vector<fs::path> docs;
  for (const fs::directory_entry& e : fs::directory_iterator(KOVA_SOURCE_DIR "/docs"))
    if (e.path().extension() == ".md") docs.push_back(e.path());
  std::sort(docs.begin(), docs.end());
  for (const fs::path& doc : docs) {
    std::ifstream in(doc);
    std::string line;
    int number = 0;
    Example* open = nullptr;
    while (std::getline(in, line)) {
      ++number;
      if (open) {
        if (line.rfind("```", 0) == 0)
          open = nullptr;
        else
          open->script += line + "\n";
      } else if (line == "```kvs") {
        out.push_back(Example{"docs/" + doc.filename().string() + ":" + std::to_string(number), ""});
        open = &out.back();
      }
    }
  }
  return out;
}

TEST(DocsExamples, EveryCompleteExampleCompiles) {
  std::vector<Example> examples = Examples();
  ASSERT_FALSE(examples.empty());
  // The files the examples name.
  kovac_test::TempDir files;
  for (const char* name : {"hello.txt", "license.txt", "notes.exe", "bin/notes.exe", "docs/manual.txt"})
    files.Write(name, "example\r\n");
  fs::create_directories(files.File("plugins"));

  const char* env = std::getenv("KOVA_WIN64");
  std::string win64 = env && *env ? env : KOVA_BUILD_ROOT "/win64";
  kovac::CompileOptions options;
  options.pluginDirs = {win64 + "/plugins"};
  for (const Example& e : examples) {
    SCOPED_TRACE(e.where);
    kovac::Diagnostics diag;
    kovac::Program program;
    bool ok = kovac::CompileScriptText("example.kvs", e.script, files.Path(), options, diag, program);
    EXPECT_TRUE(ok) << e.where << "\n" << diag.FormatAll() << e.script;
  }
}

}  // namespace
