// A compiled script built by hand in memory for the engine's Windows tests:
// instructions, coded strings, one LangTable and sections, installed as the
// loaded script (Header, Blocks, CurrentLangStrings) with the run-time state
// reset. Strings are written as the coded bytes the build tool produces.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datablock/loaded_script.h"
#include "datablock/layout.h"
#include "engine/runner.h"
#include "engine/state.h"
#include "tests/harness/support.h"

namespace kova::test {

// Coded elements.
std::string V(int n);                   // variable n
std::string L(int n);                   // LangString n
std::string Shell(int user, int all);   // shell folder
// Plain text with bytes 252..255 escaped.
std::string Plain(const std::string& text);

class Script {
 public:
  Script();
  // A coded string in the StringBlock; returns its StringRef.
  int32_t S(const std::string& coded);
  // A number stored as text, as the build tool stores integer operands.
  int32_t N(int64_t value) { return S(std::to_string(value)); }
  // Appends an instruction; returns its 0-based index.
  int Add(int32_t opcode, int32_t a0 = 0, int32_t a1 = 0, int32_t a2 = 0, int32_t a3 = 0,
          int32_t a4 = 0, int32_t a5 = 0);
  int Return() { return Add(OpReturn); }
  int Next() const { return (int)code.size(); }
  // Sets LangString n to a coded string.
  void Lang(int n, const std::string& coded);
  // Adds a section; returns its number.
  int Section(uint32_t flags, int32_t codeStart, const std::string& name = "");

  // Publishes the script as the loaded one. Can be called again after
  // changes; section records and install-type names changed in the loaded
  // copy are carried over into the new one.
  void Install();

  std::vector<Instruction> code;
  std::vector<SectionRecord> sections;
  std::vector<uint8_t> strings;
  std::vector<int32_t> lang;
  ScriptHeader header;
  uint16_t langId = 1033;
  // Further LangTables after the first (whose strings are lang).
  struct LangTable {
    uint16_t id;
    int32_t dialogOffset;
    int32_t rtl;
    std::vector<int32_t> strings;
  };
  std::vector<LangTable> moreLanguages;

 private:
  std::vector<uint8_t> item_;
};

// Resets the run-time state the engine works on.
void ResetEngineState();
// Frees every node of the string stack.
void ClearStack();

// Base fixture: a fresh state and script for every test.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineState(); }
  void TearDown() override { ClearStack(); }
  int32_t Run(int start = 0, HWND progress = nullptr);
  // Runs one instruction of the script on its own; returns its result.
  int32_t Exec(int32_t opcode, int32_t a0 = 0, int32_t a1 = 0, int32_t a2 = 0, int32_t a3 = 0,
               int32_t a4 = 0, int32_t a5 = 0) {
    script.Install();
    Instruction in = {opcode, {a0, a1, a2, a3, a4, a5}};
    return ExecuteInstruction(in);
  }
  int32_t Errors() const { return ExecFlags[ErrorCount]; }
  // Section record i of the loaded script (valid until the next Install).
  static SectionRecord& Record(int i) { return ((SectionRecord*)Blocks[BlockSections].data)[i]; }
  Script script;
};

// A details list and status text like the install-files page's, so that
// LogStatus writes somewhere the tests can read.
class StatusWindows {
 public:
  StatusWindows();
  ~StatusWindows();
  std::vector<std::string> Lines() const;
  std::string Line() const;

 private:
  HWND list_;
  HWND text_;
};

// A scratch folder under the temporary folder, removed with its content.
using ScratchFolder = TempDir;

}  // namespace kova::test

// The namespace the engine tests are written in: it sees every helper.
namespace enginetest {
using namespace kova::test;
}  // namespace enginetest
