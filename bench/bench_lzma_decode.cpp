// LZMA decompression speed: KOVA's decoder against liblzma's on the same
// streams. Each corpus file is compressed once by kovac's LZMA compressor
// (default settings, plus the x86 filter for code.bin); liblzma decodes the
// segments after the two-byte stream header with its raw LZMA2 decoder
// (and its x86 filter), KOVA's decoder the whole stream the way the item
// reader drives it: 0x4000-byte input chunks, 0x8000-byte windows. Both
// single-threaded; both outputs are checked against the input first.
//
//   bench_lzma_decode [CORPUS_DIR] [--repeat N]
#include <lzma.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/bench_corpus.h"
#include "bench/bench_timing.h"
#include "builder/compress/lzma_compressor.h"
#include "datablock/layout.h"
#include "decompress/lzma_stream.h"

namespace {

using kovabench::BestSeconds;

constexpr size_t InChunk = 0x4000;
constexpr size_t Window = 0x8000;

std::vector<uint8_t> Compress(const std::vector<uint8_t>& data, bool x86) {
  std::vector<uint8_t> out;
  kovac::LzmaSettings settings;
  settings.x86 = x86;
  kovac::LzmaStreamCompressor c(settings, 0, [&](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); });
  c.Write(data.data(), data.size());
  c.Finish();
  return out;
}

// Output bytes, or -1 on an error or (with check) a difference.
int64_t RunKova(const std::vector<uint8_t>& stream, const std::vector<uint8_t>* check) {
  static uint8_t window[Window];
  static std::unique_ptr<LzmaUnpackState> s(new LzmaUnpackState());
  LzmaUnpackReset(s.get());
  size_t pos = 0;
  int64_t total = 0;
  s->availIn = 0;
  int r;
  for (;;) {
    if (s->availIn == 0) {
      size_t n = std::min(InChunk, stream.size() - pos);
      s->nextIn = stream.data() + pos;
      s->availIn = uint32_t(n);
      pos += n;
    }
    s->nextOut = window;
    s->availOut = Window;
    r = LzmaUnpackStep(s.get());
    size_t produced = Window - s->availOut;
    if (check && (total + int64_t(produced) > int64_t(check->size()) ||
                  std::memcmp(window, check->data() + total, produced) != 0))
      r = -4;
    total += int64_t(produced);
    if (r != 0 || (produced == 0 && pos == stream.size() && s->availIn == 0)) break;
  }
  LzmaUnpackRelease(s.get());
  return r == 4 ? total : -1;
}

// One segment (the corpus files are smaller than a segment): liblzma's raw
// decoder over the chunks after the stream header.
int64_t RunLiblzma(const std::vector<uint8_t>& stream, const std::vector<uint8_t>* check) {
  static uint8_t window[Window];
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 0);
  options.dict_size = LzmaDictionarySize(stream[1]);
  lzma_options_bcj bcj = {0};
  lzma_filter filters[3];
  int n = 0;
  if (stream[0] == LzmaFilterX86) filters[n++] = {LZMA_FILTER_X86, &bcj};
  filters[n++] = {LZMA_FILTER_LZMA2, &options};
  filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
  lzma_stream z = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&z, filters) != LZMA_OK) return -1;
  size_t pos = LzmaStreamHeaderSize;
  int64_t total = 0;
  lzma_ret r = LZMA_OK;
  while (r == LZMA_OK) {
    if (z.avail_in == 0) {
      size_t k = std::min(InChunk, stream.size() - pos);
      z.next_in = stream.data() + pos;
      z.avail_in = k;
      pos += k;
    }
    z.next_out = window;
    z.avail_out = Window;
    r = lzma_code(&z, LZMA_RUN);
    size_t produced = Window - z.avail_out;
    if (check && (total + int64_t(produced) > int64_t(check->size()) ||
                  std::memcmp(window, check->data() + total, produced) != 0))
      r = LZMA_DATA_ERROR;
    total += int64_t(produced);
  }
  lzma_end(&z);
  return r == LZMA_STREAM_END ? total : -1;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  std::vector<char*> args = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::atoi(argv[++i]);
    } else {
      args.push_back(argv[i]);
    }
  }
  std::vector<kovabench::CorpusFile> files = kovabench::LoadCorpus(int(args.size()), args.data());

  std::printf("LZMA decompression, best of %d runs (thread CPU time), MB/s of decompressed output (MB = 10^6 bytes)\n",
              repeat);
  std::printf("%-16s %10s %10s %13s %12s %8s\n", "file", "size", "lzma size", "liblzma MB/s", "kova MB/s",
              "ratio");
  double libTotal = 0, kovaTotal = 0, bytes = 0;
  bool ok = true;
  for (const auto& f : files) {
    bool x86 = f.name == "code.bin";
    std::vector<uint8_t> stream = Compress(f.data, x86);
    if (RunKova(stream, &f.data) != int64_t(f.data.size()) || RunLiblzma(stream, &f.data) != int64_t(f.data.size())) {
      std::fprintf(stderr, "%s: decoded output differs from the input\n", f.name.c_str());
      ok = false;
      continue;
    }
    double tl = BestSeconds(repeat, [&] { RunLiblzma(stream, nullptr); });
    double tk = BestSeconds(repeat, [&] { RunKova(stream, nullptr); });
    double mb = f.data.size() / 1e6;
    std::printf("%-16s %10zu %10zu %13.1f %12.1f %7.2fx\n", (f.name + (x86 ? " x86" : "")).c_str(), f.data.size(),
                stream.size(), mb / tl, mb / tk, tl / tk);
    libTotal += tl;
    kovaTotal += tk;
    bytes += mb;
  }
  std::printf("%-16s %10.0f %10s %13.1f %12.1f %7.2fx\n", "all", bytes * 1e6, "", bytes / libTotal,
              bytes / kovaTotal, libTotal / kovaTotal);
  return ok ? 0 : 1;
}
