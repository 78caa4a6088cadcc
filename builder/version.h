// kovac --version: the tool's version and that of the stubs it would use.
//
// A stub carries its version in its manifest, whose assembly identity reads
// <assemblyIdentity version="MAJOR.MINOR.PATCH.0" ... name="KOVA.Installer"
// (resources/kova.manifest.in), so the version costs the stub no bytes.
#pragma once

#include <string>

namespace kovac {

// The version of a stub given as its bytes ("0.1.0"); empty when the stub
// has no KOVA manifest identity.
std::string StubVersion(const std::string& stubBytes);

// "kovac VERSION" and one line per stub target: its version and path, or
// why there is none. toolPath is the running kovac (stubs are found as a
// build finds them).
std::string VersionReport(const std::string& toolPath);

}  // namespace kovac
