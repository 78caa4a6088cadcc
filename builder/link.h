// Laying out one part of a compiled script (the installer or the
// uninstaller) as a header item: code positions, jump targets, the string
// table, language tables, data offsets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/diagnostics.h"
#include "builder/program.h"

namespace kovac {

// One data item of the stream, in stream order.
struct StreamItem {
  enum Kind { File, Bytes, UninstallerBlock } kind = File;
  std::string path;   // File: source path; UninstallerBlock: file holding the block
  uint64_t size = 0;  // bytes of the item
  std::string bytes;  // Bytes
};

struct LinkedPart {
  std::string header;              // the header item
  std::vector<StreamItem> items;   // data items after the header item
  uint64_t streamSize = 0;         // decompressed stream: all items with lengths
  int instructions = 0;
  int files = 0;                   // extraction instructions
  uint64_t fileBytes = 0;          // bytes of all files extracted (before sharing)
  int sharedItems = 0;             // references served by an earlier equal item
};

struct LinkInput {
  // For the installer part when it writes an uninstaller: the file that
  // holds the uninstaller's data block and its size.
  std::string uninstallerBlockPath;
  uint64_t uninstallerBlockSize = 0;
  // The StubPatchList that turns the installer's stub into the
  // uninstaller's (empty: no patches).
  std::string stubPatchList;
};

// Lays out the part; problems go to Diagnostics (returns false).
bool LinkPart(Program& prog, Part& part, Diagnostics& diag, const LinkInput& in, LinkedPart* out);

// The StubPatchList item that goes in front of the uninstaller's block: no
// patches (a zeroed record head ends the list).
std::string EmptyPatchList();
// Buffer size that OpWriteUninstaller gets for a patch list of len bytes.
int32_t PatchBufferSize(size_t len);

}  // namespace kovac
