// Building an installer from a script: compile, lay out, compress and
// write. A failed build leaves no output file behind.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "builder/diagnostics.h"
#include "builder/link.h"
#include "builder/program.h"

namespace kovac {

struct CompileOptions {
  std::map<std::string, std::string> defines;  // -D NAME=VALUE
  std::string target = "x86_64";               // or "x86"
  std::vector<std::string> pluginDirs;         // --plugin-dir, then the installed ones
};

class Preprocessor;
// Defines every script has (${CRLF}, ${KOVA_TARGET}, ...) and the -D ones.
void PredefinedDefines(Preprocessor& pp, const CompileOptions& options);

// Compiles a script file, or script text given in memory, into a Program.
// Returns false when errors were reported.
bool CompileScriptFile(const std::string& path, const CompileOptions& options, Diagnostics& diag,
                       Program& program);
bool CompileScriptText(const std::string& name, const std::string& text, const std::string& baseDir,
                       const CompileOptions& options, Diagnostics& diag, Program& program);

// Compiles and lays out script text and returns the installer's header item
// (tests and tools that only need the compiled script). A script that calls
// plug-ins needs their folder in options.pluginDirs.
bool CompileToHeader(const std::string& text, const std::string& baseDir, Diagnostics& diag,
                     std::string* header, std::string* uninstallerHeader = nullptr,
                     const CompileOptions& options = CompileOptions());

struct BuildOptions {
  std::string script;
  std::string output;             // default: the script's name with .exe
  CompileOptions compile;
  std::string stubPath;           // --stub; else found next to the tool
  std::string toolPath;           // the running kovac (to find its stubs)
  int threads = 0;                // 0: all cores
  bool quiet = false;             // no summary
  bool progress = false;          // progress bar on stderr
  uint64_t sizeLimit = 0x7FFFFFFF;  // tests lower it
  std::string compressor;         // LZMA hook: --compressor, overrides the script's
  std::string signCommand;        // --sign, overrides the script's sign-command
};

struct BuildSummary {
  std::string output;
  int files = 0;
  int sharedFiles = 0;
  uint64_t inputBytes = 0;   // decompressed stream of the installer
  uint64_t outputBytes = 0;  // the whole installer
  uint64_t stubBytes = 0;    // of which the stub, padded
  double seconds = 0;
  int warnings = 0;
  int signedFiles = 0;  // the installer, and the uninstaller it writes
};

// Finds the stub for a target: explicit path, else <tool dir>/../share/kova/
// stubs/, <tool dir>/../dist/share/kova/stubs/ or $KOVA_STUB_DIR. Returns
// an empty string (and a message) when none is found.
std::string FindStub(const BuildOptions& options, std::string* error,
                     const CodecChoice& codec = CodecChoice());  // LZMA hook: the codec's stub

// The whole build; errors go to Diagnostics. Returns true on success.
bool BuildInstaller(const BuildOptions& options, Diagnostics& diag, BuildSummary* summary);

// Worst-case size of a compressed stream of n bytes (used to refuse
// payloads near the 2 GB limit before anything is written).
uint64_t CompressedBound(uint64_t n);

}  // namespace kovac
