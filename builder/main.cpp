// kovac: builds KOVA installers from scripts and inspects built installers.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "builder/build.h"
#include "builder/host_system.h"
#include "builder/installer_report.h"
#include "builder/keywords.h"
#include "builder/version.h"

namespace {

// Printed unchanged to stdout by --help. The options it lists are the ones Build and Inspect parse
// by hand below, so an option added to one of those loops also needs a line here.
const char kUsage[] =
    "Usage:\n"
    "  kovac build SCRIPT [options]    compile SCRIPT into an installer\n"
    "  kovac inspect INSTALLER [opts]  show what an installer contains\n"
    "  kovac --help                    this text\n"
    "  kovac --version                 the version, and that of the stubs\n"
    "  kovac --list-keywords           the script language's words (for editors)\n"
    "\n"
    "Build options:\n"
    "  -o, --output FILE     the installer to write (default: SCRIPT's name with .exe)\n"
    "  --target ARCH         x86_64 (default) or x86: which stub to use\n"
    "  --stub FILE           use this stub instead of the installed one\n"
    "  --plugin-dir DIR      look for plug-ins (NAME.dll, DIR/x86_64/NAME.dll) in DIR\n"
    "  -D NAME[=VALUE]       define NAME for ${NAME} and !ifdef\n"
    "  -j, --threads N       compress with N threads (the output is the same for any N;\n"
    "                        also -jN, --threads=N; 0: all processors)\n"
    "  --sign COMMAND        sign the installer and its uninstaller: COMMAND runs with\n"
    "                        {file} replaced by the quoted file to sign in place\n"
    "                        (overrides the script's sign-command)\n"
    "  --compressor CODEC    block-sort, or lzma[,dictionary=SIZE][,filter=x86]\n"
    "                        (overrides the script's compressor statement)\n"
    "  -q, --quiet           no summary, no progress bar\n"
    "\n"
    "Inspect options:\n"
    "  --no-code             leave out the disassembly\n"
    "  --strings             also list the string table\n"
    "\n"
    "Stubs are looked up in <kovac's folder>/../share/kova/stubs/ (the installed\n"
    "layout), <kovac's folder>/../dist/share/kova/stubs/ and $KOVA_STUB_DIR; plug-ins\n"
    "in the script's plugin-dir folders, --plugin-dir folders, $KOVA_PLUGIN_DIR and\n"
    "share/kova/plugins/ beside the stubs.\n"
    "The script language is described in docs/script.md.\n";

// The running kovac, to find the stubs relative to it (host_system.h).
std::string ToolPath(const char* argv0) { return kovac::ProgramPath(argv0); }

// Exit status 2 marks a command-line mistake, while Build and Inspect return 1 when the work
// itself fails. The runtime_error messages thrown while parsing arguments end up here through the
// catch in main.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "kovac: %s\nRun kovac --help for the usage.\n", message.c_str());
  return 2;
}

// Parses argv from index 2, because argv[1] is the word "build". It throws runtime_error on any
// bad argument, and main reports that as a usage error. It then runs the build, always prints the
// diagnostics, and prints a one-line summary unless --quiet is given.
int Build(int argc, char** argv) {
  kovac::BuildOptions options;
  options.toolPath = ToolPath(argv[0]);
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // Consumes the next argument by advancing i, so the loop does not read that argument again as
    // an option. If no argument follows, the message names the option and what it wanted, for
    // example "-o expects a file name".
    auto value = [&](const char* what) -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(a + " expects " + what);
      return argv[++i];
    };
    if (a == "-o" || a == "--output") {
      options.output = value("a file name");
    } else if (a == "--target") {
      std::string t = value("x86_64 or x86");
      // Several common spellings are accepted, but only "x86_64" or "x86" is stored; for example,
      // amd64 becomes x86_64 and i386 becomes x86.
      if (t == "x86_64" || t == "x64" || t == "amd64")
        options.compile.target = "x86_64";
      else if (t == "x86" || t == "i686" || t == "i386")
        options.compile.target = "x86";
      else
        throw std::runtime_error("unknown target " + t + " (expected x86_64 or x86)");
    } else if (a == "--stub") {
      options.stubPath = value("a file name");
    } else if (a == "--plugin-dir") {
      options.compile.pluginDirs.push_back(value("a folder"));
    } else if (a == "-D" || (a.size() > 2 && a.compare(0, 2, "-D") == 0)) {
      std::string d = a == "-D" ? value("NAME[=VALUE]") : a.substr(2);
      size_t eq = d.find('=');
      std::string name = d.substr(0, eq);
      if (name.empty()) throw std::runtime_error("-D expects NAME[=VALUE]");
      options.compile.defines[name] = eq == std::string::npos ? "" : d.substr(eq + 1);
    } else if (a == "-j" || a == "--threads" || a.compare(0, 2, "-j") == 0 || a.compare(0, 10, "--threads=") == 0) {
      // -j N, -jN, --threads N, --threads=N
      std::string n = a == "-j" || a == "--threads" ? value("a thread count")
                      : a[1] == 'j'                 ? a.substr(2)
                                                    : a.substr(10);
      // Picks the spelling for the error message: "-j" for the -j forms, whose second character is
      // 'j', and "--threads" for the others.
      std::string option = a[1] == 'j' ? "-j" : "--threads";
      // The length and digit checks run before any call to std::stoi, so stoi never sees a sign,
      // letters or a number too long for int. For example, "--threads=300" passes those checks,
      // but 300 is above 256 and is rejected, while "-j1000" already fails the length check.
      if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos || std::stoi(n) > 256)
        throw std::runtime_error(option + " expects a thread count from 0 (all processors) to 256, not \"" + n + "\"");
      // Zero is stored as it is; according to the usage text it means one thread per processor.
      options.threads = std::stoi(n);
    } else if (a == "--sign") {
      options.signCommand = value("a signing command with {file}, such as \"osslsigncode sign ... -in {file} ...\"");
      // Without the {file} placeholder there would be nowhere to put the file's name, so such a
      // command is refused here before any build work starts.
      if (options.signCommand.find("{file}") == std::string::npos)
        throw std::runtime_error("--sign expects a command with {file} where the file to sign goes");
    } else if (a == "--compressor") {  // LZMA hook
      options.compressor = value("a compressor such as lzma,dictionary=16M");
      // The codec string is parsed here only so that a mistake is reported before the build
      // begins. The parsed CodecChoice is then thrown away, and the raw string is what goes on in
      // options.compressor.
      kovac::CodecChoice check;
      std::string error = kovac::ParseCodecOption(options.compressor, &check);
      if (!error.empty()) throw std::runtime_error("--compressor: " + error);
    } else if (a == "-q" || a == "--quiet") {
      options.quiet = true;
    } else if (!a.empty() && a[0] == '-') {
      throw std::runtime_error("unknown option " + a);
    } else if (options.script.empty()) {
      options.script = a;
    } else {
      throw std::runtime_error("expected one script, found another: " + a);
    }
  }
  if (options.script.empty()) throw std::runtime_error("build expects a script");
  // The progress bar is drawn only when stderr is a terminal, so it stays out of redirected logs
  // and does not show with --quiet.
  options.progress = !options.quiet && kovac::StderrIsTerminal();
  kovac::Diagnostics diag;
  kovac::BuildSummary summary;
  bool ok = kovac::BuildInstaller(options, diag, &summary);
  // Diagnostics are printed whether or not the build succeeded, so warnings still appear for an
  // installer that was built.
  std::fputs(diag.FormatAll().c_str(), stderr);
  if (!ok) {
    std::fprintf(stderr, "kovac: build failed with %d error%s; no installer was written\n",
                 diag.ErrorCount(), diag.ErrorCount() == 1 ? "" : "s");
    return 1;
  }
  if (!options.quiet) {
    // The ratio compares the compressed data with what went in; the stub
    // is the same for every installer.
    uint64_t data = summary.outputBytes - summary.stubBytes;
    double ratio = summary.inputBytes ? 100.0 * data / summary.inputBytes : 0;
    std::printf("%s: %d file%s", summary.output.c_str(), summary.files, summary.files == 1 ? "" : "s");
    if (summary.sharedFiles) std::printf(" (%d stored once with an identical file)", summary.sharedFiles);
    std::printf(", %llu bytes in, %llu bytes out (data %llu bytes, %.1f%%), %.2f s",
                (unsigned long long)summary.inputBytes, (unsigned long long)summary.outputBytes,
                (unsigned long long)data, ratio, summary.seconds);
    // A count of 2 means both the installer and its uninstaller were signed.
    if (summary.signedFiles == 2) std::printf(", signed with its uninstaller");
    if (summary.signedFiles == 1) std::printf(", signed");
    if (summary.warnings) std::printf(", %d warning%s", summary.warnings, summary.warnings == 1 ? "" : "s");
    std::printf("\n");
  }
  return 0;
}

// Parses its options the same way as Build, taking one installer path and flags that turn the
// disassembly off or the string table on. On failure InspectInstaller fills in error, which is
// printed after the report.
int Inspect(int argc, char** argv) {
  kovac::InspectOptions options;
  std::string file;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--no-code")
      options.code = false;
    else if (a == "--strings")
      options.strings = true;
    else if (!a.empty() && a[0] == '-')
      throw std::runtime_error("unknown option " + a);
    else if (file.empty())
      file = a;
    else
      throw std::runtime_error("expected one installer, found another: " + a);
  }
  if (file.empty()) throw std::runtime_error("inspect expects an installer");
  std::string error;
  if (!kovac::InspectInstaller(file, options, std::cout, &error)) {
    // Flushes the part of the report already written to stdout first, so on a shared terminal it
    // comes before the error message on stderr.
    std::cout.flush();
    std::fprintf(stderr, "kovac: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  kovac::SetUpStandardStreams();
  // Every command, including --help, needs argv[1], so a bare "kovac" is a usage error with exit
  // status 2.
  if (argc < 2) return UsageError("expected a command (build or inspect)");
  std::string cmd = argv[1];
  try {
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (cmd == "--version" || cmd == "-v") {
      // Gets the tool's own path so the report can find and describe the stubs next to kovac, as
      // well as kovac itself.
      std::fputs(kovac::VersionReport(ToolPath(argv[0])).c_str(), stdout);
      return 0;
    }
    if (cmd == "--list-keywords") {
      kovac::ListKeywords(std::cout);
      return 0;
    }
    if (cmd == "build") return Build(argc, argv);
    if (cmd == "inspect") return Inspect(argc, argv);
    return UsageError("unknown command " + cmd + " (expected build or inspect)");
  } catch (const std::runtime_error& e) {
    return UsageError(e.what());
  }
}
