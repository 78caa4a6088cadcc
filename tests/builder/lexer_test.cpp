// The script reader's limits and line ends: every broken or hostile input
// ends with an error at a position (never a crash, a hang or unbounded
// memory), and CR, LF and CR LF all end lines. The limits checked here are
// the ones docs/script.md lists.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "builder/lexer.h"
#include "tests/builder/test_util.h"

using namespace kovac_test;

namespace {

// The first error line of a compile, or "" when there is none.
std::string FirstError(const std::string& messages) {
  size_t at = messages.find("error: ");
  if (at == std::string::npos) return "";
  size_t start = messages.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  return messages.substr(start, messages.find('\n', at) - start);
}

int ErrorCount(const std::string& messages) {
  int n = 0;
  for (size_t at = messages.find("error: "); at != std::string::npos;
       at = messages.find("error: ", at + 1))
    ++n;
  return n;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Reads script text with include files served from memory.
struct MemoryScript {
  kovac::Diagnostics diag;
  kovac::Preprocessor pp{diag};
  std::map<std::string, std::string> files;  // by path, under /m
  int reads = 0;

  std::string Read(const std::string& text) {
    pp.SetReader([this](const std::string& path, size_t limit, std::string* out) {
      ++reads;
      auto it = files.find(std::filesystem::path(path).lexically_normal().string());
      if (it == files.end()) return kovac::ReadStatus::Missing;
      if (it->second.size() > limit) return kovac::ReadStatus::TooLarge;
      *out = it->second;
      return kovac::ReadStatus::Ok;
    });
    pp.ReadText("main.kvs", text, "/m");
    return diag.FormatAll();
  }
};

TEST(ScriptLimits, IncludesMustBeRegularFilesOfBoundedSize) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);
  // A sparse file one byte over the limit of one file.
  dir.Write("huge.kvs", "");
  ASSERT_EQ(truncate(dir.File("huge.kvs").c_str(), kovac::kMaxSourceFileBytes + 1), 0);
  struct Case {
    std::string include, error;
  } cases[] = {
      {".", "(it is a folder; expected a file)"},
      {"/dev/zero", "(it is a device, pipe or socket; expected a regular file)"},
      {"pipe", "(it is a device, pipe or socket; expected a regular file)"},
      {"huge.kvs", "(it is larger than 16 MiB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.include);
    Compiled r = Compile("!include \"" + c.include + "\"\nname x\n", dir.Path());
    EXPECT_FALSE(r.ok);
    std::string path = c.include[0] == '/' ? c.include : dir.Path() + "/" + c.include;
    EXPECT_EQ(FirstError(r.messages),
              "script.kvs:1:10: error: cannot read the include file \"" + path + "\" " + c.error);
  }
}

TEST(ScriptLimits, IncludesRepeatedWithoutEndStop) {
  // A file included again and again, not in a cycle: the count stops it.
  MemoryScript count;
  count.files["/m/empty.kvs"] = "";
  std::string messages = count.Read(Repeat("!include empty.kvs\n", kovac::kMaxIncludes + 50));
  EXPECT_EQ(messages, "main.kvs:" + std::to_string(kovac::kMaxIncludes + 1) +
                          ":1: error: more than 4096 includes (expected fewer; a file included "
                          "again and again?)\n");
  EXPECT_EQ(count.reads, kovac::kMaxIncludes);

  // Large files included several times: the total of all files stops it.
  MemoryScript total;
  total.files["/m/big.kvs"] = "#" + std::string(kovac::kMaxSourceFileBytes / 2 - 2, 'x') + "\n";
  messages = total.Read(Repeat("!include big.kvs\n", 9));
  EXPECT_EQ(messages,
            "main.kvs:9:10: error: cannot read the include file \"/m/big.kvs\" (the files read reach "
            "64 MiB together; expected a smaller script)\n");
}

TEST(ScriptLimits, DefinesThatGrowOrRepeatWithoutEndAreRefused) {
  struct Case {
    const char* what;
    std::string script, error;  // error: the whole line, or from "error:" on
  } cases[] = {
      {"doubling", "!define A0 xxxxxxxx\n" + [] {
         std::string s;
         for (int i = 1; i <= 20; ++i)
           s += "!define A" + std::to_string(i) + " ${A" + std::to_string(i - 1) + "}${A" +
                std::to_string(i - 1) + "}\n";
         return s;
       }(),
       "script.kvs:18:13: error: the text grows beyond 1 MiB when defines are replaced (a define "
       "that doubles itself?)"},
      // Each define refers twice to the next, which is only defined (empty)
      // at the end: nothing grows, but the replacements double per level.
      {"empty doubling", [] {
         std::string s;
         for (int i = 30; i >= 1; --i)
           s += "!define A" + std::to_string(i) + " ${A" + std::to_string(i - 1) + "}${A" +
                std::to_string(i - 1) + "}\n";
         return s + "!define A0\nname \"${A30}\"\n";
       }(),
       "script.kvs:32:6: error: defines are replaced too often (more than 64 MiB of define values in "
       "the script; defines that refer to others many times?)"},
      {"loop", "!define A ${B}\n!define B ${A}\nname ${A}\n",
       "script.kvs:3:6: error: defines refer to each other in a loop (expected a define that ends)"},
      {"long line", "name x\ncaption " + std::string(kovac::kMaxLineBytes, 'c') + "\n",
       "script.kvs:2:9: error: the line is longer than 1 MiB (expected shorter lines)"},
      {"long continued line", "name x\ncaption \\\n" + Repeat(std::string(4096, 'c') + " \\\n", 300) + "\n",
       "error: the line is longer than 1 MiB (expected shorter lines)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Compiled r = Compile(c.script);
    EXPECT_FALSE(r.ok);
    std::string first = FirstError(r.messages);
    if (c.error.rfind("error:", 0) == 0) first = first.substr(first.find("error:"));
    EXPECT_EQ(first, c.error) << r.messages.substr(0, 2000);
  }
}

TEST(ScriptLimits, BlocksNestDownToTheLimitAndNoFurther) {
  const int limit = kovac::kMaxBlockDepth;
  // The section is one level; ifs inside it fill the rest.
  auto nested = [](int ifs) {
    return "name x\nsection {\n" + Repeat("if 1 == 1 {\n", ifs) + Repeat("}\n", ifs) + "}\n";
  };
  auto chain = [](int elseIfs) {
    return "name x\nsection {\nif 1 == 1 {\n" + Repeat("} else if 1 == 1 {\n", elseIfs) +
           "} else {\n}\n}\n";
  };
  auto groups = [](int levels) {
    return "name x\n" + Repeat("group \"g\" {\n", levels) + "section {\n}\n" + Repeat("}\n", levels);
  };
  std::string tooDeep =
      "error: blocks nested too deeply (expected at most 256 levels, where each } else if counts as "
      "one more)";
  struct Case {
    const char* what;
    std::string script, error;
  } cases[] = {
      {"ifs at the limit", nested(limit - 1), ""},
      {"ifs past the limit", nested(limit), "script.kvs:" + std::to_string(limit + 2) + ":11: " + tooDeep},
      {"else-if chain at the limit", chain(limit - 2), ""},
      {"else-if chain past the limit", chain(limit - 1),
       "script.kvs:" + std::to_string(limit + 2) + ":18: " + tooDeep},
      {"groups past the limit", groups(limit), "script.kvs:" + std::to_string(limit + 2) + ":9: " + tooDeep},
      // Far past the limit: the compiler's recursion would overflow the stack.
      {"50000 ifs", nested(50000), "script.kvs:" + std::to_string(limit + 2) + ":11: " + tooDeep},
      {"50000 else ifs", chain(50000), "script.kvs:" + std::to_string(limit + 2) + ":18: " + tooDeep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Compiled r = Compile(c.script);
    EXPECT_EQ(FirstError(r.messages), c.error);
    // The block that is too deep is left out whole, so nothing cascades.
    EXPECT_EQ(ErrorCount(r.messages), c.error.empty() ? 0 : 1) << r.messages.substr(0, 2000);
  }
}

TEST(ScriptLimits, LongChainsOfTextsAreCheckedWithoutDeepRecursion) {
  // Each text refers to the next; checking them for loops once recursed
  // once per link and overflowed the stack.
  const int n = 16000;
  std::string chain = "name x\n";
  for (int i = 0; i < n; ++i)
    chain += "text T" + std::to_string(i) + " \"$(T" + std::to_string(i + 1) + ")\"\n";
  std::string use = "section {\n status \"$(T0)\"\n}\n";
  Compiled ends = Compile(chain + "text T" + std::to_string(n) + " end\n" + use);
  EXPECT_TRUE(ends.ok) << ends.messages.substr(0, 2000);
  Compiled loops = Compile(chain + "text T" + std::to_string(n) + " \"$(T0)\"\n" + use);
  EXPECT_FALSE(loops.ok);
  EXPECT_EQ(FirstError(loops.messages).rfind("script.kvs:2:6: error: the text T0 refers to itself (T0 -> T1 -> ", 0),
            0u)
      << FirstError(loops.messages).substr(0, 300);
}

TEST(ScriptLimits, LinesEndAtLfCrLfOrALoneCr) {
  const std::string lines[] = {"name x", "section {", "  status one", "  status \"two\"",
                               "  sleep nope", "}"};
  std::string expected;
  for (const char* end : {"\n", "\r\n", "\r", "mixed"}) {
    SCOPED_TRACE(end);
    std::string script;
    for (size_t i = 0; i < std::size(lines); ++i) {
      const char* mixed[] = {"\r", "\n", "\r\n"};
      script += lines[i] + (std::string(end) == "mixed" ? mixed[i % 3] : end);
    }
    Compiled r = Compile(script);
    // The error's line number shows that each line end counted once.
    EXPECT_EQ(FirstError(r.messages),
              "script.kvs:5:9: error: expected a number (or a variable holding one), found \"nope\"");
    Compiled good = Compile(script.substr(0, script.find("  sleep")) + "}");
    ASSERT_TRUE(good.ok) << good.messages;
    EXPECT_EQ(Listing(good.installer, good.installer.Section(0).codeStart),
              "status \"one\"\nstatus \"two\"\n");
  }
}

}  // namespace
