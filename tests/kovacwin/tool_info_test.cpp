// kovac's own information: the stub version it reads from a stub's
// manifest, and the word list it gives editors, checked against the
// compiler that has to accept every listed word.
#include <gtest/gtest.h>

#include <string>

#include "builder/keywords.h"
#include "builder/version.h"
#include "tests/builder/test_util.h"

namespace {

TEST(StubVersion, ReadFromTheManifestIdentity) {
  const std::string binary("MZ\x90\0\0\x03\0PE\0\0", 12);
  struct Case {
    const char* what;
    std::string bytes;
    const char* version;
  };
  const Case cases[] = {
      {"KOVA identity", binary + "<assemblyIdentity version=\"1.2.3.0\" processorArchitecture=\"*\" "
                                 "name=\"KOVA.Installer\" type=\"win32\"/>",
       "1.2.3"},
      {"fourth number kept when not 0",
       "<assemblyIdentity version=\"1.2.3.4\" name=\"KOVA.Installer\"/>", "1.2.3.4"},
      {"another assembly's identity first",
       "<assemblyIdentity version=\"6.0.0.0\" name=\"Microsoft.Windows.Common-Controls\"/>"
       "<assemblyIdentity version=\"0.9.1.0\" name=\"KOVA.Installer\"/>",
       "0.9.1"},
      {"no manifest", binary, ""},
      {"other program", "<assemblyIdentity version=\"1.0.0.0\" name=\"Other.App\"/>", ""},
      {"cut short", "<assemblyIdentity version=\"1.0.0.0", ""},
      {"not a version", "<assemblyIdentity version=\"x\" name=\"KOVA.Installer\"/>", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(kovac::StubVersion(c.bytes), c.version) << c.what;
}

// Every word that kovac lists is one the compiler knows in its place: a
// word it dropped or renamed fails here.
TEST(Keywords, EveryListedWordIsKnownToTheCompiler) {
  int words = 0;
  for (const kovac::KeywordGroup& g : kovac::ScriptKeywords()) {
    const std::string kind = g.kind;
    for (const std::string& w : g.words) {
      ++words;
      std::string script, unknown;
      if (kind == "statement") {
        script = w + "\n";
        unknown = "unknown statement \"" + w + "\"";
      } else if (kind == "directive") {
        script = w + "\n";
        unknown = "unknown directive " + w;
      } else {
        script = "section {\n  " + w + "\n}\n";
        unknown = "unknown command \"" + w + "\"";
      }
      kovac_test::Compiled c = kovac_test::Compile(script);
      EXPECT_EQ(c.messages.find(unknown), std::string::npos) << kind << " " << w << ":\n" << c.messages;
    }
  }
  EXPECT_GT(words, 100);
}

TEST(Keywords, TheCompilerRefusesWordsItDoesNotKnow) {
  // The check above is only as good as these messages.
  EXPECT_NE(kovac_test::Compile("frobnicate\n").messages.find("unknown statement \"frobnicate\""),
            std::string::npos);
  EXPECT_NE(kovac_test::Compile("section {\n  frobnicate\n}\n").messages.find("unknown command \"frobnicate\""),
            std::string::npos);
  EXPECT_NE(kovac_test::Compile("!frobnicate\n").messages.find("unknown directive !frobnicate"),
            std::string::npos);
}

}  // namespace
