/*
 * Implements the host side of the shared test helpers. It finds the source tree, the build folder,
 * kovac and the Windows stub from environment variables, falling back to paths derived from
 * /proc/self/exe. File and folder helpers are built on std::filesystem, and each test gets its own
 * folder under <build>/test-tmp. RunCommand forks a child into its own process group, drains its
 * stdout and stderr through non-blocking pipes while polling for its exit, and kills the group at
 * the deadline. BuildInstaller runs kovac through RunCommand and, on failure, returns the command
 * line together with kovac's output.
 */
#include "tests/harness/support.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

// The folder above the one that holds this test program.
std::string BuildFromExe() {
  // /proc/self/exe resolves to the running test program, and two parent_path calls turn
  // <build>/host/<test> into <build>. If the link cannot be read the result is empty, so paths
  // appended to it start at the root, e.g. "/win64".
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  return exe.parent_path().parent_path().string();
}

// Adds O_NONBLOCK to the existing flags so that read in Drain returns EAGAIN instead of blocking
// once the pipe is empty.
void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what is available now; false at end of file or error.
bool Drain(int fd, std::string* into) {
  char buffer[65536];
  for (;;) {
    // Reads until read stops giving data. EINTR retries, and EAGAIN or EWOULDBLOCK means the pipe
    // is empty but still open, which gives true. End of file (n == 0) or any other error gives
    // false, which tells the caller to stop polling that pipe.
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n > 0) {
      into->append(buffer, (size_t)n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

}  // namespace

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = getenv(name);
  // A variable set to the empty string counts as unset, so KOVA_HOST= falls back just like a
  // missing KOVA_HOST.
  return value && *value ? value : fallback;
}

std::string SourceDir() { return KOVA_SOURCE_DIR; }

std::string BuildDir() {
  std::string host = EnvOr("KOVA_HOST");
  // The build folder is the parent of the KOVA_HOST path, e.g. /b/host gives /b.
  if (!host.empty()) return fs::path(host).parent_path().string();
  return BuildFromExe();
}

std::string Win64Dir() { return EnvOr("KOVA_WIN64", BuildDir() + "/win64"); }

std::string KovacPath() {
  // Candidates are tried in order: bin/kovac under KOVA_DIST (or <build>/dist), then a kovac
  // beside this test program, then <build>/host/kovac, which is returned without checking that it
  // exists.
  std::string inDist = EnvOr("KOVA_DIST", BuildDir() + "/dist") + "/bin/kovac";
  if (FileExists(inDist)) return inDist;
  std::error_code ec;
  fs::path own = fs::read_symlink("/proc/self/exe", ec).parent_path() / "kovac";
  if (!ec && FileExists(own.string())) return own.string();
  return BuildDir() + "/host/kovac";
}

std::string StubPath() {
  std::string dist = EnvOr("KOVA_DIST", BuildDir() + "/dist");
  std::string inDist = dist + "/share/kova/stubs/kova-x64.exe";
  if (FileExists(inDist)) return inDist;
  return Win64Dir() + "/kova-x64.exe";
}

std::string WinPath(const std::string& linuxPath) {
  // A relative path is made absolute against the current folder and normalized first, so x/../y
  // under /w becomes Z:\w\y.
  std::string absolute = fs::absolute(linuxPath).lexically_normal().string();
  std::string out = "Z:";
  for (char c : absolute) out += c == '/' ? '\\' : c;
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling symlink still counts as existing; an error
  // counts as missing.
  return fs::exists(fs::symlink_status(path, ec));
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  // Read-only folders would keep their contents.
  for (auto it = fs::recursive_directory_iterator(path, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Owner rwx is added only to real directories, not to links pointing at them; remove_all needs
    // write and search permission on a folder to delete its entries. An iteration error ends the
    // loop early, but remove_all still runs.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path, ec);
}

TempDir::TempDir(const std::string& tag) {
  fs::path base = fs::path(BuildDir()) / "test-tmp";
  std::error_code ec;
  fs::create_directories(base, ec);
  // mkdtemp replaces the six Xs in place, so the pattern has to sit in a writable, NUL-terminated
  // buffer rather than in a const c_str().
  std::string pattern = (base / (tag + "-XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) {
    // The test is marked failed but construction goes on with path_ at the shared base. Because
    // HasFailure is then true, the destructor keeps that folder instead of removing it.
    ADD_FAILURE() << "cannot create a temporary folder under " << base;
    path_ = base.string();
    return;
  }
  path_ = buffer.data();
}

TempDir::~TempDir() {
  // When the current test has any failure, the folder is kept so its files can be inspected, and
  // its path goes to stderr.
  if (!EnvOr("KOVA_KEEP_TEMP").empty() || ::testing::Test::HasFailure()) {
    std::cerr << "kept test folder " << path_ << "\n";
    return;
  }
  RemoveTree(path_);
}

std::string TempDir::Copy(const std::string& from, const std::string& name) const {
  fs::path to = fs::path(path_) / name;
  // Creates the subfolders that name contains; a copy error becomes a test failure, but the target
  // path is still returned.
  fs::create_directories(to.parent_path());
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) ADD_FAILURE() << "cannot copy " << from << " to " << to << ": " << ec.message();
  return to.string();
}

ProcessResult RunCommand(const std::vector<std::string>& argv, const CommandOptions& options) {
  ProcessResult result;
  int out[2], err[2];
  // An empty argv or a failed pipe gives the default result, with status -1. O_CLOEXEC keeps the
  // pipe ends out of any exec'd program; dup2 clears that flag on the copies placed at fds 1 and
  // 2.
  if (argv.empty() || pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  // Timing starts before fork, so seconds and the deadline both include start-up.
  auto started = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);  // the whole group can be killed on a timeout
    // Standard input comes from /dev/null, so a program that reads input sees end of file instead
    // of waiting.
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Variables are added to the inherited environment after fork, overwriting any with the same
    // name, so only the child sees them.
    for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
    // 127 marks a failed chdir or exec, the same code a shell uses for a command it cannot run.
    if (!options.workingFolder.empty() && chdir(options.workingFolder.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // The parent closes its copies of the write ends, leaving the child and whatever it starts as
  // the only writers.
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    return result;
  }
  SetNonBlocking(out[0]);
  SetNonBlocking(err[0]);
  auto deadline = started + std::chrono::milliseconds(options.timeoutMs);
  bool outOpen = true, errOpen = true;
  int status = 0;
  struct rusage usage = {};
  for (;;) {
    // With WNOHANG, wait4 returns 0 while the child runs. The loop ends only on the child's exit
    // or the deadline; pipe state plays no part in ending it.
    pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      // kill(-pid) hits the group created by setpgid, and the direct kill covers a child that had
      // not reached setpgid yet. The blocking wait4 then reaps it and fills usage.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      result.timedOut = true;
      break;
    }
    // poll ignores a negative fd, so a stream that has reached end of file no longer wakes it. The
    // 20 ms timeout bounds how late the exit and the deadline are noticed.
    pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
    poll(fds, 2, 20);
    if (outOpen) outOpen = Drain(out[0], &result.out);
    if (errOpen) errOpen = Drain(err[0], &result.err);
  }
  // A final drain collects output written between the last poll and the exit; output written later
  // by descendants is not collected.
  Drain(out[0], &result.out);
  Drain(err[0], &result.err);
  close(out[0]);
  close(err[0]);
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // On Linux, ru_maxrss is reported in kilobytes.
  result.maxRssKb = usage.ru_maxrss;
  // After a timeout, status and signal keep their defaults of -1 and 0.
  if (!result.timedOut && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (!result.timedOut && WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::string BuildInstaller(const std::string& script, const std::string& output,
                           const std::vector<std::string>& defines, const std::string& stub) {
  std::vector<std::string> argv = {KovacPath(), "build", script, "-q", "--stub",
                                   stub.empty() ? StubPath() : stub, "-o", output};
  // Each define becomes its own -D pair, e.g. {"A=1"} appends -D A=1.
  for (const std::string& d : defines) argv.insert(argv.end(), {"-D", d});
  ProcessResult run = RunCommand(argv);
  if (run.status == 0 && FileExists(output)) return "";
  std::string command;
  // For the failure message, each argument is wrapped in single quotes and joined with spaces,
  // e.g. 'kovac' 'build' 's.kvs'.
  for (const std::string& a : argv) command += (command.empty() ? "'" : " '") + a + "'";
  return command + "\n" + run.out + run.err;
}

}  // namespace kova::test
