// The installer's application manifest (RT_MANIFEST 1): version 6 of the
// common controls, the execution level it asks for, the Windows versions it
// knows, and the window settings (DPI awareness, and the ANSI code page
// when one is chosen). The stub's own (resources/kova.manifest.in, with
// KOVA's version filled in) is this text for the default options.
#pragma once

#include <string>

namespace kovac {

enum class ExecutionLevel {
  AsInvoker,             // script: user
  RequireAdministrator,  // script: admin
  HighestAvailable,      // script: highest
};

struct ManifestOptions {
  ExecutionLevel level = ExecutionLevel::AsInvoker;
  // System DPI awareness: the wizard draws itself at the system's DPI
  // rather than being stretched as a bitmap.
  bool dpiAware = true;
  // activeCodePage setting ("UTF-8"), empty for the system's code page.
  std::string activeCodePage;
};

std::string ManifestText(const ManifestOptions& options);

}  // namespace kovac
