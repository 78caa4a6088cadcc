// Payload helpers: comparing files by content (to store identical files
// once), and temporary files for the build.
#pragma once

#include <cstdint>
#include <string>

namespace kovac {

// A 64-bit content hash of a file, read in pieces (cached per path for the
// life of the process). Throws BuildError when the file cannot be read.
uint64_t FileHash(const std::string& path);
// Whether two files have the same bytes (read in pieces).
bool SameFileContent(const std::string& a, const std::string& b);

// A temporary file that is deleted when the object goes away.
class TempFile {
 public:
  // Creates an empty file in dir (or the system temporary folder).
  explicit TempFile(const std::string& dir = std::string());
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& Path() const { return path_; }
  // Keeps the file: renames it to target (replacing it). Throws BuildError.
  void CommitAs(const std::string& target);

 private:
  std::string path_;
  bool keep_ = false;
};

}  // namespace kovac
