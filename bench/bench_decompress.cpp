// Decompression speed: KOVA's decoder against libbz2's BZ2_bzDecompress on
// the same content. Each file is compressed once with libbz2 (level 9); the
// libbz2 decoder reads that stream, KOVA's decoder the same blocks re-framed
// into the data block's format. Both run single-threaded, the way the item
// reader drives the decoder: 0x4000-byte input chunks, 0x8000-byte windows.
//
//   bench_decompress [CORPUS_DIR] [--repeat N]
#include "bench/bench_timing.h"
#include <bzlib.h>

#include <time.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "bench/bench_corpus.h"
#include "decompress/decompress.h"
#include "tests/decompress/bz2_reframe.h"

namespace {

using kovabench::BestSeconds;
using kovabench::ThreadSeconds;

constexpr size_t InChunk = 0x4000;
constexpr size_t Window = 0x8000;

UnpackState* State() {
  static std::unique_ptr<UnpackState> s(new UnpackState());
  return s.get();
}

// Decodes stream; returns the output size (or -1 on an error) and, when
// check is given, compares the output with it.
int64_t RunKova(const std::vector<uint8_t>& stream, const std::vector<uint8_t>* check) {
  static uint8_t window[Window];
  UnpackState* s = State();
  DecompressReset(s);
  size_t pos = 0;
  int64_t total = 0;
  s->availIn = 0;
  for (;;) {
    if (s->availIn == 0) {
      size_t n = std::min(InChunk, stream.size() - pos);
      s->nextIn = stream.data() + pos;
      s->availIn = uint32_t(n);
      pos += n;
    }
    s->nextOut = window;
    s->availOut = Window;
    int r = DecompressStep(s);
    size_t produced = Window - s->availOut;
    if (check && (total + int64_t(produced) > int64_t(check->size()) ||
                  std::memcmp(window, check->data() + total, produced) != 0))
      return -1;
    total += int64_t(produced);
    if (r == 4) return total;
    if (r != 0 || (produced == 0 && pos == stream.size() && s->availIn == 0)) return -1;
  }
}

int64_t RunBz2(const std::vector<uint8_t>& stream, const std::vector<uint8_t>* check) {
  static char window[Window];
  bz_stream z;
  std::memset(&z, 0, sizeof z);
  if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK) return -1;
  size_t pos = 0;
  int64_t total = 0;
  int r = BZ_OK;
  while (r == BZ_OK) {
    if (z.avail_in == 0) {
      size_t n = std::min(InChunk, stream.size() - pos);
      z.next_in = const_cast<char*>(reinterpret_cast<const char*>(stream.data() + pos));
      z.avail_in = unsigned(n);
      pos += n;
    }
    z.next_out = window;
    z.avail_out = Window;
    r = BZ2_bzDecompress(&z);
    size_t produced = Window - z.avail_out;
    if (check && (total + int64_t(produced) > int64_t(check->size()) ||
                  std::memcmp(window, check->data() + total, produced) != 0))
      r = BZ_DATA_ERROR;
    total += int64_t(produced);
  }
  BZ2_bzDecompressEnd(&z);
  return r == BZ_STREAM_END ? total : -1;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 5;
  std::vector<char*> args = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::atoi(argv[++i]);
    } else {
      args.push_back(argv[i]);
    }
  }
  std::vector<kovabench::CorpusFile> files = kovabench::LoadCorpus(int(args.size()), args.data());

  std::printf("decompression, best of %d runs (thread CPU time), MB/s of decompressed output (MB = 10^6 bytes)\n",
              repeat);
  std::printf("%-16s %10s %10s %12s %12s %8s\n", "file", "size", "bz2 size", "libbz2 MB/s",
              "kova MB/s", "ratio");
  double bzTotal = 0, kovaTotal = 0, bytes = 0;
  bool ok = true;
  for (const auto& f : files) {
    std::vector<uint8_t> bz2 = kova::test::Bz2Compress(f.data, 9);
    std::vector<uint8_t> kova;
    if (!kova::test::ReframeBz2(bz2, &kova)) {
      std::fprintf(stderr, "%s: re-framing failed\n", f.name.c_str());
      return 1;
    }
    if (RunKova(kova, &f.data) != int64_t(f.data.size()) ||
        RunBz2(bz2, &f.data) != int64_t(f.data.size())) {
      std::fprintf(stderr, "%s: decoded output differs from the input\n", f.name.c_str());
      ok = false;
      continue;
    }
    double tb = BestSeconds(repeat, [&] { RunBz2(bz2, nullptr); });
    double tk = BestSeconds(repeat, [&] { RunKova(kova, nullptr); });
    double mb = f.data.size() / 1e6;
    std::printf("%-16s %10zu %10zu %12.1f %12.1f %7.2fx\n", f.name.c_str(), f.data.size(),
                bz2.size(), mb / tb, mb / tk, tb / tk);
    bzTotal += tb;
    kovaTotal += tk;
    bytes += mb;
  }
  std::printf("%-16s %10.0f %10s %12.1f %12.1f %7.2fx\n", "all", bytes * 1e6, "",
              bytes / bzTotal, bytes / kovaTotal, bzTotal / kovaTotal);
  return ok ? 0 : 1;
}
