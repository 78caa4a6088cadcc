// Decompression speed: KOVA's decoder against libbz2's BZ2_bzDecompress on
// the same content. Each file is compressed once with libbz2 (level 9); the
// libbz2 decoder reads that stream, KOVA's decoder the same blocks re-framed
// into the data block's format. Both run single-threaded, the way the item
// reader drives the decoder: 0x4000-byte input chunks, 0x8000-byte windows.
//
// Then the whole corpus as one stream, by wall clock: KOVA on one thread and
// with one worker decoding ahead (two threads), against lbzip2 -d -n1 and
// -n2 on the same blocks written as a bzip2 file (output to /dev/null).
//
//   bench_decompress [CORPUS_DIR] [--repeat N]
#include "bench/bench_timing.h"
#include <bzlib.h>

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench/bench_corpus.h"
#include "decompress/decode_ahead.h"
#include "decompress/decompress.h"
#include "tests/decompress/ahead_host.h"
#include "tests/decompress/bz2_reframe.h"

namespace {

using kovabench::BestSeconds;
using kovabench::ThreadSeconds;

// Both runners below use these sizes: 16384 input bytes per refill and 32768 output bytes per
// step.
constexpr size_t InChunk = 0x4000;
constexpr size_t Window = 0x8000;

// Allocated on the first call and reused, so the timed runs do not include allocating the state;
// RunKova resets it each time.
UnpackState* State() {
  static std::unique_ptr<UnpackState> s(new UnpackState());
  return s.get();
}

// Decodes stream; returns the output size (or -1 on an error) and, when
// check is given, compares the output with it.
int64_t RunKova(const std::vector<uint8_t>& stream, const std::vector<uint8_t>* check,
                DecodeAhead* ahead = nullptr) {
  // Each step overwrites this buffer; its output is only compared, never kept.
  static uint8_t window[Window];
  UnpackState* s = State();
  DecompressReset(s);
  if (ahead) {
    // The worker host is pointed at the whole stream before the state uses it.
    kova::test::HostRestart(ahead, stream.data(), uint32_t(stream.size()));
    s->ahead = ahead;
  }
  size_t pos = 0;
  int64_t total = 0;
  // Forces the first pass of the loop to load the first input chunk.
  s->availIn = 0;
  for (;;) {
    if (s->availIn == 0) {
      // Once all input is handed out, pos equals the stream size and refills pass zero bytes.
      size_t n = std::min(InChunk, stream.size() - pos);
      s->nextIn = stream.data() + pos;
      s->availIn = uint32_t(n);
      pos += n;
    }
    s->nextOut = window;
    s->availOut = Window;
    int r = DecompressStep(s);
    size_t produced = Window - s->availOut;
    // The size test comes first, so memcmp never reads past check. For example, with check at 100
    // bytes, total 90 and produced 20, the run fails without comparing.
    if (check && (total + int64_t(produced) > int64_t(check->size()) ||
                  std::memcmp(window, check->data() + total, produced) != 0))
      return -1;
    total += int64_t(produced);
    // Ends on result 4, on any other nonzero result, or when a step produces nothing after all
    // input was given and used. That last case stops a truncated stream from looping forever and
    // returns -1.
    if (r == 4 || r != 0 || (produced == 0 && pos == stream.size() && s->availIn == 0)) {
      if (ahead) AheadRestart(ahead, 0);
      return r == 4 ? total : -1;
    }
  }
}

// CPU time of the whole process (every thread).
double ProcessSeconds() {
  // Counts the CPU of every thread, so a decode-ahead worker's work shows up too.
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

// Only differences of this value mean anything; steady_clock's epoch is unspecified.
double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

template <typename F>
double BestWall(int repeat, F&& f) {
  // With repeat 0 the result stays 1e30.
  double best = 1e30;
  for (int i = 0; i < repeat; ++i) {
    double t0 = WallSeconds();
    f();
    best = std::min(best, WallSeconds() - t0);
  }
  return best;
}

// The whole corpus as one stream, by wall clock, KOVA's threads against
// lbzip2's.
bool CompareThreads(const std::vector<kovabench::CorpusFile>& files, int repeat) {
  std::vector<uint8_t> data;
  // The files are joined in the order LoadCorpus returns them, sorted by name.
  for (const auto& f : files) data.insert(data.end(), f.data.begin(), f.data.end());
  std::vector<uint8_t> bz2 = kova::test::Bz2Compress(data, 9);
  std::vector<uint8_t> kova;
  // Both decoders read the same blocks: libbz2's stream and KOVA's re-framed copy of it.
  if (!kova::test::ReframeBz2(bz2, &kova)) return false;
  DecodeAhead* ahead = kova::test::HostAhead(1);
  // Output is checked with and without the worker before any timing; the timed runs pass no check.
  if (RunKova(kova, &data) != int64_t(data.size()) ||
      RunKova(kova, &data, ahead) != int64_t(data.size())) {
    std::fprintf(stderr, "corpus stream: decoded output differs\n");
    return false;
  }
  // The process id in the name keeps concurrent runs from sharing a file.
  std::string path = std::string(P_tmpdir) + "/kova-bench-" + std::to_string(getpid()) + ".bz2";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bz2.data(), 1, bz2.size(), f) != bz2.size()) return false;
  std::fclose(f);
  auto lbzip2 = [&](int threads) {
    // -c writes the decoded output to stdout, which is discarded, so lbzip2 is not timed writing a
    // file.
    std::string command = "lbzip2 -d -c -n" + std::to_string(threads) + " " + path + " >/dev/null";
    return BestWall(repeat, [&] {
      if (std::system(command.c_str()) != 0) std::fprintf(stderr, "%s failed\n", command.c_str());
    });
  };
  // Snapshots around the timed runs leave the two check runs out of the per-run counts.
  AheadStats before = ahead->stats;
  // c0 to c2 bracket the two BestWall calls, so the CPU figures below are averages over repeat
  // runs, while k1 and k2 are best times.
  double c0 = ProcessSeconds();
  double k1 = BestWall(repeat, [&] { RunKova(kova, nullptr); });
  double c1 = ProcessSeconds();
  double k2 = BestWall(repeat, [&] { RunKova(kova, nullptr, ahead); });
  double c2 = ProcessSeconds();
  AheadStats after = ahead->stats;
  double load[3] = {};
  if (FILE* l = std::fopen("/proc/loadavg", "r")) {
    // A missing file leaves all three at 0, and a short read marks the first as -1.
    if (std::fscanf(l, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
    std::fclose(l);
  }
  double l1 = lbzip2(1), l2 = lbzip2(2);
  std::remove(path.c_str());
  double mb = data.size() / 1e6;
  int blocks = kova::test::CountBz2Blocks(bz2);
  std::printf("\nwhole corpus as one stream (%d blocks), best of %d runs, wall clock\n", blocks,
              repeat);
  std::printf("%-34s %8.3f s %8.1f MB/s\n", "kova, one thread", k1, mb / k1);
  std::printf("%-34s %8.3f s %8.1f MB/s\n", "kova, two threads (one worker)", k2, mb / k2);
  std::printf("%-34s %8.3f s %8.1f MB/s\n", "lbzip2 -d -n1", l1, mb / l1);
  std::printf("%-34s %8.3f s %8.1f MB/s\n", "lbzip2 -d -n2", l2, mb / l2);
  // Times are inverted into speed ratios. For example, l2 = 2.0 s and k2 = 1.6 s print 1.25x,
  // meaning KOVA is faster.
  std::printf("ratio kova two threads / lbzip2 -n2 (speed): %.2fx; kova one thread / lbzip2 -n1: %.2fx\n",
              l2 / k2, l1 / k1);
  std::printf("CPU time per run, all threads: one thread %.3f s, two threads %.3f s (%.2fx); "
              "load average %.2f %.2f %.2f on %ld cores\n",
              (c1 - c0) / repeat, (c2 - c1) / repeat, (c2 - c1) / (c1 - c0), load[0], load[1],
              load[2], sysconf(_SC_NPROCESSORS_ONLN));
  double runs = double(repeat);
  std::printf("per run with the worker: %.1f blocks decoded ahead and used, %.1f decoded in order, "
              "%.1f failed speculative attempts\n",
              (after.usedAhead - before.usedAhead) / runs,
              (after.decodedHere - before.decodedHere) / runs - 1,  // the end marker
              (after.failedAttempts - before.failedAttempts) / runs);
  // One worker state plus four block slots; the 4 is written both in the sum and in the printed
  // count.
  std::printf("memory for decoding ahead: %.1f MB (one worker state %.1f MB, %d slots of %.1f MB)\n",
              (sizeof(UnpackState) + 4.0 * MaxBlockSize) / 1e6, sizeof(UnpackState) / 1e6, 4,
              MaxBlockSize / 1e6);
  return true;
}

int64_t RunBz2(const std::vector<uint8_t>& stream, const std::vector<uint8_t>* check) {
  static char window[Window];
  bz_stream z;
  // Zeroing leaves bzalloc, bzfree and opaque null, so libbz2 falls back to malloc and free.
  std::memset(&z, 0, sizeof z);
  // Verbosity 0 and small 0, so libbz2 uses its normal, faster memory layout.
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
  // --repeat N is taken out wherever it appears; the other arguments are passed on, so LoadCorpus
  // sees the corpus folder as argv[1].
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
    // Compression and re-framing happen once per file, outside every timed run.
    std::vector<uint8_t> bz2 = kova::test::Bz2Compress(f.data, 9);
    std::vector<uint8_t> kova;
    if (!kova::test::ReframeBz2(bz2, &kova)) {
      std::fprintf(stderr, "%s: re-framing failed\n", f.name.c_str());
      return 1;
    }
    // A file that fails this check is left out of the totals but still makes the exit status 1.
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
  // The totals divide all megabytes by the summed best times, so large files weigh more than in an
  // average of the per-file rates.
  std::printf("%-16s %10.0f %10s %12.1f %12.1f %7.2fx\n", "all", bytes * 1e6, "",
              bytes / bzTotal, bytes / kovaTotal, bzTotal / kovaTotal);
  // The whole-corpus comparison runs even when a single file failed.
  if (!CompareThreads(files, repeat)) ok = false;
  return ok ? 0 : 1;
}
