// Writes the uninstaller: the running program's stub with a list of byte
// patches applied, followed by the uninstaller's own data block, which the
// installer carries as the data item right after the patch list.
#include "datablock/uninstaller_writer.h"

#include "datablock/layout.h"
#include "datablock/locator.h"
#include "datablock/program_file.h"
#include "datablock/reader.h"
#include "platform/path.h"

namespace {

int32_t ReadInt32(const uint8_t* p) {
  return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
                   ((uint32_t)p[3] << 24));
}

// Applies the StubPatchList in list (listLength bytes) to the stub (size
// bytes). Every patch must lie inside the stub and inside the list; a list
// that breaks this cannot come from a coherent build and is refused whole.
bool ApplyPatches(uint8_t* stub, int32_t size, const uint8_t* list, int32_t listLength) {
  int32_t at = 0;
  // The list ends at the end of the item or at a record whose length field
  // has a zero low byte.
  while (at < listLength && list[at] != 0) {
    if (listLength - at < (int32_t)sizeof(StubPatchHead)) return false;
    int32_t length = ReadInt32(list + at);
    int32_t offset = ReadInt32(list + at + 4);
    at += (int32_t)sizeof(StubPatchHead);
    if (length < 0 || length > listLength - at) return false;
    if (offset < 0 || offset > size - length) return false;
    CopyBytes(stub + offset, list + at, length);
    at += length;
  }
  return true;
}

// An installer signed after its build has a certificate table behind its
// data block, named by the security directory of its header, and a checksum
// of the signed file. Neither is true of the uninstaller: it gets no
// security entry, and the checksum 0 (not checksummed) unless the patch
// list, applied after this, brings the one kovac computed for the
// uninstaller. The header lies in the first 512 bytes, which the
// uninstaller block's CRC leaves out; the stub is at least that long (the
// block offset is a multiple of 512).
void ClearSignatureFields(uint8_t* stub) {
  uint32_t pe = (uint32_t)ReadInt32(stub + PeHeaderPointer);
  if (pe > (uint32_t)(CrcCoverageStart - PeOptionalHeaderStart - PeSecurityEntryPe32Plus - 8)) return;
  uint8_t* optional = stub + pe + PeOptionalHeaderStart;
  bool plus = optional[0] == (uint8_t)PeMagicPe32Plus && optional[1] == (PeMagicPe32Plus >> 8);
  uint8_t* security = optional + (plus ? PeSecurityEntryPe32Plus : PeSecurityEntryPe32);
  for (int i = 0; i < 8; i++) security[i] = 0;
  for (int i = 0; i < 4; i++) optional[PeChecksumField + i] = 0;
}

}  // namespace

bool WriteUninstallerFile(HANDLE file, int32_t patchOffset, int32_t patchBufferSize) {
  const int32_t stubSize = BlockOffset;
  if (stubSize <= 0 || patchBufferSize < 0 || patchBufferSize >= 0x7FFFFFFF) return false;

  uint8_t* stub = (uint8_t*)GlobalAlloc(GPTR, (SIZE_T)stubSize);
  if (!stub) return false;
  bool ok = false;
  SeekProgramFile(0);
  if (ReadProgramFile(stub, stubSize)) {
    // One byte more than the declared size: a patch list that fills it is
    // longer than the build said, and is refused rather than cut (a cut
    // read would also leave the reader inside the item, so the data block
    // behind it could not be found).
    uint8_t* list = (uint8_t*)GlobalAlloc(GPTR, (SIZE_T)patchBufferSize + 1);
    if (list) {
      int32_t listLength = ReadDataItem(patchOffset, nullptr, list, patchBufferSize + 1);
      ClearSignatureFields(stub);
      ok = listLength >= 0 && listLength <= patchBufferSize &&
           ApplyPatches(stub, stubSize, list, listLength);
      GlobalFree(list);
    }
    if (ok) {
      DWORD written = 0;
      ok = WriteFile(file, stub, (DWORD)stubSize, &written, nullptr) &&
           written == (DWORD)stubSize;
    }
  }
  GlobalFree(stub);
  // The uninstaller's data block is the item after the patch list.
  return ok && ReadDataItem(-1, file, nullptr, 0) >= 0;
}
