/*
 * Compares and hashes files in 1 MiB pieces and makes temporary files for build output. FileHash
 * keeps a per-process cache keyed by the exact path string, so a second call with the same
 * spelling reads nothing and does not see later changes to the file. SameFileContent gives the
 * byte-for-byte verdict that a matching hash only suggests. A TempFile is created empty and
 * exclusively, written by the caller through Path(), and then either renamed over its target by
 * CommitAs or deleted by the destructor.
 */
#include "builder/payload.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#else
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#endif

#include "builder/block_writer.h"
#include "builder/path_text.h"

namespace fs = std::filesystem;

namespace kovac {

namespace {

constexpr size_t kChunk = 1 << 20;

// Closes the stream on every way out, including the BuildError throws; a null f means the open
// failed.
struct File {
  std::FILE* f;
  explicit File(const std::string& p) : f(std::fopen(p.c_str(), "rb")) {}
  ~File() {
    if (f) std::fclose(f);
  }
};

// FNV-1a over 64-bit words, then mixed; good enough to rule out most
// unequal files before the byte comparison that decides.
struct Hasher {
  uint64_t h = 0xcbf29ce484222325ull;
  void Add(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      h ^= p[i];
      h *= 0x100000001b3ull;
    }
  }
  // Spreads the high bits into the low ones without changing h, so Done may be called more than
  // once.
  uint64_t Done() const {
    uint64_t x = h;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return x;
  }
};

}  // namespace

uint64_t FileHash(const std::string& path) {
  static std::map<std::string, uint64_t> cache;
  auto it = cache.find(path);
  if (it != cache.end()) return it->second;
  File in(path);
  if (!in.f) throw BuildError("cannot read \"" + path + "\"");
  std::vector<uint8_t> buf(kChunk);
  Hasher h;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), in.f)) > 0) h.Add(buf.data(), n);
  // fread returns 0 both at end of file and on error; ferror tells the two apart, and a failed
  // read throws before anything is cached.
  if (std::ferror(in.f)) throw BuildError("cannot read \"" + path + "\"");
  uint64_t v = h.Done();
  cache[path] = v;
  return v;
}

bool SameFileContent(const std::string& a, const std::string& b) {
  // Equal path strings count as the same content without either file being opened.
  if (a == b) return true;
  File fa(a), fb(b);
  if (!fa.f) throw BuildError("cannot read \"" + a + "\"");
  if (!fb.f) throw BuildError("cannot read \"" + b + "\"");
  std::vector<uint8_t> x(kChunk), y(kChunk);
  while (true) {
    size_t n = std::fread(x.data(), 1, x.size(), fa.f);
    size_t m = std::fread(y.data(), 1, y.size(), fb.f);
    // Both sides read pieces of the same size, so differing counts mean one file ended before the
    // other.
    if (n != m || std::memcmp(x.data(), y.data(), n) != 0) return false;
    if (n == 0) return true;
  }
}

TempFile::TempFile(const std::string& dir) {
  std::string base = dir;
  if (base.empty()) {
    std::error_code ec;
    base = TextOf(fs::temp_directory_path(ec));
    if (ec || base.empty()) base = ".";
  }
#ifdef _WIN32
  static int counter = 0;
  // Names join the process id and a counter that persists across objects; up to 1000 names are
  // tried before giving up.
  for (int i = 0; i < 1000; ++i) {
    std::string p = base + "\\kovac" + std::to_string(_getpid()) + "_" + std::to_string(counter++) + ".tmp";
    // Created only when new (the C library's "x" mode is not everywhere).
    int fd = _open(p.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      _close(fd);
      path_ = p;
      return;
    }
  }
  throw BuildError("cannot create a temporary file in \"" + base + "\"");
#else
  std::string tmpl = TextOf(PathOf(base) / ".kovac-XXXXXX");
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // mkstemp replaces the XXXXXX and creates the file exclusively; the descriptor is closed because
  // the caller reopens the file by its path.
  int fd = mkstemp(buf.data());
  if (fd < 0) throw BuildError("cannot create a temporary file in \"" + base + "\"");
  close(fd);
  path_ = buf.data();
#endif
}

TempFile::~TempFile() {
  // After CommitAs the file lives under the target's name, so nothing is removed.
  if (!keep_ && !path_.empty()) std::remove(path_.c_str());
}

void TempFile::CommitAs(const std::string& target) {
  std::error_code ec;
#ifndef _WIN32
  // Temporary files are private; the result gets the usual permissions.
  mode_t mask = umask(0);
  umask(mask);
  fs::permissions(PathOf(path_), (fs::perms)(0644 & ~mask), ec);
#endif
  fs::rename(PathOf(path_), PathOf(target), ec);
  // On failure keep_ stays false, so the destructor still deletes the temporary file.
  if (ec) throw BuildError("cannot write \"" + target + "\": " + ec.message());
  keep_ = true;
}

}  // namespace kovac
