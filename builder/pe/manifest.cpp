/*
 * Builds the manifest XML by filling a fixed text from the options. In the fixed part only the
 * execution level varies; the windowsSettings element is added only when DPI awareness or a code
 * page is asked for, so with both off the document carries no window settings at all.
 */
#include "builder/pe/manifest.h"

namespace kovac {

std::string ManifestText(const ManifestOptions& options) {
  // Any level other than the two named ones, AsInvoker included, becomes asInvoker.
  const char* level = options.level == ExecutionLevel::RequireAdministrator ? "requireAdministrator"
                      : options.level == ExecutionLevel::HighestAvailable   ? "highestAvailable"
                                                                            : "asInvoker";
  // KOVA_VERSION must expand to a string literal, since it is joined to the neighbouring literals
  // at compile time, and ".0" follows it.
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
      "<assemblyIdentity version=\"" KOVA_VERSION ".0\" processorArchitecture=\"*\" name=\"KOVA.Installer\" "
      "type=\"win32\"/>\n"
      "<dependency><dependentAssembly><assemblyIdentity type=\"win32\" "
      "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\" processorArchitecture=\"*\" "
      "publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/></dependentAssembly></dependency>\n"
      "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>"
      "<requestedExecutionLevel level=\"" +
      std::string(level) +
      "\"/></requestedPrivileges></security></trustInfo>\n"
      "<compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\"><application>\n"
      "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>\n"
      "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>\n"
      "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>\n"
      "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>\n"
      "</application></compatibility>\n";
  if (options.dpiAware || !options.activeCodePage.empty()) {
    text += "<application xmlns=\"urn:schemas-microsoft-com:asm.v3\"><windowsSettings>";
    if (options.dpiAware)
      text += "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>";
    // The code page text is placed into the element as given.
    if (!options.activeCodePage.empty())
      text += "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">" +
              options.activeCodePage + "</activeCodePage>";
    text += "</windowsSettings></application>\n";
  }
  text += "</assembly>\n";
  return text;
}

}  // namespace kovac
