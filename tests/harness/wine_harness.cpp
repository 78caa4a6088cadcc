#include "tests/harness/wine_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#ifndef KOVA_SOURCE_DIR
#error "KOVA_SOURCE_DIR must name the repository"
#endif

namespace fs = std::filesystem;

namespace kova::test {
namespace {

std::string Env(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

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

std::string Fields(std::initializer_list<std::string> fields) {
  std::string line;
  for (const std::string& f : fields) line += (line.empty() ? "" : "\t") + f;
  return line;
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what is available now; false at end of file or error.
bool Drain(int fd, std::string* into) {
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n > 0) {
      into->append(buffer, (size_t)n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// Runs argv with extra environment, collecting stdout and stderr. The wait
// ends when the process ends, not at the end of its output: Wine's
// background processes (wineserver, services) inherit the pipes and may keep
// them open long after the program has gone.
ProcessResult Execute(const std::vector<std::string>& argv,
                      const std::vector<std::pair<std::string, std::string>>& environment,
                      int timeoutMs) {
  ProcessResult result;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);  // the whole group can be killed on a timeout
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    return result;
  }
  SetNonBlocking(out[0]);
  SetNonBlocking(err[0]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool outOpen = true, errOpen = true;
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      result.timedOut = true;
      break;
    }
    pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
    poll(fds, 2, 20);
    if (outOpen) outOpen = Drain(out[0], &result.out);
    if (errOpen) errOpen = Drain(err[0], &result.err);
  }
  Drain(out[0], &result.out);
  Drain(err[0], &result.err);
  close(out[0]);
  close(err[0]);
  if (!result.timedOut && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// The build folder: from the environment the Makefile sets, else the folder
// above the one that holds this test program.
std::string BuildFromExe() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  return exe.parent_path().parent_path().string();
}

std::string NonEmptyOr(const std::string& value, const std::string& fallback) {
  return value.empty() ? fallback : value;
}

}  // namespace

std::string SourceDir() { return KOVA_SOURCE_DIR; }

std::string BuildDir() {
  std::string host = Env("KOVA_HOST");
  if (!host.empty()) return fs::path(host).parent_path().string();
  return BuildFromExe();
}

std::string Win64Dir() { return NonEmptyOr(Env("KOVA_WIN64"), BuildDir() + "/win64"); }

std::string WinePrefix() { return NonEmptyOr(Env("KOVA_WINEPREFIX"), BuildDir() + "/wineprefix"); }

std::string StubPath() {
  std::string dist = NonEmptyOr(Env("KOVA_DIST"), BuildDir() + "/dist");
  std::string inDist = dist + "/share/kova/stubs/kova-x64.exe";
  if (FileExists(inDist)) return inDist;
  return Win64Dir() + "/kova-x64.exe";
}

std::string Win64File(const std::string& name) { return Win64Dir() + "/" + name; }

std::string WinPath(const std::string& linuxPath) {
  std::string absolute = fs::absolute(linuxPath).lexically_normal().string();
  std::string out = "Z:";
  for (char c : absolute) out += c == '/' ? '\\' : c;
  return out;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

TempDir::TempDir(const std::string& tag) {
  fs::path base = fs::path(BuildDir()) / "e2e-tmp";
  fs::create_directories(base);
  std::string pattern = (base / (tag + "-XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) {
    ADD_FAILURE() << "cannot create a temporary folder under " << base;
    path_ = base.string();
    return;
  }
  path_ = buffer.data();
}

TempDir::~TempDir() {
  if (!Env("KOVA_KEEP_TEMP").empty() || ::testing::Test::HasFailure()) {
    std::cerr << "kept test folder " << path_ << "\n";
    return;
  }
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::Copy(const std::string& from, const std::string& name) const {
  fs::path to = fs::path(path_) / name;
  fs::create_directories(to.parent_path());
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) ADD_FAILURE() << "cannot copy " << from << " to " << to << ": " << ec.message();
  return to.string();
}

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
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> f = SplitTabs(line);
    const std::string& kind = f[0];
    if (kind == "start") {
      result.started = true;
    } else if (kind == "box" && f.size() >= 4) {
      Box box;
      box.caption = Unescape(f[1]);
      box.text = Unescape(f[2]);
      box.button = atoi(f[3].c_str());
      if (f.size() >= 5) box.buttons = f[4];
      result.boxes.push_back(box);
    } else if (kind == "window" && f.size() >= 3) {
      result.windows.push_back(Unescape(f[1]) + "\t" + Unescape(f[2]));
    } else if (kind == "child" && f.size() >= 3) {
      result.children.push_back(f[1] + "\t" + Unescape(f[2]));
    } else if (kind == "exit" && f.size() >= 2) {
      result.exitCode = atoll(f[1].c_str());
    } else if (kind == "timeout") {
      result.timedOut = true;
    } else if (kind == "read" && f.size() >= 4) {
      ControlState& state = result.reads[Unescape(f[1])];
      state.text = Unescape(f[2]);
      state.states = f[3];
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
      result.stepsDone = atoi(f[1].c_str());
    } else if (kind == "stepfail") {
      result.stepFailure = f.size() >= 3 ? Unescape(f[2]) : "step failed";
    }
  }
  return result;
}

std::string DriveResult::Describe() const {
  std::ostringstream out;
  out << "driver report:\n" << report;
  if (!errors.empty()) out << "stderr:\n" << errors;
  return out.str();
}

ProcessResult RunWine(const std::vector<std::string>& args, int timeoutMs,
                      const std::vector<std::pair<std::string, std::string>>& environment) {
  std::vector<std::string> argv = {SourceDir() + "/scripts/wine-run"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::pair<std::string, std::string>> env = environment;
  env.insert(env.begin(), {"KOVA_WINEPREFIX", WinePrefix()});
  return Execute(argv, env, timeoutMs);
}

ProcessResult RunHost(const std::vector<std::string>& argv, int timeoutMs,
                      const std::vector<std::pair<std::string, std::string>>& environment) {
  return Execute(argv, environment, timeoutMs);
}

DriveResult RunDriven(const std::string& commandLine, const DriveOptions& options) {
  std::vector<std::string> args = {Win64File("kvdrive.exe"), "--timeout",
                                   std::to_string(options.timeoutMs)};
  if (!options.answers.empty()) {
    std::string list;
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
    args.insert(args.end(), {"--step-timeout", std::to_string(options.stepTimeoutMs)});
  }
  // The exact command line travels in the environment: Wine would re-quote
  // it if it came as arguments.
  std::vector<std::pair<std::string, std::string>> env = options.environment;
  env.push_back({"KVDRIVE_COMMAND", commandLine});
  if (!options.steps.empty()) {
    std::string lines;
    for (const std::string& line : options.steps) lines += line + "\n";
    env.push_back({"KVDRIVE_STEPS", lines});
  }
  // The driver kills the program at its own timeout; the host waits longer
  // for Wine's start-up and the report.
  ProcessResult run = RunWine(args, options.timeoutMs + 60000, env);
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
  std::string line = Quoted(WinPath(program));
  if (!arguments.empty()) line += " " + arguments;
  return RunDriven(line, options);
}

namespace step {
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

std::optional<std::string> RegQuery(const std::string& key, const std::string& value) {
  std::vector<std::string> args = {"reg", "query", key};
  if (value.empty()) {
    args.push_back("/ve");
  } else {
    args.insert(args.end(), {"/v", value});
  }
  ProcessResult run = RunWine(args);
  if (run.status != 0) return std::nullopt;
  // Lines of values: four spaces, name, four spaces, type, four spaces, data.
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("    ", 0) != 0) continue;
    size_t typeAt = line.find("    REG_", 4);
    if (typeAt == std::string::npos) continue;
    std::string name = line.substr(4, typeAt - 4);
    bool isDefault = name == "(Default)" || name == "(default)";
    if (value.empty() ? !isDefault : name != value) continue;
    size_t dataAt = line.find("    ", typeAt + 4);
    return dataAt == std::string::npos ? std::string() : line.substr(dataAt + 4);
  }
  return std::nullopt;
}

std::string KovacPath() {
  const char* dist = std::getenv("KOVA_DIST");
  std::string inDist = (dist && *dist ? std::string(dist) : BuildDir() + "/dist") + "/bin/kovac";
  if (FileExists(inDist)) return inDist;
  return BuildDir() + "/host/kovac";
}

std::string BuildInstaller(const std::string& script, const std::string& output,
                           const std::vector<std::string>& defines) {
  auto quoted = [](const std::string& text) { return "'" + text + "'"; };
  std::string command = quoted(KovacPath()) + " build " + quoted(script) + " -q --stub " +
                        quoted(StubPath()) + " -o " + quoted(output);
  for (const std::string& d : defines) command += " -D " + quoted(d);
  command += " 2>&1";
  std::string log;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "cannot run " + command;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) log.append(buffer, n);
  int status = pclose(pipe);
  if (status != 0 || !FileExists(output)) return command + "\n" + log;
  return "";
}

}  // namespace kova::test
