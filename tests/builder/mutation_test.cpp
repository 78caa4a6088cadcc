// kovac over mutated scripts: the scripts of examples/ and tests/ with lines
// deleted, duplicated, swapped or cut mid-token, random bytes, NUL bytes,
// unbalanced braces and quotes, huge numbers, very long lines, deep
// nesting, growing defines and includes of themselves, of folders and of
// devices. Every run must end by itself within the time limit, with exit 0
// and an installer, or with exit 1, a "file:line:col: error: " line and no
// installer; never with a signal (a crash, or the sanitizers' abort in the
// build/asan tree). The mutations follow a fixed seed, so a failure repeats;
// KOVA_MUTATION_SEED=N shifts the seeds, for longer searches by hand.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/harness/support.h"

#ifndef KOVAC_PATH
#error "KOVAC_PATH must name the kovac to test"
#endif

namespace kova::test {
namespace {

namespace fs = std::filesystem;

// Each run is killed after this many milliseconds, and the test fails on that timeout instead of
// hanging.
constexpr int kRunTimeoutMs = 60000;  // one kovac run; the sanitizers slow it
// 3 << 20 KB is 3145728 KB of peak resident memory per run.
constexpr long kMaxRssKb = 3 << 20;   // 3 GB, the sanitizers' share included

// xorshift64*: the same mutations on every machine.
class Random {
 public:
  // The `| 1` keeps the state odd, so it is never zero. A zero state would stay zero under the
  // shifts, and Next would then return only zeros.
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull | 1) {}
  // Three xorshift steps on the state, then a multiply of the output. The state itself is not
  // multiplied.
  uint64_t Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }
  // Gives a value in [0, n). Below(0) returns 0 instead of dividing by zero, so callers can pass
  // the size of an empty text or list.
  size_t Below(size_t n) { return n ? Next() % n : 0; }

 private:
  uint64_t state_;
};

// A final newline adds no empty last line, while blank lines inside the text stay as empty
// strings. For example, "a\n\nb\n" gives {"a", "", "b"}, and an empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Every line, the last one included, gets a "\n". So a split and join adds a final newline the
// text lacked, for example "a\nb" becomes "a\nb\n".
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A mutation changes the script text; `self` is the script's own path.
using Mutation = std::function<void(std::string& text, Random& r, const std::string& self)>;

// ---- line mutations --------------------------------------------------------
void DeleteLine(std::string& t, Random& r, const std::string&) {
  // On an empty text nothing is erased, and the text stays empty.
  auto lines = SplitLines(t);
  if (!lines.empty()) lines.erase(lines.begin() + r.Below(lines.size()));
  t = JoinLines(lines);
}
void DuplicateLine(std::string& t, Random& r, const std::string&) {
  auto lines = SplitLines(t);
  if (lines.empty()) return;
  // The copy goes in front of the original, so the two lines end up next to each other.
  size_t i = r.Below(lines.size());
  lines.insert(lines.begin() + i, lines[i]);
  t = JoinLines(lines);
}
void SwapLines(std::string& t, Random& r, const std::string&) {
  auto lines = SplitLines(t);
  if (lines.size() < 2) return;
  // The two indexes may be equal, in which case the text is only rejoined.
  std::swap(lines[r.Below(lines.size())], lines[r.Below(lines.size())]);
  t = JoinLines(lines);
}
void CutLine(std::string& t, Random& r, const std::string&) {
  auto lines = SplitLines(t);
  if (lines.empty()) return;
  std::string& l = lines[r.Below(lines.size())];
  // Keeps 0 to all of the line's characters, so the line may vanish, stay whole, or end inside a
  // token or string.
  l = l.substr(0, r.Below(l.size() + 1));
  t = JoinLines(lines);
}
// Cuts the whole script at any byte, from nothing left up to the full text.
void CutScript(std::string& t, Random& r, const std::string&) { t = t.substr(0, r.Below(t.size() + 1)); }

// ---- byte mutations --------------------------------------------------------
void RandomBytes(std::string& t, Random& r, const std::string&) {
  // Inserts 1 to 16 bytes of any value, NUL and newline included, at any position from the start
  // to the end.
  size_t n = 1 + r.Below(16);
  std::string bytes;
  for (size_t i = 0; i < n; ++i) bytes += (char)r.Below(256);
  t.insert(r.Below(t.size() + 1), bytes);
}
void FlipByte(std::string& t, Random& r, const std::string&) {
  // Flips a single bit of one byte.
  if (!t.empty()) t[r.Below(t.size())] ^= (char)(1 << r.Below(8));
}
void NulByte(std::string& t, Random& r, const std::string&) { t.insert(r.Below(t.size() + 1), 1, '\0'); }
// The Below(5) matches the five entries of `quotes`.
void Quote(std::string& t, Random& r, const std::string&) {
  const char* quotes[] = {"\"", "'", "\"\"\"", "'\"", "=\""};
  t.insert(r.Below(t.size() + 1), quotes[r.Below(5)]);
}
void LineEnds(std::string& t, Random& r, const std::string&) {
  const char* ends[] = {"\r", "\r\n", "\n\r", "\\\n", " \\\n"};
  std::string end = ends[r.Below(5)];
  // About one newline in three is marked with \x01. All marked ones are then replaced with the
  // same chosen end: a lone CR, LF-CR, or a continuation backslash.
  for (char& c : t)
    if (c == '\n' && r.Below(3) == 0) c = '\x01';
  std::string out;
  for (char c : t) out += c == '\x01' ? end : std::string(1, c);
  t = out;
}

// ---- structure -------------------------------------------------------------
void Brace(std::string& t, Random& r, const std::string&) {
  // On an empty text, `at` can only be 0, which falls through to the insert branch.
  auto lines = SplitLines(t);
  const char* inserts[] = {"{", "}", "} else {", "} else if 1 == 1 {", "if 1 == 1 {", "group \"g\" {",
                           "section {", "uninstall {", "while 1 == 1 {", "function F {", "on startup {"};
  size_t at = r.Below(lines.size() + 1);
  // Half the time, when `at` names an existing line, that line gets a trailing " {" or " }".
  // Otherwise a whole block opener or closer line is inserted, possibly after the last line.
  if (r.Below(2) && at < lines.size()) {
    lines[at] += r.Below(2) ? " {" : " }";
  } else {
    lines.insert(lines.begin() + at, inserts[r.Below(std::size(inserts))]);
  }
  t = JoinLines(lines);
}
void HugeNumber(std::string& t, Random& r, const std::string&) {
  const char* numbers[] = {"99999999999999999999999999", "-2147483649", "0x100000000", "4294967296",
                           "-0", "0x", "1e999", "-9223372036854775808", "0777777777777777777777"};
  // Records where each run of digits starts, so a whole number such as the "250" of "sleep 250" is
  // replaced, not just one of its digits.
  std::vector<size_t> digits;
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i] >= '0' && t[i] <= '9' && (i == 0 || !(t[i - 1] >= '0' && t[i - 1] <= '9')))
      digits.push_back(i);
  const char* n = numbers[r.Below(std::size(numbers))];
  if (digits.empty()) {
    t += std::string("section {\nsleep ") + n + "\n}\n";
    return;
  }
  // `end` walks past the run's digits, so the replacement covers the full number.
  size_t at = digits[r.Below(digits.size())];
  size_t end = at;
  while (end < t.size() && t[end] >= '0' && t[end] <= '9') ++end;
  t.replace(at, end - at, n);
}
void DeepNesting(std::string& t, Random& r, const std::string&) {
  // Nests either 50000 levels or 300 to 399 levels.
  size_t n = r.Below(2) ? 50000 : 300 + r.Below(100);
  const char* openers[] = {"if 1 == 1 {", "while 1 == 1 {", "group \"g\" {", "{"};
  const char* opener = openers[r.Below(std::size(openers))];
  // The closers are either all n of them or only n / 2, leaving the rest of the blocks open.
  std::string block = Repeat(std::string(opener) + "\n", n) + Repeat("}\n", r.Below(2) ? n : n / 2);
  // Groups are appended at the top level. The other openers go inside a section, or are replaced
  // by one long "} else if" chain of n links.
  if (std::string(opener) == "group \"g\" {") {
    t += block;
  } else if (r.Below(2)) {
    t += "section {\n" + block + "}\n";
  } else {
    t += "section {\nif 1 == 1 {\n" + Repeat("} else if 1 == 1 {\n", n) + "}\n}\n";
  }
}
void LongLine(std::string& t, Random& r, const std::string&) {
  // The new line has 2u << 20 or 200u << 10 characters. The quoted forms among the prefixes never
  // close their quote.
  size_t n = r.Below(2) ? (2u << 20) : (200u << 10);
  const char* forms[] = {"status \"", "name ", "!define LONG ", "# ", "caption '"};
  std::string line = forms[r.Below(std::size(forms))] + std::string(n, 'x');
  auto lines = SplitLines(t);
  lines.insert(lines.begin() + r.Below(lines.size() + 1), line);
  t = JoinLines(lines);
}
// The defines go in front of the script and their use goes after it, so every define exists when
// the status line is reached.
void GrowingDefines(std::string& t, Random& r, const std::string&) {
  std::string defines;
  if (r.Below(2)) {
    defines = "!define D0 xxxxxxxxxxxxxxxx\n";
    // D0 has 16 characters and each level doubles the one before. D39 would therefore reach 16 *
    // 2^39 bytes if fully replaced.
    for (int i = 1; i < 40; ++i)
      defines += "!define D" + std::to_string(i) + " ${D" + std::to_string(i - 1) + "}${D" +
                 std::to_string(i - 1) + "}\n";
  } else {
    // Empty at the end: no growth, but the replacements double per level.
    for (int i = 30; i >= 1; --i)
      defines += "!define D" + std::to_string(i) + " ${D" + std::to_string(i - 1) + "}${D" +
                 std::to_string(i - 1) + "}\n";
    // D0 is defined last, with an empty value. In this branch D31 to D39 are never defined.
    defines += "!define D0\n";
  }
  t = defines + t + "section {\nstatus \"${D30}${D39}\"\n}\n";
}
// `self` is the mutant's own path, so one target includes the file itself. The others are a
// folder, devices, a /proc file, a missing file, the root folder, and the mutant's own folder.
void Include(std::string& t, Random& r, const std::string& self) {
  const std::string targets[] = {self, ".", "/dev/zero", "/dev/null", "/proc/self/status",
                                 "no-such-file.kvs", "/", fs::path(self).parent_path().string()};
  auto lines = SplitLines(t);
  lines.insert(lines.begin() + r.Below(lines.size() + 1),
               "!include \"" + targets[r.Below(std::size(targets))] + "\"");
  t = JoinLines(lines);
}
void Conditionals(std::string& t, Random& r, const std::string&) {
  // The directives are inserted one at a time, so conditionals usually end up unbalanced, and bare
  // "!" and "!include" lines carry no argument.
  const char* inserts[] = {"!ifdef X", "!ifndef X", "!else", "!endif", "!define X", "!undef X",
                           "!define ${X} ${X}", "!error", "!warning ${X}", "!", "!include"};
  auto lines = SplitLines(t);
  lines.insert(lines.begin() + r.Below(lines.size() + 1), inserts[r.Below(std::size(inserts))]);
  t = JoinLines(lines);
}

// One seed script, copied with its folder (for its files) into a scratch
// folder, and the defines the test scripts expect.
struct Seed {
  std::string folder;  // the copy
  std::string script;  // file name in the folder
  std::string text;
};

class KovacMutations : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<fs::path> scripts;
    for (const char* top : {"examples", "tests"}) {
      for (const auto& e : fs::recursive_directory_iterator(SourceDir() + "/" + top))
        if (e.is_regular_file() && e.path().extension() == ".kvs") scripts.push_back(e.path());
    }
    // Sorting fixes the seed order, because recursive_directory_iterator gives no order. Without
    // it, seed indexes drawn by Random would pick different scripts on different machines.
    std::sort(scripts.begin(), scripts.end());
    ASSERT_GE(scripts.size(), 5u);
    for (size_t i = 0; i < scripts.size(); ++i) {
      Seed s;
      s.folder = dir_ / ("seed" + std::to_string(i));
      // The whole folder of each script is copied, so its relative includes and sibling files
      // resolve next to the mutant.
      fs::copy(scripts[i].parent_path(), s.folder, fs::copy_options::recursive);
      s.script = scripts[i].filename().string();
      s.text = ReadFile(scripts[i].string());
      seeds_.push_back(s);
    }
    // Payload files for the scripts that take a folder in PAYLOAD.
    for (const char* f : {"small.txt", "big.bin", "empty.dat", "random.bin", "never.txt",
                          "core.txt", "docs.txt", "extra.txt"})
      dir_.Write(std::string("payload/") + f, f);
    // kovac copies its stub in front of the data; any file will do.
    stub_ = dir_.Write("stub.exe", "MZ" + std::string(1022, '\0'));
  }

  // Runs `count` mutants, each made of 1 to `maxSteps` of the mutations,
  // from the given seed.
  void Run(const std::vector<Mutation>& mutations, int count, int maxSteps, uint64_t seed) {
    // N shifts the seed by 1000 * N. A value strtoull cannot read gives 0, which leaves the seed
    // unchanged.
    if (const char* shift = getenv("KOVA_MUTATION_SEED")) seed += 1000 * strtoull(shift, nullptr, 10);
    Random r(seed);
    // Counts runs by exit status, 0 and 1. The status assertion below runs before the count is
    // indexed.
    int exits[2] = {0, 0};
    for (int n = 0; n < count; ++n) {
      const Seed& s = seeds_[r.Below(seeds_.size())];
      // The mutant is written into the seed's copied folder, so its includes resolve as the seed's
      // do.
      std::string path = s.folder + "/mutant-" + std::to_string(n) + ".kvs";
      std::string text = s.text;
      int steps = 1 + (int)r.Below(maxSteps);
      // Each step picks any one of the given mutations, so the same mutation may apply several
      // times to one mutant.
      for (int k = 0; k < steps; ++k) mutations[r.Below(mutations.size())](text, r, path);
      WriteFile(path, text);
      std::string output = dir_ / "out.exe";
      std::error_code ec;
      // Removes the previous run's output first, so the existence checks below see only what this
      // run left.
      fs::remove(output, ec);
      CommandOptions options;
      options.timeoutMs = kRunTimeoutMs;
      // abort_on_error=0 makes a sanitizer report end with an exit status instead of an abort, and
      // the status check below then catches it.
      options.environment = {{"ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0"}};
      ProcessResult run = RunCommand(
          {KOVAC_PATH, "build", path, "-q", "-j", "1", "--stub", stub_, "-o", output,
           "-D", "PAYLOAD=" + dir_ / "payload", "-D", "LOG=C:\\log.txt", "-D", "INSTALL=C:\\app",
           "-D", "SHARED_INI=C:\\s.ini", "-D", "REPORT_INI=C:\\r.ini", "-D", "EXIT_CODE=3"},
          options);
      std::string what = "mutant " + std::to_string(n) + " of seed " + std::to_string(seed) + " (" +
                         s.script + "), kept in " + path + ":\n" + run.err.substr(0, 3000);
      ASSERT_FALSE(run.timedOut) << what;
      ASSERT_EQ(run.signal, 0) << what;
      ASSERT_LE(run.maxRssKb, kMaxRssKb) << what;
      ASSERT_TRUE(run.status == 0 || run.status == 1) << "exit " << run.status << ": " << what;
      if (run.status == 0) {
        EXPECT_TRUE(FileExists(output)) << what;
      } else {
        EXPECT_FALSE(FileExists(output)) << "a failed build left its output: " << what;
        // The error must start a line of the form "file:line:col: error: ".
        static const std::regex located("(^|\n)[^\n]+:[0-9]+:[0-9]+: error: ");
        EXPECT_TRUE(std::regex_search(run.err, located)) << "no positioned error: " << what;
      }
      ++exits[run.status];
      // A mutant is deleted only while the test has no failure, so the file named in a failure
      // message is still there.
      if (!HasFailure()) fs::remove(path, ec);
    }
    // The two counts are recorded as properties of the test in its XML report.
    RecordProperty("succeeded", exits[0]);
    RecordProperty("failed", exits[1]);
  }

  TempDir dir_{"mutation"};
  std::vector<Seed> seeds_;
  std::string stub_;
};

TEST_F(KovacMutations, LinesDeletedDuplicatedSwappedOrCut) {
  Run({DeleteLine, DuplicateLine, SwapLines, CutLine, CutScript}, 160, 4, 1);
}

TEST_F(KovacMutations, RandomAndNulBytesQuotesAndLineEnds) {
  Run({RandomBytes, FlipByte, NulByte, Quote, LineEnds}, 160, 4, 2);
}

TEST_F(KovacMutations, BracesNumbersAndDirectives) {
  Run({Brace, HugeNumber, Conditionals, DeleteLine, SwapLines}, 160, 3, 3);
}

// The fewest mutants, 60 with at most 2 steps each, with mutations that each build inputs of up to
// 50000 lines or megabytes of text.
TEST_F(KovacMutations, DeepNestingLongLinesGrowingDefinesAndIncludes) {
  Run({DeepNesting, LongLine, GrowingDefines, Include}, 60, 2, 4);
}

}  // namespace
}  // namespace kova::test
