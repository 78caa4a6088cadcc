// The resources of an installer's stub copy: its icon (kovac's own or the
// script's), the component tree's pictures for high DPI, the version
// information and the manifest with the execution level. The uninstaller
// that the installer writes is the same stub; when it has an icon of its
// own, the installer carries patches (StubPatchList records) that swap the
// icon in place, since the uninstaller writer can only overwrite bytes.
// Room for both icons is kept in the installer's resources, so any two
// icons can be swapped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/pe/manifest.h"
#include "builder/pe/version_info.h"

namespace kovac {

struct StubResourceSettings {
  std::string iconPath;           // empty: kovac's own icon
  std::string uninstallIconPath;  // empty: the installer's icon
  bool versionGiven = false;
  VersionInfo version;
  ManifestOptions manifest;
};

struct PublishedStub {
  std::vector<uint8_t> bytes;            // the installer's stub
  std::vector<uint8_t> uninstallerStub;  // the stub as the uninstaller gets it
  std::string patches;                   // StubPatchList records turning one into the other
  // File offset of the PE checksum field, 0 when it cannot be set (a stub
  // that is not a PE image, or a field the data block's CRC covers).
  size_t checksumOffset = 0;
};

// Gives the stub its resources. Bytes that are not a PE image at all (the
// build tool's tests use such stubs) are taken as they are. Throws
// BuildError naming the stub (`what`) or the icon file on bad input.
PublishedStub PublishStub(const std::vector<uint8_t>& stub, const StubResourceSettings& settings,
                          const std::string& what);

// The uninstaller's StubPatchList, complete with the record that sets its
// checksum and the end marker, once its data block (in the file at
// blockPath) is known: the uninstaller is the patched stub, padded to a
// multiple of 512 bytes, and that block.
std::string UninstallerPatchList(const PublishedStub& stub, const std::string& blockPath);

// Sets the PE checksum of the finished installer file at path (nothing
// when the offset is 0).
void SetFileChecksum(const std::string& path, size_t checksumOffset);

// Appends a StubPatchList record writing `bytes` at `offset`. A record whose
// length is a multiple of 256 would end the list (its length's low byte is
// the end marker), so such a patch is written as two records.
void AppendStubPatch(std::string& list, uint32_t offset, const std::string& bytes);

// Applies StubPatchList records to a stub (the records must lie inside it).
void ApplyStubPatches(std::vector<uint8_t>& stub, const std::string& list);

}  // namespace kovac
