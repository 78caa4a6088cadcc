// Signing installers and uninstallers with the publisher's own tool.
//
// kovac runs a command (`--sign`, or the script's sign-command) with {file}
// replaced by the quoted path of the file to sign in place, and then checks
// that the file is a signed PE image. The uninstaller is signed as the
// exact file the installer will write; what signing changed is carried in
// the installer: patches for the header fields (through the uninstaller's
// stub patch list) and the certificate table as the tail of the data item
// that holds the uninstaller's data block (the stub copies that item whole,
// and a data block's locator ignores what lies behind the block).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kovac {

// A PE file's certificate table, as its security directory names it (a
// file offset and a size, not an RVA).
struct CertificateTable {
  uint32_t offset = 0;
  uint32_t size = 0;
};

// Reads the security directory from the first bytes of a PE file. False
// when the bytes do not hold a PE header.
bool ReadSecurityEntry(const uint8_t* bytes, size_t size, CertificateTable* table);

// What is wrong with a certificate table in a file of fileSize bytes whose
// first 8 bytes (the WIN_CERTIFICATE header) are certificate (null when
// they could not be read), or "" when nothing is: a table inside the file,
// at an 8-byte boundary, with a certificate of revision 2.0 that fits it.
std::string CertificateProblem(const CertificateTable& table, uint64_t fileSize, const uint8_t* certificate);

// Why the file (all its bytes) is not a signed PE image, or "" when it is.
std::string NotSignedReason(const std::string& file);

// The command with every {file} replaced by the path quoted for the shell
// that runs it (sh on Linux, cmd on Windows).
std::string SignCommandLine(const std::string& command, const std::string& path);

// Signs the file at path in place with the command. Throws BuildError
// naming `what` when the command fails or the file is not signed
// afterwards.
void SignFile(const std::string& command, const std::string& path, const std::string& what);

// The stub's first bytes as the uninstaller writer takes them: an
// installer signed after its build passes on neither its security
// directory nor its checksum, so both are cleared.
void ClearSignatureFields(uint8_t* head, size_t size);

// "certificate table at offset N, M bytes" for a signed file, "none" for
// one without a certificate table, with what is wrong with a damaged one
// (arguments as for CertificateProblem).
std::string SignatureReport(const CertificateTable& table, uint64_t fileSize, const uint8_t* certificate);

// The uninstaller as the installer writes it: its stub (the installer's,
// padded to the data block's alignment) with the signature fields cleared
// and the patch list applied, then its data block.
std::vector<uint8_t> UninstallerHead(const std::vector<uint8_t>& stub, const std::string& patchList);

// Signs the uninstaller: builds the file the installer will write from
// the installer's stub, the patch list and the data block at blockPath,
// signs it with the command, then extends the patch list with the header
// bytes that signing changed and writes the new data item (the block and,
// behind it, the certificate table) to itemPath. Throws BuildError when
// the command fails or changed more than the header and the file's tail.
void SignUninstaller(const std::string& command, const std::vector<uint8_t>& stub, std::string* patchList,
                     const std::string& blockPath, const std::string& itemPath);

}  // namespace kovac
