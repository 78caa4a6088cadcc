#include "tests/builder/test_util.h"

#include "builder/build.h"

namespace kova::test {

Compiled Compile(const std::string& script, const std::string& baseDir) {
  Compiled c;
  kovac::Diagnostics diag;
  std::string header, un;
  c.ok = kovac::CompileToHeader(script, baseDir, diag, &header, &un);
  c.messages = diag.FormatAll();
  if (!c.ok) return c;
  std::string error;
  if (!c.installer.Parse(header, &error)) {
    c.ok = false;
    c.messages += "header item: " + error + "\n";
    return c;
  }
  if (!un.empty()) {
    c.hasUninstaller = true;
    if (!c.uninstaller.Parse(un, &error)) {
      c.ok = false;
      c.messages += "uninstaller header item: " + error + "\n";
    }
  }
  return c;
}

std::string Listing(const kovac::HeaderView& v, int start) {
  std::string out;
  for (int i = start; i >= 0 && i < v.InstructionCount(); ++i) {
    if (v.Code(i).opcode == OpReturn) break;
    out += v.Disassemble(i) + "\n";
  }
  return out;
}

std::string SectionCode(const std::string& body) {
  Compiled c = Compile("section {\n" + body + "\n}\n");
  if (!c.ok) return "ERROR: " + c.messages;
  return Listing(c.installer, c.installer.Section(0).codeStart);
}

}  // namespace kova::test
