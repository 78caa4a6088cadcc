/*
 * Finds a stub's version in its embedded manifest and reports it for --version. StubVersion scans
 * each assemblyIdentity tag that opens with its version attribute and takes the first naming
 * KOVA.Installer with a value of only digits and dots. VersionReport locates each target's stub as
 * a build would, reads it whole and prints one line per target.
 */
#include "builder/version.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "builder/build.h"

namespace kovac {

std::string StubVersion(const std::string& stub) {
  static const std::string kTag = "<assemblyIdentity version=\"";
  static const std::string kName = "name=\"KOVA.Installer\"";
  // A tag runs to the next '>'; when there is none, no later tag can close either, so the search
  // ends.
  for (size_t at = stub.find(kTag); at != std::string::npos; at = stub.find(kTag, at + 1)) {
    size_t end = stub.find('>', at);
    if (end == std::string::npos) break;
    std::string tag = stub.substr(at, end - at);
    if (tag.find(kName) == std::string::npos) continue;
    // The prefix ends with the opening quote, so the value starts right after it.
    size_t v = kTag.size();
    size_t q = tag.find('"', v);
    if (q == std::string::npos || q == v) continue;
    std::string version = tag.substr(v, q - v);
    if (version.find_first_not_of("0123456789.") != std::string::npos) continue;
    // The manifest's fourth number is always 0.
    if (version.size() > 2 && version.compare(version.size() - 2, 2, ".0") == 0 &&
        std::count(version.begin(), version.end(), '.') == 3)
      version.resize(version.size() - 2);
    return version;
  }
  return std::string();
}

std::string VersionReport(const std::string& toolPath) {
  std::string out = "kovac " KOVA_VERSION "\n";
  for (const char* target : {"x86_64", "x86"}) {
    BuildOptions options;
    options.toolPath = toolPath;
    options.compile.target = target;
    std::string error;
    std::string path = FindStub(options, &error);
    out += std::string("stub ") + target + ": ";
    // A missing stub still gets its line.
    if (path.empty()) {
      out += "not found\n";
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string version = StubVersion(bytes);
    out += (version.empty() ? std::string("no version") : version) + " (" + path + ")\n";
  }
  return out;
}

}  // namespace kovac
