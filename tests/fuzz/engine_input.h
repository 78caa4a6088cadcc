// Input of the engine fuzz target: a small compiled script.
//
//   4 bytes     counts of instructions, sections and LangStrings, and flags
//               (bit 0: a machine-wide install, bit 1: a wizard window)
//   28 bytes    per instruction (opcode and six operands, as stored)
//   12 bytes    per section: flags, install-type mask, code position
//   4 bytes     per LangString: its StringRef
//   the rest    the StringBlock (coded strings)
//
// A count larger than the bytes that follow is cut to what is there. The
// seeds are compiled from the repository's scripts (make_engine_seeds.cpp).
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "datablock/layout.h"

namespace kova::fuzz {

struct EngineSection {
  uint32_t flags;
  uint32_t typeMask;
  int32_t codeStart;
};

struct EngineInput {
  uint8_t flags = 0;
  std::vector<Instruction> code;
  std::vector<EngineSection> sections;
  std::vector<int32_t> langStrings;
  std::string strings;
};

inline EngineInput ParseEngineInput(const uint8_t* data, size_t size) {
  EngineInput in;
  if (size < 4) return in;
  size_t counts[3] = {data[0], data[1], data[2]};
  in.flags = data[3];
  size_t at = 4;
  auto take = [&](void* out, size_t n) {
    if (size - at < n) return false;
    memcpy(out, data + at, n);
    at += n;
    return true;
  };
  Instruction instruction;
  for (size_t i = 0; i < counts[0] && take(&instruction, sizeof instruction); ++i)
    in.code.push_back(instruction);
  EngineSection section;
  for (size_t i = 0; i < counts[1] && take(&section, sizeof section); ++i)
    in.sections.push_back(section);
  int32_t ref;
  for (size_t i = 0; i < counts[2] && take(&ref, sizeof ref); ++i) in.langStrings.push_back(ref);
  in.strings.assign((const char*)data + at, size - at);
  return in;
}

inline std::string WriteEngineInput(const EngineInput& in) {
  std::string out;
  out += (char)in.code.size();
  out += (char)in.sections.size();
  out += (char)in.langStrings.size();
  out += (char)in.flags;
  out.append((const char*)in.code.data(), in.code.size() * sizeof(Instruction));
  out.append((const char*)in.sections.data(), in.sections.size() * sizeof(EngineSection));
  out.append((const char*)in.langStrings.data(), in.langStrings.size() * sizeof(int32_t));
  return out + in.strings;
}

}  // namespace kova::fuzz
