// kovac and texts beyond code page 1252: the conversion into that code
// page, the errors that name its limit, and what `unicode true` changes in
// the compiled script.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "builder/installer_report.h"
#include "builder/languages.h"
#include "datablock/layout.h"
#include "tests/builder/test_util.h"

namespace kovac_test {
namespace {

struct Conversion {
  const char* utf8;
  bool ok;
  const char* result;  // code page 1252 bytes, or the character refused
};

// Expected bytes from the code page 1252 table as Windows documents it:
// Latin-1 from 0xA0, the typographic characters in 0x80-0x9F, and five
// unassigned bytes there (0x81, 0x8D, 0x8F, 0x90, 0x9D) that no character
// maps to.
const Conversion kConversions[] = {
    {"plain ASCII", true, "plain ASCII"},
    {"Gr\xC3\xBC\xC3\x9F" "e \xC3\xBF", true, "Gr\xFC\xDF" "e \xFF"},   // ü ß ÿ
    {"\xE2\x82\xAC \xE2\x80\x9E\xE2\x80\x9C \xC5\xB8", true, "\x80 \x84\x93 \x9F"},  // € „“ Ÿ
    {"\xE2\x80\x93\xE2\x84\xA2\xC5\xBD", true, "\x96\x99\x8E"},        // – ™ Ž
    {"a\xC2\x81" "b", false, "\xC2\x81"},           // U+0081: the byte 0x81 is unassigned
    {"\xD0\x9E\xD0\xBB\xD0\xB5\xD0\xB3", false, "\xD0\x9E"},   // Олег: the first letter
    {"x\xF0\x9F\x8E\x89", false, "\xF0\x9F\x8E\x89"},         // an emoji
    {"\xC3", false, "\\xC3"},                       // cut-off sequence
    {"\xC0\xAF", false, "\\xC0"},                   // overlong '/'
    {"\xED\xA0\x80", false, "\\xED"},               // a surrogate
};

TEST(Utf8ToCodePage, ConvertsExactlyOrNamesTheFirstCharacterItCannotHold) {
  for (const Conversion& c : kConversions) {
    std::string out = "unchanged", bad;
    EXPECT_EQ(kovac::Utf8ToCodePage(c.utf8, &out, &bad), c.ok) << c.utf8;
    if (c.ok) {
      EXPECT_EQ(out, c.result) << c.utf8;
    } else {
      EXPECT_EQ(bad, c.result) << c.utf8;
      EXPECT_EQ(out, "unchanged") << c.utf8;
    }
  }
}

TEST(BuiltinLanguages, EveryTextIsGivenAndFitsTheLanguagesCodePage) {
  int count = 0;
  for (const kovac::BuiltinLanguage* const* l = kovac::kBuiltinLanguages; *l; ++l, ++count) {
    const kovac::BuiltinLanguage& lang = **l;
    EXPECT_EQ(kovac::FindBuiltinLanguage(lang.name), &lang);
    EXPECT_EQ(kovac::BuiltinLanguageById(lang.langId), &lang) << lang.name;
    for (int n = 0; n < kovac::LsBuiltinCount; ++n) {
      ASSERT_NE(lang.texts[n], nullptr) << lang.name << " " << kovac::BuiltinLangStringName(n);
      std::string converted, bad;
      // A language marked 1252 must convert exactly: ANSI installers take it.
      if (lang.codePage == kovac::kAnsiCodePage) {
        EXPECT_TRUE(kovac::Utf8ToCodePage(lang.texts[n], &converted, &bad))
            << lang.name << " " << kovac::BuiltinLangStringName(n) << " \"" << bad << "\"";
      }
    }
  }
  EXPECT_EQ(count, 14);
}

// A folder with one payload file of the given name.
struct Payload {
  TempDir dir;
  explicit Payload(const std::string& name) { dir.Write(name, "x"); }
  std::string Script(const std::string& settings) const {
    return settings + "section {\n  output-folder $INSTDIR\n  file \"" + dir.File("*") + "\"\n}\n";
  }
};

TEST(UnicodeSetting, FileNamesBeyondTheCodePageNeedIt) {
  Payload p("日本語.txt");
  Compiled ansi = Compile(p.Script(""));
  EXPECT_FALSE(ansi.ok);
  EXPECT_NE(ansi.messages.find("error: the file name \"日本語.txt\" is not representable in code page "
                               "1252 (\"日\"); use unicode true"),
            std::string::npos)
      << ansi.messages;

  Compiled unicode = Compile(p.Script("unicode true\n"));
  ASSERT_TRUE(unicode.ok) << unicode.messages;
  EXPECT_TRUE(unicode.installer.Header().flags & HeaderFlagUtf8);
  // The target name is stored as UTF-8, byte for byte.
  std::string code = Listing(unicode.installer, unicode.installer.Section(0).codeStart);
  EXPECT_NE(code.find("日本語.txt"), std::string::npos) << code;

  // Names Windows refuses stay refused in either mode.
  Payload q("a:b.txt");
  Compiled colon = Compile(q.Script("unicode true\n"));
  EXPECT_NE(colon.messages.find("the file name \"a:b.txt\" cannot be used on Windows"),
            std::string::npos)
      << colon.messages;
}

TEST(UnicodeSetting, WholeScriptBeforeTheFirstFileCommand) {
  Payload p("a.txt");
  Compiled ok = Compile(p.Script("unicode false\n"));
  EXPECT_TRUE(ok.ok) << ok.messages;
  EXPECT_FALSE(ok.installer.Header().flags & HeaderFlagUtf8);

  Compiled late = Compile(p.Script("") + "unicode true\n");
  EXPECT_NE(late.messages.find("error: unicode must come before the first file command"),
            std::string::npos)
      << late.messages;
  Compiled word = Compile("unicode yes\n");
  EXPECT_NE(word.messages.find("error: expected true or false after unicode"), std::string::npos)
      << word.messages;
}

TEST(UnicodeSetting, LanguagesBeyondTheCodePageNeedIt) {
  Compiled ansi = Compile("language english\nlanguage russian\nsection {\n}\n");
  EXPECT_NE(ansi.messages.find("script.kvs:2:10: error: the language russian cannot be represented in "
                               "code page 1252; use unicode true"),
            std::string::npos)
      << ansi.messages;
  Compiled german = Compile("language english\nlanguage german\nsection {\n}\n");
  EXPECT_TRUE(german.ok) << german.messages;

  Compiled unicode = Compile("unicode true\nlanguage russian\nlanguage japanese\nsection {\n}\n");
  ASSERT_TRUE(unicode.ok) << unicode.messages;
  ASSERT_EQ(unicode.installer.LanguageCount(), 2);
  // Tables are stored last language first: 0 is Japanese. Built-in texts
  // are stored in UTF-8 as written.
  EXPECT_EQ(unicode.installer.Coded(-kovac::LsCancelButton - 1, 0), "キャンセル");
  EXPECT_EQ(unicode.installer.Coded(-kovac::LsCancelButton - 1, 1), "Отмена");
}

// Well-formed UTF-8 (no cut or stray sequences), checked byte by byte.
bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = (unsigned char)s[i];
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; k++)
      if (((unsigned char)s[i + k] & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

TEST(UnicodeSetting, InspectShortensLongTextsOnCharacterBoundaries) {
  // Russian texts run past the lister's 90-byte limit in two-byte letters.
  Compiled unicode = Compile("unicode true\nlanguage russian\nsection {\n}\n");
  ASSERT_TRUE(unicode.ok) << unicode.messages;
  std::ostringstream out;
  kovac::PrintScript(unicode.installer, kovac::InspectOptions{}, out);
  EXPECT_NE(out.str().find("...\""), std::string::npos);  // some text was shortened
  EXPECT_TRUE(ValidUtf8(out.str()));
}

}  // namespace
}  // namespace kovac_test
