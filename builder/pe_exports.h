// Reading a Windows library (a PE file) far enough to check a plug-in at
// build time: its machine and the names of the functions it exports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kovac {

struct PeLibrary {
  uint16_t machine = 0;               // PeMachineX64 or PeMachineX86 (others possible)
  bool dll = false;                   // the file header marks it as a library
  std::vector<std::string> exports;   // exported names, as stored (sorted by the linker)
};

constexpr uint16_t PeMachineX86 = 0x14C;
constexpr uint16_t PeMachineX64 = 0x8664;

// Reads bytes of a PE file; false (and a reason) when they are not one or
// a structure points outside the file. Nothing outside the bytes is read.
bool ParsePeLibrary(const std::string& bytes, PeLibrary* out, std::string* error);

// The same for a file (read whole; plug-ins are small, and files over 64 MB
// are refused).
bool ReadPeLibrary(const std::string& path, PeLibrary* out, std::string* error);

// "x86_64" or "x86" for a machine, else its number in hexadecimal.
std::string PeMachineName(uint16_t machine);

}  // namespace kovac
