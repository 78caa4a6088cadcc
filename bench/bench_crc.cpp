// CRC-32 speed: Crc32Update against zlib's crc32 over the same bytes, in
// one call and in the 0x8000-byte chunks that the data block check uses.
//
//   bench_crc [--repeat N]
#include "bench/bench_timing.h"
#include <zlib.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "datablock/crc32.h"

namespace {

using kovabench::BestSeconds;
using kovabench::ThreadSeconds;

}  // namespace

int main(int argc, char** argv) {
  int repeat = 7;
  // Only "--repeat N" given as the first two arguments changes the run count; anything else keeps
  // 7.
  if (argc > 2 && std::strcmp(argv[1], "--repeat") == 0) repeat = std::atoi(argv[2]);
  // 64 << 20 is 67,108,864 bytes; rates divide by 1e6, so mb is about 67.1.
  const size_t size = 64 << 20;
  std::vector<uint8_t> data(size);
  // The fixed seed makes every run hash the same bytes.
  std::mt19937 rng(1);
  for (auto& b : data) b = uint8_t(rng());

  // Each timed loop stores its CRC here, so the compiler cannot drop the loop as unused work.
  volatile uint32_t sink = 0;
  struct Mode {
    const char* name;
    size_t chunk;
  } modes[] = {{"one call", size}, {"0x8000 chunks", 0x8000}, {"61-byte chunks", 61}};
  std::printf("CRC-32 over %zu MB, best of %d runs (thread CPU time), MB/s (MB = 10^6 bytes)\n", size >> 20, repeat);
  std::printf("%-16s %12s %12s %8s\n", "mode", "zlib MB/s", "kova MB/s", "ratio");
  bool same = true;
  for (const Mode& m : modes) {
    uint32_t kz = 0, kk = 0;
    double tz = BestSeconds(repeat, [&] {
      // zlib's start value; the kova loop starts from 0, and the two results must then agree.
      uLong c = crc32(0, nullptr, 0);
      for (size_t at = 0; at < size; at += m.chunk)
        c = crc32(c, data.data() + at, uInt(std::min(m.chunk, size - at)));
      kz = uint32_t(c);
      sink = kz;
    });
    double tk = BestSeconds(repeat, [&] {
      uint32_t c = 0;
      for (size_t at = 0; at < size; at += m.chunk)
        c = Crc32Update(c, data.data() + at, int32_t(std::min(m.chunk, size - at)));
      kk = c;
      sink = kk;
    });
    // Only the CRC of each side's last run is compared.
    same = same && kz == kk;
    double mb = size / 1e6;
    // The ratio divides zlib's time by kova's, so a value above 1 means kova is faster.
    std::printf("%-16s %12.0f %12.0f %7.2fx\n", m.name, mb / tz, mb / tk, tz / tk);
  }
  (void)sink;
  if (!same) std::fprintf(stderr, "CRC values differ from zlib\n");
  return same ? 0 : 1;
}
