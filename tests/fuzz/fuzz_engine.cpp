// Fuzz target for the script engine's core on the build machine: string
// expansion, the code runner and the core instructions (flow, tests, flags,
// texts, integers, the string stack, section fields, install types), built
// against the stand-in windows.h of shim/. The instruction families that
// work on the system are stubbed out (shim/engine_stubs.cpp).
//
// The input (engine_input.h) becomes the loaded script, each block in a
// heap allocation of its exact size, so that the sanitizers catch any read
// past one. The code runs from instruction 0 and from every section's
// code position. A script may loop for ever, which an installer is allowed
// to do: after kMaxSteps instructions of a range (counted through the
// progress bar it moves), or a watchdog on the CPU time of a run (for loops
// in called functions, which move no progress bar), the instruction table
// is emptied, which ends every running code range at its next step. Afterwards
// every variable, the expansion buffer and each stack entry must still end
// inside its buffer.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <signal.h>

#include <commctrl.h>

#include <memory>

#include "datablock/loaded_script.h"
#include "engine/expand.h"
#include "engine/runner.h"
#include "engine/state.h"
#include "tests/fuzz/engine_input.h"

namespace {

constexpr long kRunMicroseconds = 20000;  // CPU time per code range
constexpr int kMaxSteps = 4000;           // instructions per code range

void StopRunning(int) { Blocks[BlockCode].count = 0; }

int Steps;
void CountStep() {
  if (++Steps > kMaxSteps) Blocks[BlockCode].count = 0;
}

void Watchdog(long microseconds) {
  itimerval timer = {};
  timer.it_value.tv_usec = microseconds;
  setitimer(ITIMER_VIRTUAL, &timer, nullptr);
}

void ResetState() {
  while (StackHead) {
    StackNode* next = StackHead->next;
    free(StackHead);
    StackHead = next;
  }
  memset(Variables, 0, sizeof Variables);
  memset(ExecFlags, 0, sizeof ExecFlags);
  memset(ScratchBuffers, 0, sizeof ScratchBuffers);
  memset(ExpandBuffer, 0, sizeof ExpandBuffer);
  StatusMode = SavedStatusMode = StatusToList | StatusToLine;
  WizardWindow = nullptr;
  QuitRequested = 0;
  ProgressCounter = ProgressTotal = 0;
  CurrentLangStrings = nullptr;
  OperandSet = nullptr;
  Header = nullptr;
  memset(Blocks, 0, sizeof Blocks);
}

// A heap block of exactly the vector's size.
template <typename T>
std::unique_ptr<T[]> Copy(const std::vector<T>& v) {
  auto block = std::make_unique<T[]>(v.size());
  if (!v.empty()) memcpy(block.get(), v.data(), v.size() * sizeof(T));
  return block;
}

void CheckTerminated(const char* text, size_t size) {
  if (!memchr(text, 0, size)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  struct sigaction action = {};
  action.sa_handler = StopRunning;
  sigaction(SIGVTALRM, &action, nullptr);
  ShimOnProgress = CountStep;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kova::fuzz::EngineInput in = kova::fuzz::ParseEngineInput(data, size);
  ResetState();

  auto header = std::make_unique<ScriptHeader>();
  memset(header.get(), 0, sizeof(ScriptHeader));
  for (int32_t& c : header->callbacks) c = -1;
  header->langTableSize = LangTableFixedSize + 4 * (int32_t)in.langStrings.size();
  for (size_t i = 0; i < in.langStrings.size() && i < (size_t)InstallTypeEntries; ++i)
    header->installTypes[i] = in.langStrings[i];

  auto code = Copy(in.code);
  auto sections = std::make_unique<SectionRecord[]>(in.sections.size());
  for (size_t i = 0; i < in.sections.size(); ++i) {
    SectionRecord& s = sections[i];
    memset(&s, 0, sizeof s);
    s.flags = in.sections[i].flags;
    s.typeMask = in.sections[i].typeMask;
    s.codeStart = in.sections[i].codeStart;
  }
  auto strings = Copy(std::vector<uint8_t>(in.strings.begin(), in.strings.end()));
  auto lang = Copy(in.langStrings);

  Header = header.get();
  const int32_t codeCount = (int32_t)in.code.size();
  Blocks[BlockSections] = {(uint8_t*)sections.get(), (int32_t)in.sections.size(),
                           (int32_t)(in.sections.size() * sizeof(SectionRecord))};
  Blocks[BlockStrings] = {strings.get(), 0, (int32_t)in.strings.size()};
  CurrentLangStrings = (const uint8_t*)lang.get();
  if (in.flags & 1) ExecFlags[MachineWide] = 1;
  if (in.flags & 2) WizardWindow = (HWND)(uintptr_t)0x10010;

  std::vector<int32_t> starts = {0};
  for (const kova::fuzz::EngineSection& s : in.sections) starts.push_back(s.codeStart);
  for (int32_t start : starts) {
    Blocks[BlockCode] = {(uint8_t*)code.get(), codeCount,
                         (int32_t)(codeCount * sizeof(Instruction))};
    Steps = 0;
    Watchdog(kRunMicroseconds);
    RunCode(start, (HWND)(uintptr_t)0x10020);
    Watchdog(0);
  }

  for (const char* v : Variables) CheckTerminated(v, TextSize);
  CheckTerminated(ExpandBuffer, ExpandBufferSize);
  for (StackNode* n = StackHead; n; n = n->next) CheckTerminated(n->text, TextSize);
  for (size_t i = 0; i < in.sections.size(); ++i) CheckTerminated(sections[i].nameText, TextSize);
  ResetState();
  return 0;
}
