/*
 * Runs a user's signing command on a built file and checks that the file then holds a well-formed
 * certificate table. SignFile gives the file an .exe name while the command runs, puts the quoted
 * path in place of each {file}, and then reads only the PE header and the certificate's first
 * bytes back. For the uninstaller, SignUninstaller signs the stub head joined to the data block,
 * turns each header byte the tool changed into a stub patch record added to the caller's patch
 * list, and keeps only the bytes after the head. ReadSecurityEntry and CertificateProblem do the
 * PE parsing for the check after signing, for NotSignedReason and for SignatureReport.
 */
#include "builder/sign.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "builder/block_writer.h"
#include "builder/host_system.h"
#include "builder/path_text.h"
#include "builder/pe/stub_resources.h"
#include "datablock/layout.h"

namespace fs = std::filesystem;

namespace kovac {

namespace {

// WIN_CERTIFICATE: dwLength, wRevision, wCertificateType, then the data.
constexpr size_t kCertificateHeaderSize = 8;
// The certificate header's revision field must hold this value.
constexpr uint16_t kCertificateRevision2 = 0x0200;
// The optional header's NumberOfRvaAndSizes, and the COFF header's
// SizeOfOptionalHeader (from the "PE\0\0" signature).
constexpr size_t kDirectoryCountPe32 = 92;
// Offsets of NumberOfRvaAndSizes from the start of the optional header, for PE32 and for PE32+.
constexpr size_t kDirectoryCountPe32Plus = 108;
// Four signature bytes plus 16 bytes of the COFF header come before SizeOfOptionalHeader.
constexpr size_t kOptionalHeaderSizeField = 20;
// The index of the certificate entry among the data directories, so it exists only when the count
// is greater than 4.
constexpr uint32_t kSecurityDirectory = 4;

// Little-endian reads, as PE fields are stored.
uint32_t Get32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
uint16_t Get16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

std::string ReadWhole(const std::string& path, const std::string& what) {
  std::ifstream in(PathOf(path), std::ios::binary);
  if (!in) throw BuildError("cannot read " + what + " \"" + path + "\"");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw BuildError("cannot read " + what + " \"" + path + "\"");
  return bytes;
}

// The stream is checked after close(), so a failure while writing or flushing is caught as well.
void WriteWhole(const std::string& path, const std::string& bytes, const std::string& what) {
  std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), (std::streamsize)bytes.size());
  out.close();
  if (!out) throw BuildError("cannot write " + what + " \"" + path + "\"");
}

// The file to sign carries the name the signing tool expects of a program
// (.exe) for as long as the command runs; a tool may choose its format by
// the name.
class ExeName {
 public:
  // Throws when the rename fails. The destructor renames the file back and ignores errors, and it
  // also runs when a failed command throws.
  explicit ExeName(const std::string& path) : path_(path), exe_(path + ".exe") {
    std::error_code ec;
    fs::rename(PathOf(path_), PathOf(exe_), ec);
    if (ec) throw BuildError("cannot rename the temporary file \"" + path_ + "\": " + ec.message());
  }
  ~ExeName() {
    std::error_code ec;
    fs::rename(PathOf(exe_), PathOf(path_), ec);
  }
  const std::string& Path() const { return exe_; }

 private:
  std::string path_, exe_;
};

}  // namespace

// Returns false unless the bytes start with MZ and the offset at PeHeaderPointer leads to "PE\0\0"
// (0x00004550). It also returns false unless the certificate entry lies inside both the buffer and
// the declared optional header. When there are four or fewer directories, the table is left zeroed
// and the result is still true.
bool ReadSecurityEntry(const uint8_t* bytes, size_t size, CertificateTable* table) {
  if (size < (size_t)PeHeaderPointer + 4 || bytes[0] != 'M' || bytes[1] != 'Z') return false;
  size_t pe = Get32(bytes + PeHeaderPointer);
  size_t optional = pe + PeOptionalHeaderStart;
  if (pe > size || size - pe < PeOptionalHeaderStart + 2 || Get32(bytes + pe) != 0x00004550) return false;
  bool plus = Get16(bytes + optional) == PeMagicPe32Plus;
  size_t entry = optional + (plus ? PeSecurityEntryPe32Plus : PeSecurityEntryPe32);
  size_t count = optional + (plus ? kDirectoryCountPe32Plus : kDirectoryCountPe32);
  size_t optionalSize = Get16(bytes + pe + kOptionalHeaderSizeField);
  if (entry + 8 > size || entry + 8 > optional + optionalSize) return false;
  *table = CertificateTable();
  if (Get32(bytes + count) > kSecurityDirectory) {
    table->offset = Get32(bytes + entry);
    table->size = Get32(bytes + entry + 4);
  }
  return true;
}

std::string CertificateProblem(const CertificateTable& table, uint64_t fileSize, const uint8_t* certificate) {
  if (table.offset == 0 && table.size == 0) return "no certificate table";
  // The test is written as a subtraction so that offset plus size cannot overflow.
  if (table.offset > fileSize || table.size > fileSize - table.offset) return "the certificate table lies outside the file";
  // The table must be 8-aligned and must hold at least a header. A null certificate means its
  // first 8 bytes could not be read.
  if (table.offset % 8 != 0 || table.size < kCertificateHeaderSize || !certificate)
    return "the certificate table is not well formed";
  uint32_t length = Get32(certificate);
  // dwLength must cover the header, fit inside the table, and come with revision 2.
  if (length < kCertificateHeaderSize || length > table.size || Get16(certificate + 4) != kCertificateRevision2)
    return "the certificate table is not well formed";
  return "";
}

std::string NotSignedReason(const std::string& file) {
  CertificateTable table;
  if (!ReadSecurityEntry((const uint8_t*)file.data(), file.size(), &table)) return "not a PE image";
  // A certificate pointer is passed only when 8 bytes remain at the offset, so a table near the
  // end of the file is reported and not read past the end.
  bool inside = table.offset <= file.size() && file.size() - table.offset >= kCertificateHeaderSize;
  return CertificateProblem(table, file.size(), inside ? (const uint8_t*)file.data() + table.offset : nullptr);
}

std::string SignatureReport(const CertificateTable& table, uint64_t fileSize, const uint8_t* certificate) {
  // An empty result from CertificateProblem means well-formed, so only the location is reported.
  if (table.offset == 0 && table.size == 0) return "none";
  std::string where = "certificate table at offset " + std::to_string(table.offset) + ", " +
                      std::to_string(table.size) + " bytes";
  std::string problem = CertificateProblem(table, fileSize, certificate);
  return problem.empty() ? where : where + " (damaged: " + problem + ")";
}

std::string SignCommandLine(const std::string& command, const std::string& path) {
  std::string quoted;
#ifdef _WIN32
  quoted = "\"" + path + "\"";  // a Windows path holds no double quote
#else
  quoted = "'";
  // POSIX single quotes are used, and each ' becomes '\'', so a'b becomes 'a'\''b'.
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
#endif
  std::string out;
  size_t at = 0;
  // Every {file} is replaced, and at moves past its 6 characters. "sign {file} && verify {file}"
  // gets the path twice.
  for (size_t p; (p = command.find("{file}", at)) != std::string::npos; at = p + 6)
    out += command.substr(at, p - at) + quoted;
  return out + command.substr(at);
}

void SignFile(const std::string& command, const std::string& path, const std::string& what) {
  if (command.find("{file}") == std::string::npos)
    throw BuildError("the signing command has no {file} for the file to sign: " + command);
  int status;
  {
    ExeName exe(path);
    std::string line = SignCommandLine(command, exe.Path());
    // Output buffered so far is flushed, so it comes before the tool's output.
    std::fflush(stdout);
    std::fflush(stderr);
    status = RunShellCommand(line);
    if (status != 0)
      throw BuildError("signing " + what + " failed: the command " + line + " ended with " +
                       (status < 0 ? std::string("no exit code") : "exit code " + std::to_string(status)));
  }
  // The header and the certificate's head; the file may be large.
  std::string reason;
  std::ifstream in(PathOf(path), std::ios::binary);
  // The header is expected within the first CrcCoverageStart bytes. A shorter file leaves a
  // shorter head.
  std::string head(CrcCoverageStart, '\0');
  in.read(&head[0], (std::streamsize)head.size());
  head.resize((size_t)in.gcount());
  CertificateTable table;
  std::error_code ec;
  uint64_t size = (uint64_t)fs::file_size(PathOf(path), ec);
  if (head.empty()) {
    reason = "the file is empty or cannot be read";
  } else if (ec || !ReadSecurityEntry((const uint8_t*)head.data(), head.size(), &table)) {
    reason = "not a PE image";
  } else {
    uint8_t certificate[kCertificateHeaderSize];
    in.clear();
    in.seekg((std::streamoff)table.offset);
    in.read((char*)certificate, sizeof certificate);
    // A short read at the table's offset passes null, which is reported as a table that is not
    // well formed.
    reason = CertificateProblem(table, size, in.gcount() == (std::streamsize)sizeof certificate ? certificate : nullptr);
  }
  if (!reason.empty())
    throw BuildError("signing " + what + " failed: the command ran, but the file is not signed (" + reason + ")");
}

void ClearSignatureFields(uint8_t* head, size_t size) {
  // Only a header inside the first CrcCoverageStart bytes, as the stub's
  // uninstaller writer does.
  CertificateTable table;
  // A header that reaches past CrcCoverageStart fails the parse, so nothing is cleared.
  if (!ReadSecurityEntry(head, std::min(size, (size_t)CrcCoverageStart), &table)) return;
  size_t optional = Get32(head + PeHeaderPointer) + PeOptionalHeaderStart;
  bool plus = Get16(head + optional) == PeMagicPe32Plus;
  size_t entry = optional + (plus ? PeSecurityEntryPe32Plus : PeSecurityEntryPe32);
  // The certificate entry and the checksum are zeroed. The tool writes them again, and the changed
  // bytes become patch records.
  std::fill(head + entry, head + entry + 8, 0);
  std::fill(head + optional + PeChecksumField, head + optional + PeChecksumField + 4, 0);
}

std::vector<uint8_t> UninstallerHead(const std::vector<uint8_t>& stub, const std::string& patchList) {
  std::vector<uint8_t> head = stub;
  // Zeros pad the stub to a multiple of DataBlockAlign. With an alignment of 512, a 1000-byte stub
  // becomes 1024 bytes.
  head.resize((stub.size() + DataBlockAlign - 1) / DataBlockAlign * DataBlockAlign, 0);
  ClearSignatureFields(head.data(), head.size());
  ApplyStubPatches(head, patchList);
  return head;
}

void SignUninstaller(const std::string& command, const std::vector<uint8_t>& stub, std::string* patchList,
                     const std::string& blockPath, const std::string& itemPath) {
  const std::string what = "the uninstaller";
  std::vector<uint8_t> head = UninstallerHead(stub, *patchList);
  std::string block = ReadWhole(blockPath, "the temporary file");
  std::string unsignedFile((const char*)head.data(), head.size());
  unsignedFile += block;
  WriteWhole(itemPath, unsignedFile, "the temporary file");
  SignFile(command, itemPath, what);
  std::string signedFile = ReadWhole(itemPath, what);

  // The installer can change the stub's bytes and carry a tail behind the
  // block; nothing else. The block's CRC covers the stub from
  // CrcCoverageStart on, so only the header before it may change.
  const size_t b = head.size();
  // The signed file must be at least as long as the input and must hold the same block right after
  // the head.
  if (signedFile.size() < unsignedFile.size() || signedFile.compare(b, block.size(), block) != 0)
    throw BuildError("signing " + what + " changed its data block; the signing command may only add a signature");
  std::string extra;
  for (size_t at = 0; at < b;) {
    if (signedFile[at] == unsignedFile[at]) {
      ++at;
      continue;
    }
    size_t end = at;
    // Runs closer than a record's head are patched as one.
    for (size_t same = 0; end < b && same < sizeof(StubPatchHead); ++end)
      same = signedFile[end] == unsignedFile[end] ? same + 1 : 0;
    while (end > at && signedFile[end - 1] == unsignedFile[end - 1]) --end;
    // The block's CRC already covers these bytes, so the tool's change could not be kept as a
    // patch.
    if (end > (size_t)CrcCoverageStart)
      throw BuildError("signing " + what + " changed more than its header (at offset " + std::to_string(at) +
                       "); the signing command may only add a signature");
    AppendStubPatch(extra, (uint32_t)at, signedFile.substr(at, end - at));
    at = end;
  }
  // The new records go where the list ends (its end marker), applied
  // after the others.
  std::string& list = *patchList;
  size_t end = 0;
  // Each record is a head whose first four bytes give the length of the data that follows. A
  // record starting with a zero byte is the end marker.
  while (end + sizeof(StubPatchHead) <= list.size() && list[end] != 0)
    end += sizeof(StubPatchHead) + Get32((const uint8_t*)list.data() + end);
  list.resize(std::min(end, list.size()));
  // The new records go where the old marker was, and a new all-zero head ends the list.
  list += extra + std::string(sizeof(StubPatchHead), '\0');
  // Only the block and any tail the tool added are kept. The head is rebuilt from the stub and the
  // patch list.
  WriteWhole(itemPath, signedFile.substr(b), "the temporary file");
}

}  // namespace kovac
