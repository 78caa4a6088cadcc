// Helpers of the build tool's tests: compiling script text and reading the
// compiled script back (temporary folders and files: support.h).
#pragma once

#include <string>
#include <vector>

#include "builder/diagnostics.h"
#include "builder/header_view.h"
#include "datablock/instruction_table.h"
#include "tests/harness/support.h"

namespace kova::test {

struct Compiled {
  bool ok = false;
  std::string messages;  // errors and warnings, one per line
  kovac::HeaderView installer;
  kovac::HeaderView uninstaller;
  bool hasUninstaller = false;
};

// Compiles script text (files are looked up in baseDir) and parses the
// header items it produces.
Compiled Compile(const std::string& script, const std::string& baseDir = ".");

// What is wrong with the operands of an instruction, measured against its
// form in the instruction table (empty when nothing is): values out of the
// range of their kind, and non-zero operands the form does not use.
std::string CheckOperands(const kovac::HeaderView& v, const Instruction& in);

// The disassembly of the code range that starts at index (up to, not
// including, its return), one instruction per line.
std::string Listing(const kovac::HeaderView& v, int start);
// The first section's code (the usual place for a test's statements).
std::string SectionCode(const std::string& body);

}  // namespace kova::test

// The namespace the build tool's tests are written in: it sees every helper.
namespace kovac_test {
using namespace kova::test;
}  // namespace kovac_test
