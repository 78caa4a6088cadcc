// What differs between the systems kovac runs on (Linux and Windows): the
// running program's own path, file times, whether stderr is a terminal, and the
// process set-up of the standard streams.
#pragma once

#include <cstdint>
#include <string>

namespace kovac {

// The running kovac's full path (to find the stubs beside it); argv0 when
// the system cannot tell.
std::string ProgramPath(const char* argv0);

// Whether stderr is an interactive terminal (then a progress bar is drawn).
bool StderrIsTerminal();

// A file's modification time as a FILETIME (100 ns units since 1601-01-01
// UTC), at the full precision the file system keeps.
bool ModificationTime(const std::string& path, uint64_t* filetime);

// Called first in main: on Windows, stdout and stderr stay text streams
// (CRLF line ends, as console programs write them) and the console shows
// the UTF-8 that kovac prints. Nothing to do elsewhere.
void SetUpStandardStreams();

// Runs a command line through the system's shell (sh -c on Linux, cmd /c
// on Windows), with kovac's standard streams. Returns its exit code, or -1
// when it could not be run or did not end normally.
int RunShellCommand(const std::string& command);

}  // namespace kovac
