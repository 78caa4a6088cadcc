/*
 * Runs Windows programs for end-to-end tests on the host through scripts/wine-run, inside a Wine
 * prefix in the build folder. RunProgram quotes a program path into a command line for RunDriven.
 * RunDriven encodes DriveOptions as kvdrive.exe arguments and environment variables, runs the
 * driver through RunWine, retries a driver that failed without writing anything, and parses its
 * tab-separated report with ParseReport into a DriveResult. The step functions build the
 * tab-separated lines that RunDriven passes in KVDRIVE_STEPS. RegRead, RegQuery and RegKeyExists
 * run Wine's reg tool, telling a missing key or value apart from a failed query by reg's status
 * and message.
 */
#include "tests/harness/wine_harness.h"

#include <ctype.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace kova::test {
namespace {

// Always returns at least one field: an empty line gives {""}, and a trailing separator gives a
// final empty field, e.g. "a\tb\t" gives a, b and "". ParseReport relies on this to read f[0]
// without a size check.
std::vector<std::string> SplitOn(const std::string& line, char separator) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t at = line.find(separator, start);
    fields.push_back(line.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return fields;
    start = at + 1;
  }
}

std::vector<std::string> SplitTabs(const std::string& line) { return SplitOn(line, '\t'); }

// Joins the fields with tabs, e.g. {"click", "Next"} gives click\tNext.
std::string Fields(std::initializer_list<std::string> fields) {
  std::string line;
  for (const std::string& f : fields) line += (line.empty() ? "" : "\t") + f;
  return line;
}

// A folder of its own for the Windows programs this test program runs
// (their TEMP and TMP), made on first use and removed at exit.
const std::string& ProgramTemp() {
  // The lambda runs once, on first use. The string is heap-allocated and never deleted, so no
  // static destructor can end it before the atexit handler reads it. The pid keeps the folders of
  // concurrent test programs apart.
  static const std::string* folder = [] {
    auto* path = new std::string(BuildDir() + "/test-tmp/wintemp-" + std::to_string(getpid()));
    fs::create_directories(*path);
    // By exit time the static is already set, so ProgramTemp() here just returns the same folder.
    atexit([] { RemoveTree(ProgramTemp()); });
    return path;
  }();
  return *folder;
}

}  // namespace

std::string ProgramTempFolder() { return ProgramTemp(); }

std::string TestRegistryKey() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // Outside a running test current_test_info is null and the name is "none". The pid keeps keys
  // apart when one test runs in several processes, e.g. Software\KOVA Tests\Suite.Case.1234.
  std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "none";
  return "Software\\KOVA Tests\\" + name + "." + std::to_string(getpid());
}

std::string WinePrefix() { return EnvOr("KOVA_WINEPREFIX", BuildDir() + "/wineprefix"); }

std::string Win64File(const std::string& name) { return Win64Dir() + "/" + name; }

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char next = text[++i];
      out += next == 't' ? '\t' : next == 'r' ? '\r' : next == 'n' ? '\n' : next;
    } else {
      out += text[i];
    }
  }
  return out;
}

DriveResult ParseReport(const std::string& report) {
  DriveResult result;
  result.report = report;
  std::istringstream lines(report);
  std::string line;
  std::vector<std::string> desktopPids;
  while (std::getline(lines, line)) {
    // The driver's CRLF line ends lose their \r here. Lines with an unknown kind or too few fields
    // match no branch and are skipped.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> f = SplitTabs(line);
    const std::string& kind = f[0];
    if (kind == "start") {
      result.started = true;
    } else if (kind == "box" && f.size() >= 4) {
      Box box;
      box.caption = Unescape(f[1]);
      box.text = Unescape(f[2]);
      // atoi gives 0 when the fourth field is not a number; the optional fifth field is stored
      // unparsed.
      box.button = atoi(f[3].c_str());
      if (f.size() >= 5) box.buttons = f[4];
      result.boxes.push_back(box);
    } else if (kind == "window" && f.size() >= 3) {
      // The two unescaped fields are stored joined by a tab.
      result.windows.push_back(Unescape(f[1]) + "\t" + Unescape(f[2]));
    } else if (kind == "child" && f.size() >= 3) {
      std::string path = Unescape(f[2]);
      std::string lower;
      for (char c : path) lower += (char)tolower((unsigned char)c);
      // A child whose path ends in \system32\explorer.exe, compared in lower case, is left out,
      // and its pid is remembered so its childexit line is dropped too; e.g.
      // C:\Windows\System32\Explorer.EXE matches.
      const std::string desktop = "\\system32\\explorer.exe";
      if (lower.size() >= desktop.size() &&
          lower.compare(lower.size() - desktop.size(), desktop.size(), desktop) == 0) {
        desktopPids.push_back(f[1]);
        continue;
      }
      result.children.push_back(f[1] + "\t" + path);
    } else if (kind == "childexit" && f.size() >= 3) {
      bool desktop = false;
      for (const std::string& pid : desktopPids) desktop = desktop || pid == f[1];
      // desktopPids holds only pids seen so far, so an exit is filtered only if its child line
      // came earlier in the report.
      if (!desktop) result.childExits.push_back(atoll(f[2].c_str()));
    } else if (kind == "exit" && f.size() >= 2) {
      result.exited = true;
      // A later exit line overwrites an earlier one.
      result.exitCode = atoll(f[1].c_str());
    } else if (kind == "timeout") {
      result.timedOut = true;
    } else if (kind == "read" && f.size() >= 4) {
      // The entry for a label is reused, so a repeated read line replaces text and states, while
      // flags set earlier stay true.
      ControlState& state = result.reads[Unescape(f[1])];
      state.text = Unescape(f[2]);
      state.states = f[3];
      // The comma list is kept in states; only visible, enabled and checked also set flags.
      for (const std::string& s : SplitOn(f[3], ',')) {
        if (s == "visible") state.visible = true;
        if (s == "enabled") state.enabled = true;
        if (s == "checked") state.checked = true;
      }
    } else if (kind == "tree" && f.size() >= 6) {
      TreeItem item;
      item.depth = atoi(f[2].c_str());
      item.text = Unescape(f[3]);
      item.picture = atoi(f[4].c_str());
      item.bold = f[5] == "1";
      result.trees[Unescape(f[1])].push_back(item);
    } else if (kind == "list" && f.size() >= 3) {
      result.lists[Unescape(f[1])].push_back(Unescape(f[2]));
    } else if (kind == "step" && f.size() >= 2) {
      // The last step line wins, so stepsDone holds the last count reported.
      result.stepsDone = atoi(f[1].c_str());
    } else if (kind == "stepfail") {
      // Without a third field a generic message is used; the second field is never read.
      result.stepFailure = f.size() >= 3 ? Unescape(f[2]) : "step failed";
    }
  }
  return result;
}

std::string DriveResult::Describe() const {
  std::ostringstream out;
  out << "driver report:\n" << report;
  // The stderr section is added only when the driver wrote something there.
  if (!errors.empty()) out << "stderr:\n" << errors;
  return out.str();
}

ProcessResult RunWine(const std::vector<std::string>& args, int timeoutMs,
                      const std::vector<std::pair<std::string, std::string>>& environment) {
  std::vector<std::string> argv = {SourceDir() + "/scripts/wine-run"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::pair<std::string, std::string>> env = environment;
  // KOVA_WINEPREFIX goes first, and RunCommand applies the pairs in order with overwrite, so a
  // caller's own KOVA_WINEPREFIX wins.
  env.insert(env.begin(), {"KOVA_WINEPREFIX", WinePrefix()});
  CommandOptions options;
  options.environment = env;
  options.timeoutMs = timeoutMs;
  return RunCommand(argv, options);
}

// Same as RunCommand with the options filled from the arguments; no Wine is involved.
ProcessResult RunHost(const std::vector<std::string>& argv, int timeoutMs,
                      const std::vector<std::pair<std::string, std::string>>& environment) {
  CommandOptions options;
  options.environment = environment;
  options.timeoutMs = timeoutMs;
  return RunCommand(argv, options);
}

DriveResult RunDriven(const std::string& commandLine, const DriveOptions& options) {
  // Options add flags only when they differ from their empty or false defaults.
  std::vector<std::string> args = {Win64File("kvdrive.exe"), "--timeout",
                                   std::to_string(options.timeoutMs)};
  if (!options.answers.empty()) {
    std::string list;
    // The answers become one comma list, e.g. {1, 7} gives --answer 1,7.
    for (int answer : options.answers) {
      if (!list.empty()) list += ",";
      list += std::to_string(answer);
    }
    args.insert(args.end(), {"--answer", list});
  }
  if (!options.workingFolder.empty()) {
    args.insert(args.end(), {"--cwd", WinPath(options.workingFolder)});
  }
  if (options.followChildren) args.push_back("--tree");
  if (!options.steps.empty()) {
    // --step-timeout is passed only when there are steps to run.
    args.insert(args.end(), {"--step-timeout", std::to_string(options.stepTimeoutMs)});
  }
  // The exact command line travels in the environment: Wine would re-quote
  // it if it came as arguments.
  std::vector<std::pair<std::string, std::string>> env = options.environment;
  env.push_back({"KVDRIVE_COMMAND", commandLine});
  // Windows programs see the per-process temp folder as a Z: path.
  env.push_back({"KVDRIVE_TEMP", WinPath(ProgramTemp())});
  if (!options.steps.empty()) {
    std::string lines;
    // Every step line ends with a newline, including the last.
    for (const std::string& line : options.steps) lines += line + "\n";
    env.push_back({"KVDRIVE_STEPS", lines});
  }
  // The driver kills the program at its own timeout; the host waits longer
  // for Wine's start-up and the report.
  // Now and then, with many programs starting at once, Wine ends the
  // driver with status 1 before it has written anything: the program under
  // test was not started then (the driver reports every start first), so
  // the run is made again.
  ProcessResult run;
  for (int attempt = 1;; attempt++) {
    run = RunWine(args, options.timeoutMs + 60000, env);
    // At most three runs. A retry happens only when the driver ended in time with a nonzero status
    // and no stdout, e.g. status 1 with empty output retries, while status 1 with any report line
    // does not. The host allows the driver's timeout plus 60 s.
    if (attempt == 3 || run.timedOut || run.status == 0 || !run.out.empty()) break;
  }
  // The report is parsed even after a failure, so partial lines still fill the result, and the
  // status notes go into errors for Describe.
  DriveResult result = ParseReport(run.out);
  result.errors = run.err;
  if (run.timedOut) {
    result.timedOut = true;
    result.errors += "\n(the driver itself did not end in time and was killed)";
  } else if (run.status != 0) {
    result.errors += "\n(the driver ended with status " + std::to_string(run.status) + ")";
  }
  return result;
}

DriveResult RunProgram(const std::string& program, const std::string& arguments,
                       const DriveOptions& options) {
  // The program path is converted and quoted; the arguments are appended exactly as they should
  // appear on the Windows command line.
  std::string line = Quoted(WinPath(program));
  if (!arguments.empty()) line += " " + arguments;
  return RunDriven(line, options);
}

namespace step {
// Each step is one line: its kind, then its fields, separated by tabs, with numbers in decimal.
std::string WaitTitle(const std::string& text) { return Fields({"wait-title", text}); }
std::string WaitGone() { return "wait-gone"; }
std::string WaitBoxes(int count) { return Fields({"wait-boxes", std::to_string(count)}); }
std::string WaitText(const std::string& control, const std::string& text) {
  return Fields({"wait-text", control, text});
}
std::string WaitState(const std::string& control, const std::string& state) {
  return Fields({"wait-state", control, state});
}
std::string Read(const std::string& label, const std::string& control) {
  return Fields({"read", label, control});
}
std::string Tree(const std::string& label, const std::string& control) {
  return Fields({"tree", label, control});
}
std::string List(const std::string& label, const std::string& control) {
  return Fields({"list", label, control});
}
std::string Click(const std::string& control) { return Fields({"click", control}); }
std::string Command(const std::string& control) { return Fields({"command", control}); }
std::string SetText(const std::string& control, const std::string& text) {
  return Fields({"settext", control, text});
}
std::string Select(const std::string& control, int index) {
  return Fields({"select", control, std::to_string(index)});
}
std::string TreeSelect(const std::string& control, const std::string& text) {
  return Fields({"tree-select", control, text});
}
std::string Char(const std::string& control, int code) {
  return Fields({"char", control, std::to_string(code)});
}
std::string Key(const std::string& control, int virtualKey) {
  return Fields({"key", control, std::to_string(virtualKey)});
}
std::string Close() { return "close"; }
std::string Sleep(int milliseconds) { return Fields({"sleep", std::to_string(milliseconds)}); }
std::string Focus(const std::string& label) { return Fields({"focus", label}); }
std::string WaitFocus(const std::string& name) { return Fields({"wait-focus", name}); }
std::string Press(int virtualKey) { return Fields({"press", std::to_string(virtualKey)}); }
std::string Type(const std::string& text) { return Fields({"type", text}); }
std::string ListSelect(const std::string& control, int index) {
  return Fields({"list-select", control, std::to_string(index)});
}
std::string DialogClick(const std::string& title, int id) {
  return Fields({"dialog-click", title, std::to_string(id)});
}
std::string DialogTree(const std::string& title, const std::string& text) {
  return Fields({"dialog-tree", title, text});
}
std::string LinkClick(const std::string& control, int charIndex) {
  return Fields({"link-click", control, std::to_string(charIndex)});
}
}  // namespace step

RegValue RegRead(const std::string& key, const std::string& value) {
  std::vector<std::string> args = {"reg", "query", key};
  // An empty value name asks reg for the default value with /ve.
  if (value.empty()) {
    args.push_back("/ve");
  } else {
    args.insert(args.end(), {"/v", value});
  }
  ProcessResult run = RunWine(args);
  RegValue result;
  // reg answers 0 with the value, or 1 with "Unable to find" when the key
  // or value is missing; anything else is a failed query.
  if (run.status == 1 && (run.out + run.err).find("nable to find") != std::string::npos) {
    // queried with no data means the key or the value is missing; searching for "nable to find"
    // matches either capitalization of its first letter.
    result.queried = true;
    return result;
  }
  if (run.status != 0) {
    // A reg run killed at the time limit has status -1 and ends up here, marked as timed out.
    result.error = "wine reg query " + key + " ended with status " +
                   std::to_string(run.status) + (run.timedOut ? " (timed out)" : "") +
                   ": " + run.out + run.err;
    return result;
  }
  result.queried = true;
  // Lines of values: four spaces, name, four spaces, type, four spaces, data.
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only lines indented by four spaces are values; the key's header line is skipped.
    if (line.rfind("    ", 0) != 0) continue;
    size_t typeAt = line.find("    REG_", 4);
    if (typeAt == std::string::npos) continue;
    // The name lies between the indent and the four spaces before REG_, e.g. "    Path    REG_SZ
    // C:\x" gives the name Path and the data C:\x.
    std::string name = line.substr(4, typeAt - 4);
    // Either spelling of (Default) matches, and only when value is empty.
    bool isDefault = name == "(Default)" || name == "(default)";
    if (value.empty() ? !isDefault : name != value) continue;
    size_t dataAt = line.find("    ", typeAt + 4);
    // A matched line with no data field gives an empty string.
    result.data = dataAt == std::string::npos ? std::string() : line.substr(dataAt + 4);
    return result;
  }
  return result;
}

std::optional<std::string> RegQuery(const std::string& key, const std::string& value) {
  RegValue r = RegRead(key, value);
  // A failed query becomes a test failure, while a missing key or value just yields the empty
  // data.
  if (!r.queried) ADD_FAILURE() << r.error;
  return r.data;
}

bool RegKeyExists(const std::string& key) {
  ProcessResult run = RunWine({"reg", "query", key});
  // Status 0 means the key exists, and 1 with the not-found message means it does not. Anything
  // else fails the test and returns false.
  if (run.status == 0) return true;
  if (run.status == 1 && (run.out + run.err).find("nable to find") != std::string::npos)
    return false;
  ADD_FAILURE() << "wine reg query " << key << " ended with status " << run.status
                << (run.timedOut ? " (timed out)" : "") << ": " << run.out << run.err;
  return false;
}

}  // namespace kova::test
